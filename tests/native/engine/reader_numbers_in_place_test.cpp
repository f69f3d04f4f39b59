// Numbers written in place by the decoder, with the texts of each row handed over per
// cell or in one list, against every cell through the value callback: for the same file
// and options all give the same rows, batches, per-row byte estimates and errors,
// whatever the selection, layout, budget, encoding or row window.
#include "engine_support.h"

#include <cstdio>
#include <stdexcept>

namespace engine_test {
namespace {

// Everything a whole read hands the consumer, in a form that compares exactly: numbers
// by their bits, texts by their bytes.
struct Drained {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<int32_t> batches;
    std::vector<uint64_t> row_end_bytes;
    std::string error;
    uint64_t rows_decoded = 0;
};

std::string number_text(double value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits_of(value)));
    return text;
}

Drained drain(ReaderOptions options, int32_t max_rows, bool sparse) {
    Drained out;
    try {
        auto reader = open_reader(std::move(options));
        for (const ColumnSpec &spec : reader->columns) {
            out.columns.push_back(spec.name);
        }
        for (;;) {
            SliceBatch batch = reader->take_rows(max_rows, sparse);
            if (batch.row_count == 0) {
                break;
            }
            out.batches.push_back(batch.row_count);
            for (const ChunkSlice &slice : batch.slices) {
                const ColumnChunk &chunk = *slice.chunk;
                EXPECT_EQ(chunk.row_end_bytes.size(), static_cast<size_t>(chunk.row_count));
                for (int32_t r = slice.begin_row; r < slice.end_row; ++r) {
                    std::vector<std::string> row;
                    for (size_t c = 0; c < reader->columns.size(); ++c) {
                        const ColumnBuffer &buffer = chunk.columns[c];
                        if (reader->columns[c].is_string) {
                            row.push_back("s:" + text_at(buffer, r));
                        } else {
                            EXPECT_EQ(buffer.values.size(), static_cast<size_t>(chunk.row_count));
                            row.push_back(number_text(buffer.values[static_cast<size_t>(r)]));
                        }
                    }
                    out.rows.push_back(std::move(row));
                    out.row_end_bytes.push_back(chunk.row_end_bytes[static_cast<size_t>(r)]);
                }
            }
            reader->consume_rows(batch.row_count);
        }
        out.rows_decoded = reader->counters().rows_decoded.load();
    } catch (const std::exception &error) {
        out.error = error.what();
    }
    return out;
}

void expect_same(const Drained &in_place, const Drained &per_cell) {
    EXPECT_EQ(in_place.error, per_cell.error);
    EXPECT_EQ(in_place.columns, per_cell.columns);
    EXPECT_EQ(in_place.batches, per_cell.batches);
    EXPECT_EQ(in_place.row_end_bytes, per_cell.row_end_bytes);
    EXPECT_EQ(in_place.rows_decoded, per_cell.rows_decoded);
    ASSERT_EQ(in_place.rows.size(), per_cell.rows.size());
    for (size_t r = 0; r < in_place.rows.size(); ++r) {
        ASSERT_EQ(in_place.rows[r], per_cell.rows[r]) << "row " << r;
    }
}

// Numbers of every width and byte order, every special missing value, strings with
// blanks at the end of the row.
json special_file(const char *endian) {
    json columns = json::array();
    for (int width = 3; width <= 8; ++width) {
        columns.push_back({{"name", "n" + std::to_string(width)}, {"type", "numeric"}, {"width", width}});
    }
    columns.push_back({{"name", "s"}, {"type", "character"}, {"width", 5}});
    json rows = json::array();
    std::vector<json> cells = {"._", nullptr, "Inf", "-Inf", -0.0, 2.25, 1e-300};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        cells.push_back(std::string(".") + letter);
    }
    for (size_t k = 0; k < 400; ++k) {
        json row = json::array();
        for (int width = 3; width <= 8; ++width) {
            row.push_back(cells[(k + static_cast<size_t>(width)) % cells.size()]);
        }
        row.push_back(k % 3 == 0 ? json(nullptr) : json("v" + std::to_string(k % 50)));
        rows.push_back(row);
    }
    return {{"endian", endian}, {"columns", columns}, {"rows", rows}};
}

// Texts that pass unchanged, texts the converter changes, blank cells and an inner NUL
// in the rows of a WINDOWS-1252 file.
json converted_texts_file() {
    json columns = json::array({
        {{"name", "n"}, {"type", "numeric"}},
        {{"name", "p"}, {"type", "character"}, {"width", 8}},
        {{"name", "q"}, {"type", "character"}, {"width", 8}},
        {{"name", "w"}, {"type", "character"}, {"width", 20}},
    });
    json rows = json::array();
    for (int k = 0; k < 1200; ++k) {
        switch (k % 5) {
        case 0: rows.push_back({k, "plain", "café", "naïve façade crème"}); break;
        case 1: rows.push_back({k, nullptr, "Ä€", "  lead"}); break;
        case 2: rows.push_back({k, "déjà vu", nullptr, nullptr}); break;
        case 3: rows.push_back({k, {{"raw", "6100620020202020"}}, "ok", "ÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿ"}); break;
        default: rows.push_back({k, "v" + std::to_string(k % 7), "b", "d"}); break;
        }
    }
    return {{"charset_code", 62}, {"columns", columns}, {"rows", rows}};
}

