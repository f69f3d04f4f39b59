// Text codes of string columns: the same texts read back through their codes as through
// the bytes, in both layouts and every chunk size; repeats across chunk boundaries; texts
// that share their ends, lengths or prefixes; blanks and non-ASCII texts; columns that
// stop being coded when their texts rarely repeat, also in the middle of a chunk, in
// either layout; rows dropped after a failed cell; Arrow batches built from coded chunks.
#include "engine_support.h"

#include "arrow/column.h"
#include "engine/text_column_copy.h"

#include <set>

namespace engine_test {
namespace {

constexpr uint64_t ROWS = 9000;

// 40 texts that a hash of their ends or length alone would confuse: a running number in
// the middle, prefixes of one another, one to 30 bytes, UTF-8 letters.
std::string repeated_text(uint64_t i) {
    const uint64_t k = (i * 7) % 40;
    switch (k % 4) {
    case 0:
        return "code-" + std::to_string(1000 + k) + "-end";
    case 1:
        return std::string("prefix-of-a-longer-text").substr(0, 1 + k % 23);
    case 2:
        return "caf\xC3\xA9 " + std::to_string(k) + " \xE6\x97\xA5\xE6\x9C\xAC";
    default:
        return std::string(k % 30 + 1, static_cast<char>('a' + k % 26));
    }
}

// The texts of file row i, by column.
std::string low_text(uint64_t i) { return i % 9 == 4 ? "" : repeated_text(i); }
// Blank for the first 600 rows but every 50th, then filled: a sparse column that turns
// dense inside a chunk.
std::string late_text(uint64_t i) {
    return (i < 600 && i % 50 != 0) ? "" : repeated_text(i + 3);
}
std::string unique_text(uint64_t i) { return "u" + std::to_string(i * 7919 % 100003) + "x"; }
// Repeats for 2000 rows, then never: coding stops inside whichever chunk holds the turn.
std::string turning_text(uint64_t i) { return i < 2000 ? repeated_text(i) : "t" + std::to_string(i); }

std::string expected_text(size_t column, uint64_t i) {
    switch (column) {
    case 0:
        return low_text(i);
    case 1:
        return late_text(i);
    case 2:
        return unique_text(i);
    default:
        return turning_text(i);
    }
}

json codes_file() {
    json columns = json::array();
    for (const char *name : {"low", "late", "unique", "turning"}) {
        columns.push_back({{"name", name}, {"type", "character"}, {"width", 32}});
    }
    columns.push_back({{"name", "x"}, {"type", "numeric"}});
    json rows = json::array();
    for (uint64_t i = 0; i < ROWS; ++i) {
        json row = json::array();
        for (size_t c = 0; c < 4; ++c) {
            const std::string text = expected_text(c, i);
            row.push_back(text.empty() ? json(nullptr) : json(text));
        }
        row.push_back(static_cast<double>(i));
        rows.push_back(row);
    }
    return {{"columns", columns}, {"rows", rows}, {"page_size", 8192}};
}

struct CodesCase {
    const char *name;
    int32_t max_rows;
    uint64_t chunk_bytes;
    bool sparse;
};

class ReaderTextCodesTest : public ::testing::TestWithParam<CodesCase> {};

TEST_P(ReaderTextCodesTest, CodesGiveTheStoredTexts) {
    const CodesCase &c = GetParam();
    static SasFile file(codes_file());
    auto reader = open_reader(options_for(file.path(), c.chunk_bytes));
    ASSERT_EQ(reader->columns.size(), 5u);

    uint64_t row = 0;
    std::set<const ColumnChunk *> chunks;
    // Per text column: chunks seen coded, and whether a chunk was seen uncoded.
    std::vector<int> coded(4, 0);
    std::vector<bool> stopped(4, false);
    for (;;) {
        SliceBatch batch = reader->take_rows(c.max_rows, c.sparse);
        if (batch.row_count == 0) {
            break;
        }
        for (const ChunkSlice &slice : batch.slices) {
            const bool first_look = chunks.insert(slice.chunk).second;
            for (size_t column = 0; column < 4; ++column) {
                const ColumnBuffer &buffer = slice.chunk->columns[column];
                expect_codes_consistent(buffer);
                ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "column " << column << " at row " << row;
                if (first_look) {
                    // Once a column stops being coded, it stays so.
                    EXPECT_FALSE(stopped[column] && buffer.coded) << "column " << column;
                    coded[column] += buffer.coded ? 1 : 0;
                    stopped[column] = stopped[column] || !buffer.coded;
                }
            }
            for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++row) {
                for (size_t column = 0; column < 4; ++column) {
                    ASSERT_EQ(text_at(slice.chunk->columns[column], r), expected_text(column, row))
                        << "row " << row << " column " << column;
                }
            }
        }
        reader->consume_rows(batch.row_count);
        chunks.clear();  // consumed chunks may come back as spares under the same address
    }
    EXPECT_EQ(row, ROWS);
    EXPECT_GT(coded[0], 0);
    EXPECT_FALSE(stopped[0]) << "a column of 40 texts stopped being coded";
    EXPECT_FALSE(stopped[1]) << "a mostly blank column of 40 texts stopped being coded";
    EXPECT_TRUE(stopped[2]) << "a column of unique texts stayed coded";
    EXPECT_TRUE(stopped[3]) << "a column whose texts stop repeating stayed coded";
}

// Whole-read copies of the text columns, taken slice by slice as the R layer takes them,
// give every row's text once the chunks they came from have been recycled; coded and
// sparse columns map rows to texts, each coded text stored once per chunk.
TEST_P(ReaderTextCodesTest, CopiesKeepTheTextsAfterTheChunks) {
    const CodesCase &c = GetParam();
    static SasFile file(codes_file());
    auto reader = open_reader(options_for(file.path(), c.chunk_bytes));
    std::vector<std::unique_ptr<TextColumnCopy>> copies;
    for (size_t column = 0; column < 4; ++column) {
        copies.push_back(std::make_unique<TextColumnCopy>());
    }
    const uint64_t live_before = TextColumnCopy::live_bytes();
    for (;;) {
        SliceBatch batch = reader->take_rows(c.max_rows, c.sparse);
        if (batch.row_count == 0) {
            break;
        }
        for (const ChunkSlice &slice : batch.slices) {
            for (size_t column = 0; column < 4; ++column) {
                copies[column]->append(slice.chunk->columns[column], slice.begin_row, slice.end_row);
            }
        }
        reader->consume_rows(batch.row_count);
    }
    reader->stop();
    uint64_t held = 0;
    for (size_t column = 0; column < 4; ++column) {
        const TextColumnCopy &copy = *copies[column];
        copies[column]->finish();
        held += copy.byte_size();
        ASSERT_EQ(copy.rows(), static_cast<int64_t>(ROWS)) << "column " << column;
        for (uint64_t row = 0; row < ROWS; ++row) {
            const uint64_t text = copy.text_of_row(static_cast<int64_t>(row));
            ASSERT_LT(text, copy.text_count());
            ASSERT_EQ(std::string(copy.text_bytes(text), copy.text_length(text)), expected_text(column, row))
                << "row " << row << " column " << column;
        }
    }
    // 40 distinct texts, coded from the first chunk: far fewer texts than rows.
    EXPECT_TRUE(copies[0]->row_mapped());
    EXPECT_LT(copies[0]->text_count(), ROWS / 4);
    EXPECT_EQ(TextColumnCopy::live_bytes(), live_before + held);
    copies.clear();
    EXPECT_EQ(TextColumnCopy::live_bytes(), live_before);
}

// A buffer that disagrees with the rows asked for is refused, not read past its end.
TEST(TextColumnCopy, RefusesInconsistentBuffers) {
    ColumnBuffer plain;
    plain.offsets.push_back(0);
    plain.offsets.push_back(3);
    plain.bytes.append("abc", 3);
    TextColumnCopy copy;
    EXPECT_THROW(copy.append(plain, 0, 2), std::runtime_error);  // one row held, two asked
    EXPECT_THROW(copy.append(plain, 1, 0), std::runtime_error);
    ColumnBuffer coded;
    coded.coded = true;
    coded.offsets.push_back(0);
    coded.codes.push_back(1);  // names a text that is not there
    coded.distinct_offsets.push_back(0);
    coded.distinct_lengths.push_back(0);
    EXPECT_THROW(copy.append(coded, 0, 1), std::runtime_error);
    copy.append(plain, 0, 1);
    EXPECT_EQ(copy.rows(), 1);
    EXPECT_EQ(std::string(copy.text_bytes(copy.text_of_row(0)), copy.text_length(copy.text_of_row(0))), "abc");
}

INSTANTIATE_TEST_SUITE_P(Chunks, ReaderTextCodesTest,
                         ::testing::Values(CodesCase{"whole_sparse", 100000, 0, true},
                                           CodesCase{"whole_dense", 100000, 0, false},
                                           CodesCase{"small_chunks_sparse", 700, 0, true},
                                           CodesCase{"small_chunks_dense", 333, 0, false},
                                           CodesCase{"byte_budget", 100000, 64 * 1024, true}),
                         [](const ::testing::TestParamInfo<CodesCase> &info) { return std::string(info.param.name); });

// A cell that cannot be converted fails its row after the row's earlier texts were
// coded, two of them texts met nowhere before: the rows before it arrive with codes that
// know nothing of the dropped row.
TEST(ReaderTextCodes, FailedRowLeavesNoCodes) {
    constexpr uint64_t DAMAGED_ROW = 5000;
    json description = codes_file();
    json &row = description["rows"][DAMAGED_ROW];
    row[0] = "met only in the failed row";
    row[1] = "and this one too";
    std::string invalid = "ff";  // 0xFF, then 31 spaces
    for (int i = 0; i < 31; ++i) {
        invalid += "20";
    }
    row[3] = {{"raw", invalid}};
    SasFile file(description);
    for (bool sparse : {true, false}) {
        SCOPED_TRACE(sparse ? "sparse" : "dense");
        auto reader = open_reader(options_for(file.path()));
        uint64_t delivered = 0;
        bool failed = false;
        while (!failed) {
            SliceBatch batch;
            try {
                batch = reader->take_rows(100000, sparse);
            } catch (const std::exception &) {
                failed = true;
                break;
            }
            ASSERT_GT(batch.row_count, 0) << "the data ended without the error";
            for (const ChunkSlice &slice : batch.slices) {
                for (size_t column = 0; column < 4; ++column) {
                    expect_codes_consistent(slice.chunk->columns[column]);
                    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "column " << column;
                }
                for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++delivered) {
                    for (size_t column = 0; column < 4; ++column) {
                        ASSERT_EQ(text_at(slice.chunk->columns[column], r), expected_text(column, delivered));
                    }
                }
            }
            reader->consume_rows(batch.row_count);
        }
        EXPECT_EQ(delivered, DAMAGED_ROW);
    }
}