// Drains the reader as each way of handing cells over gives it and expects the same.
void expect_same_every_way(ReaderOptions options, int32_t max_rows, bool sparse, bool failing) {
    options.numbers_in_place = false;
    const Drained per_cell = drain(options, max_rows, sparse);
    if (failing) {
        ASSERT_NE(per_cell.error, "");
    } else {
        ASSERT_EQ(per_cell.error, "");
        ASSERT_FALSE(per_cell.rows.empty());
    }
    for (bool texts_in_bulk : {false, true}) {
        SCOPED_TRACE(texts_in_bulk ? "texts in bulk" : "texts per cell");
        options.numbers_in_place = true;
        options.texts_in_bulk = texts_in_bulk;
        expect_same(drain(options, max_rows, sparse), per_cell);
    }
}

TEST(ReaderNumbersInPlace, SameRowsAsThePerCellPath) {
    struct Case {
        const char *name;
        json description;
        std::vector<std::string> selection;
        uint64_t chunk_bytes;
        int32_t max_rows;
        bool sparse;
        int32_t row_offset;
        int32_t row_limit;
    };
    const std::vector<Case> cases = {
        {"whole file", generated_file(3000), {}, 0, 65536, true, 0, 0},
        {"small batches, dense", generated_file(3000), {}, 0, 7, false, 0, 0},
        {"selection in another order", generated_file(3000), {"t", "b", "a"}, 0, 1000, true, 0, 0},
        {"numbers only, last file column left out", generated_file(3000), {"b", "a"}, 0, 500, true, 0, 0},
        {"strings only", generated_file(3000), {"t", "s"}, 0, 500, false, 0, 0},
        {"byte budget", generated_file(3000), {}, 2048, 100000, true, 0, 0},
        {"row window", generated_file(3000), {"b", "s"}, 0, 999, true, 123, 1500},
        {"big-endian RLE with deletions",
         generated_file(3000, mixed_columns(),
                        {{"endian", "big"}, {"compression", "RLE"}, {"deleted", {{"rows", {0, 1, 2000}}, {"style", "code5"}}}}),
         {}, 0, 1024, true, 0, 0},
        {"bitmap deletions, 32-bit", generated_file(3000, mixed_columns(),
                                                    {{"layout", 32}, {"deleted", {{"rows", {5, 6, 2999}}, {"style", "bitmap"}}}}),
         {"a", "b"}, 0, 256, true, 0, 0},
        {"every width and missing value, little-endian", special_file("little"), {}, 0, 100, true, 0, 0},
        {"every width and missing value, big-endian", special_file("big"), {"s", "n8", "n3"}, 0, 100, false, 0, 0},
        // More rows in one chunk than the first room the numeric columns get.
        {"a chunk past the first room", generated_file(70000, json::array({{{"name", "x"}, {"type", "numeric"}},
                                                                            {{"name", "y"}, {"type", "numeric"}, {"width", 4}}})),
         {}, 0, 100000, true, 0, 0},
        {"converted, blank and unchanged texts", converted_texts_file(), {}, 0, 500, true, 0, 0},
        {"converted texts, dense, some selected", converted_texts_file(), {"w", "p"}, 0, 300, false, 10, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SasFile file(c.description);
        ReaderOptions options = options_for(file.path(), c.chunk_bytes, c.selection);
        options.row_offset = c.row_offset;
        options.row_limit = c.row_limit;
        expect_same_every_way(options, c.max_rows, c.sparse, false);
    }
}

// A file cut in the middle of its rows: the same rows come first, then the same error.
TEST(ReaderNumbersInPlace, SameRowsAndErrorOnACutFile) {
    json description = generated_file(4000, mixed_columns(), {{"page_size", 4096}});
    SasFile whole(description);
    ASSERT_GT(whole.report().pages.size(), 4u);
    description["truncate_to"] = whole.report().pages[whole.report().pages.size() / 2].file_offset + 1000;
    SasFile cut(description);
    for (int32_t max_rows : {100, 65536}) {
        SCOPED_TRACE("max_rows " + std::to_string(max_rows));
        expect_same_every_way(options_for(cut.path()), max_rows, true, true);
    }
}

// A text that does not convert, in a row past the first chunk: the rows before it come
// first, none of its row, then the same error naming its row and column.
TEST(ReaderNumbersInPlace, SameRowsAndErrorOnATextThatDoesNotConvert) {
    json description = converted_texts_file();
    description["charset_code"] = 20;  // UTF-8: the WINDOWS-1252 bytes do not convert
    for (json &row : description["rows"]) {
        const int k = row[0];
        if (k % 5 != 3) {
            row[1] = "ok";
            row[2] = "fine";
        }
        row[3] = k == 1001 ? json({{"raw", "41C3282020202020202020202020202020202020"}}) : json("x");
    }
    SasFile file(description);
    for (int32_t max_rows : {100, 65536}) {
        SCOPED_TRACE("max_rows " + std::to_string(max_rows));
        ReaderOptions options = options_for(file.path());
        options.numbers_in_place = true;
        const Drained bulk = drain(options, max_rows, max_rows == 100);
        EXPECT_NE(bulk.error.find("(row=1002, col=4)"), std::string::npos) << bulk.error;
        EXPECT_EQ(bulk.rows.size(), 1001u);
        expect_same_every_way(options, max_rows, max_rows == 100, true);
    }
}

}  // namespace
}  // namespace engine_test