// A second file. "rare" holds a text every third row (a column that stays sparse):
// 40 texts for its first 6000 rows, then a new one each time, so that coding stops
// near row 12300 while the column is still sparse. "blanks" holds one of 40 texts one
// row in five. "last", the last column, has blanks that reach the engine as empty texts
// rather than being left out.
constexpr uint64_t TURN_ROWS = 16000;
constexpr size_t TURN_TEXT_COLUMNS = 3;
constexpr size_t TURN_POSITIONS[TURN_TEXT_COLUMNS] = {0, 2, 3};  // the text columns among the four

std::string rare_text(uint64_t i) {
    if (i % 3 != 0) {
        return "";
    }
    return i < 6000 ? repeated_text(i) : "new text " + std::to_string(i);
}
std::string blanks_text(uint64_t i) { return i % 5 == 2 ? repeated_text(i + 11) : ""; }
std::string last_text(uint64_t i) { return i % 4 == 1 ? "" : repeated_text(i + 5); }

std::string turn_text(size_t text_column, uint64_t i) {
    switch (text_column) {
    case 0:
        return rare_text(i);
    case 1:
        return blanks_text(i);
    default:
        return last_text(i);
    }
}

json turn_file() {
    json columns = json::array({
        {{"name", "rare"}, {"type", "character"}, {"width", 32}},
        {{"name", "x"}, {"type", "numeric"}},
        {{"name", "blanks"}, {"type", "character"}, {"width", 32}},
        {{"name", "last"}, {"type", "character"}, {"width", 32}},
    });
    json rows = json::array();
    for (uint64_t i = 0; i < TURN_ROWS; ++i) {
        auto cell = [](const std::string &text) { return text.empty() ? json(nullptr) : json(text); };
        rows.push_back({cell(rare_text(i)), static_cast<double>(i), cell(blanks_text(i)), cell(last_text(i))});
    }
    return {{"columns", columns}, {"rows", rows}, {"page_size", 8192}};
}

// A copy of `chunk` whose coded columns hold their texts plain, each entry's bytes of
// its own, as a column that was never coded holds them.
ColumnChunk plain_copy(const ColumnChunk &chunk) {
    ColumnChunk copy = chunk;
    for (ColumnBuffer &buffer : copy.columns) {
        if (!buffer.coded) {
            continue;
        }
        GrowingArray<char> bytes;
        GrowingArray<uint64_t> offsets;
        offsets.push_back(0);
        for (size_t k = 0; k < buffer.codes.size(); ++k) {
            const std::string text = entry_text(buffer, k);
            bytes.append(text.data(), text.size());
            offsets.push_back(bytes.size());
        }
        buffer.bytes = std::move(bytes);
        buffer.offsets = std::move(offsets);
        buffer.coded = false;
        buffer.codes.clear();
        buffer.distinct_offsets.clear();
        buffer.distinct_lengths.clear();
    }
    return copy;
}

// The text of Arrow text array row `row`.
std::string arrow_text(const sas_arrow::ArrayStorage &storage, size_t row) {
    return std::string(storage.text.data() + storage.offsets[row], storage.offsets[row + 1] - storage.offsets[row]);
}

// Every text column of `batch`, whose first row is file row `first_row`, exported to
// Arrow: equal, buffer for buffer, to the export of the same rows held plain, and row
// for row to the file's texts.
void expect_arrow_texts(Reader &reader, const SliceBatch &batch, uint64_t first_row) {
    std::vector<std::unique_ptr<ColumnChunk>> copies;
    SliceBatch plain;
    plain.row_count = batch.row_count;
    for (const ChunkSlice &slice : batch.slices) {
        copies.push_back(std::make_unique<ColumnChunk>(plain_copy(*slice.chunk)));
        plain.slices.push_back({copies.back().get(), slice.begin_row, slice.end_row});
    }
    for (size_t t = 0; t < TURN_TEXT_COLUMNS; ++t) {
        const size_t position = TURN_POSITIONS[t];
        sas_arrow::ArrayHandle coded = build_arrow_column(reader, batch, position, false, false);
        sas_arrow::ArrayHandle held_plain = build_arrow_column(reader, plain, position, false, false);
        const sas_arrow::ArrayStorage &a = sas_arrow::storage_of(*coded);
        const sas_arrow::ArrayStorage &b = sas_arrow::storage_of(*held_plain);
        ASSERT_EQ(coded->length, batch.row_count);
        EXPECT_EQ(coded->null_count, held_plain->null_count) << "column " << position;
        ASSERT_EQ(a.offsets, b.offsets) << "column " << position;
        ASSERT_EQ(a.text, b.text) << "column " << position;
        EXPECT_EQ(a.allocated_bytes(), b.allocated_bytes()) << "column " << position;
        for (size_t r = 0; r < static_cast<size_t>(batch.row_count); ++r) {
            ASSERT_EQ(arrow_text(a, r), turn_text(t, first_row + r)) << "row " << first_row + r << " column " << position;
        }
    }
}

struct TurnCase {
    const char *name;
    int32_t max_rows;
    bool sparse;
    bool texts_in_bulk;
};

class ReaderCodingStopsTest : public ::testing::TestWithParam<TurnCase> {};

// Entries coded before the stop and plain after it read back exactly, in the layout the
// column had when it stopped; blanks, left out or delivered, read back empty; chunks
// reused after coded ones start clean; Arrow batches equal those of plain chunks.
TEST_P(ReaderCodingStopsTest, EntriesReadBackAcrossTheStop) {
    const TurnCase &c = GetParam();
    static SasFile file(turn_file());
    ReaderOptions options = options_for(file.path());
    options.texts_in_bulk = c.texts_in_bulk;
    auto reader = open_reader(options);
    ASSERT_EQ(reader->columns.size(), 4u);

    uint64_t row = 0;
    std::vector<bool> rare_coded;  // per chunk met, whether "rare" was coded in it
    std::vector<bool> others_plain(TURN_TEXT_COLUMNS, false);
    std::set<const ColumnChunk *> chunks;
    for (;;) {
        SliceBatch batch = reader->take_rows(c.max_rows, c.sparse);
        if (batch.row_count == 0) {
            break;
        }
        const uint64_t first_row = row;
        for (const ChunkSlice &slice : batch.slices) {
            if (chunks.insert(slice.chunk).second) {
                rare_coded.push_back(slice.chunk->columns[0].coded);
                for (size_t t = 1; t < TURN_TEXT_COLUMNS; ++t) {
                    others_plain[t] = others_plain[t] || !slice.chunk->columns[TURN_POSITIONS[t]].coded;
                }
            }
            for (size_t t = 0; t < TURN_TEXT_COLUMNS; ++t) {
                expect_codes_consistent(slice.chunk->columns[TURN_POSITIONS[t]]);
                ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "column " << TURN_POSITIONS[t] << " at row " << row;
            }
            for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++row) {
                for (size_t t = 0; t < TURN_TEXT_COLUMNS; ++t) {
                    ASSERT_EQ(text_at(slice.chunk->columns[TURN_POSITIONS[t]], r), turn_text(t, row))
                        << "row " << row << " column " << TURN_POSITIONS[t];
                }
            }
        }
        expect_arrow_texts(*reader, batch, first_row);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        reader->consume_rows(batch.row_count);
        chunks.clear();
    }
    EXPECT_EQ(row, TURN_ROWS);
    ASSERT_FALSE(rare_coded.empty());
    // Every text column starts the read coded: "rare" is coded in the first chunks, and
    // the chunk that holds row 12300 (for a whole read, the one chunk) ends plain.
    if (rare_coded.size() > 1) {
        EXPECT_TRUE(rare_coded.front());
    }
    EXPECT_FALSE(rare_coded.back());
    EXPECT_FALSE(others_plain[1]) << "a column of 40 texts stopped being coded";
    EXPECT_FALSE(others_plain[2]) << "a column of 40 texts and delivered blanks stopped being coded";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReaderCodingStopsTest,
                         ::testing::Values(TurnCase{"whole_sparse", 100000, true, true},
                                           TurnCase{"whole_dense", 100000, false, true},
                                           TurnCase{"whole_sparse_texts_per_cell", 100000, true, false},
                                           TurnCase{"chunks_sparse", 1500, true, true},
                                           TurnCase{"chunks_dense", 1100, false, false}),
                         [](const ::testing::TestParamInfo<TurnCase> &info) { return std::string(info.param.name); });

// A row that fails at its last cell after its earlier texts were appended, two of them
// texts met nowhere before (in columns that stay sparse when read sparse): the rows before it arrive
// with nothing of the failed row, neither its codes nor its texts.
TEST(ReaderTextCodes, FailedRowDropsItsNewTexts) {
    constexpr uint64_t DAMAGED_ROW = 3012;  // "rare" and "blanks" both hold a text here
    json description = turn_file();
    json &damaged = description["rows"][DAMAGED_ROW];
    damaged[0] = "met only in the failed row";
    damaged[2] = "and this one too";
    std::string invalid = "ff";  // 0xFF, then 31 spaces
    for (int i = 0; i < 31; ++i) {
        invalid += "20";
    }
    damaged[3] = {{"raw", invalid}};
    SasFile file(description);
    for (bool texts_in_bulk : {false, true}) {
        for (bool sparse : {true, false}) {
            SCOPED_TRACE(std::string(sparse ? "sparse" : "dense") + (texts_in_bulk ? ", texts in bulk" : ", texts per cell"));
            ReaderOptions options = options_for(file.path());
            options.texts_in_bulk = texts_in_bulk;
            auto reader = open_reader(options);
            uint64_t delivered = 0;
            bool failed = false;
            while (!failed) {
                SliceBatch batch;
                try {
                    batch = reader->take_rows(100000, sparse);
                } catch (const std::exception &) {
                    failed = true;
                    break;
                }
                ASSERT_GT(batch.row_count, 0) << "the data ended without the error";
                for (const ChunkSlice &slice : batch.slices) {
                    for (size_t t = 0; t < TURN_TEXT_COLUMNS; ++t) {
                        const ColumnBuffer &buffer = slice.chunk->columns[TURN_POSITIONS[t]];
                        EXPECT_TRUE(buffer.coded) << "column " << TURN_POSITIONS[t];
                        EXPECT_EQ(buffer.sparse, sparse && t < 2) << "column " << TURN_POSITIONS[t];
                        expect_codes_consistent(buffer);
                        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "column " << TURN_POSITIONS[t];
                    }
                    for (int32_t r = slice.begin_row; r < slice.end_row; ++r, ++delivered) {
                        for (size_t t = 0; t < TURN_TEXT_COLUMNS; ++t) {
                            ASSERT_EQ(text_at(slice.chunk->columns[TURN_POSITIONS[t]], r), turn_text(t, delivered));
                        }
                    }
                }
                reader->consume_rows(batch.row_count);
            }
            EXPECT_EQ(delivered, DAMAGED_ROW);
        }
    }
}

}  // namespace
}  // namespace engine_test
