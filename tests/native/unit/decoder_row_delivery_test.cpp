// Per-row delivery with the numeric cells stored in bulk into the user's columns, checked
// against the per-cell value handler on the same synthetic files: every stored double
// must be the value the value handler gives for that cell, mapped through the user's
// missing-value table.
#include "decoder_memory_io.h"
#include "synthetic_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using synthetic::ParseRecord;
using synthetic::ParseSettings;

double double_of(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A different NaN for every entry, so that a wrong entry shows.
std::array<double, 256> distinct_missing_values() {
    std::array<double, 256> table;
    for (size_t t = 0; t < table.size(); ++t) {
        table[t] = double_of(0x7FF0000000000100ULL | t);
    }
    return table;
}

// What a parse with a row handler hands over.
struct BulkParse {
    // Settings.
    std::vector<int> skip_columns;
    std::vector<int> per_cell_columns;  // numeric columns left to the value handler
    int move_every = 0;                 // re-point the columns every this many rows
    bool use_target = true;             // false: no number target at all
    bool missing_table = true;          // false: a target without a missing-value table
    int64_t row_offset = 0;
    int64_t row_limit = 0;

    // Outcome.
    vq_error result = VQ_ERR_NONE;
    int64_t declared_rows = 0;
    int64_t var_count = 0;
    std::vector<int> types;
    std::vector<bool> stored;                         // by variable index: numbers in bulk
    std::vector<std::vector<double>> columns;         // by variable index
    std::vector<std::vector<sas7bdat_build::RecordedCell>> cells;  // by row, index
    std::vector<int64_t> row_calls;                   // observation index of each row call
    bool cell_after_row = false;

    // Working state.
    std::array<double, 256> missing = distinct_missing_values();
    std::vector<double *> pointers;
    vq_number_target target{};

    void point_columns() {
        for (size_t i = 0; i < columns.size(); ++i) {
            pointers[i] = stored[i] ? columns[i].data() : nullptr;
        }
    }

    static int on_metadata(vq_metadata *metadata, void *ctx) {
        BulkParse *self = static_cast<BulkParse *>(ctx);
        self->declared_rows = metadata->row_count;
        self->var_count = metadata->var_count;
        return VQ_CB_CONTINUE;
    }

    static int on_variable(int index, vq_variable_t *variable, const char *, void *ctx) {
        BulkParse *self = static_cast<BulkParse *>(ctx);
        self->types.push_back(variable->type);
        const bool skipped =
            std::find(self->skip_columns.begin(), self->skip_columns.end(), index) != self->skip_columns.end();
        const bool per_cell = std::find(self->per_cell_columns.begin(), self->per_cell_columns.end(), index) !=
                              self->per_cell_columns.end();
        self->stored.push_back(!skipped && !per_cell && variable->type != VQ_T_STRING);
        if (index + 1 == self->var_count) {
            // One slot more than declared: a row too many would show as a size mismatch.
            const size_t rows = static_cast<size_t>(self->declared_rows) + 1;
            self->columns.assign(self->stored.size(), std::vector<double>());
            for (size_t i = 0; i < self->stored.size(); ++i) {
                if (self->stored[i]) self->columns[i].assign(rows, 0.0);
            }
            self->pointers.assign(self->stored.size(), nullptr);
            self->point_columns();
            self->target.columns = self->pointers.data();
            self->target.column_count = self->pointers.size();
            self->target.row = 0;
            self->target.missing_values = self->missing_table ? self->missing.data() : nullptr;
        }
        return skipped ? VQ_CB_SKIP_VARIABLE : VQ_CB_CONTINUE;
    }

    static int on_value(int64_t obs_index, vq_variable_t *variable, vq_value value, void *ctx) {
        BulkParse *self = static_cast<BulkParse *>(ctx);
        const size_t row = static_cast<size_t>(obs_index);
        if (row < self->row_calls.size()) self->cell_after_row = true;
        if (self->cells.size() <= row) self->cells.resize(row + 1);
        auto &cells = self->cells[row];
        if (cells.size() < self->types.size()) cells.resize(self->types.size());
        auto &cell = cells[static_cast<size_t>(variable->index)];
        cell.present = true;
        cell.numeric = variable->type != VQ_T_STRING;
        if (cell.numeric) {
            cell.number = vq_double_value(value);
            cell.system_missing = vq_value_is_system_missing(value);
            cell.tag = vq_value_is_tagged_missing(value) ? vq_value_tag(value) : 0;
        } else {
            const char *text = vq_string_value(value);
            cell.text = text ? std::string(text, static_cast<size_t>(variable->converted_length)) : "";
        }
        return VQ_CB_CONTINUE;
    }

    static int on_row(int64_t obs_index, void *ctx) {
        BulkParse *self = static_cast<BulkParse *>(ctx);
        self->row_calls.push_back(obs_index);
        self->target.row += 1;
        if (self->move_every > 0 && self->row_calls.size() % static_cast<size_t>(self->move_every) == 0) {
            // Columns that move between rows: the decoder must follow.
            for (size_t i = 0; i < self->columns.size(); ++i) {
                if (self->stored[i]) self->columns[i] = std::vector<double>(self->columns[i]);
            }
            self->point_columns();
        }
        return VQ_CB_CONTINUE;
    }

    void run(const std::vector<uint8_t> &bytes) {
        MemoryFile file;
        file.bytes.assign(bytes.begin(), bytes.end());
        vq_parser *parser = vq_parser_init();
        ASSERT_NE(parser, nullptr);
        file.install(parser);
        vq_set_metadata_handler(parser, on_metadata);
        vq_set_variable_handler(parser, on_variable);
        vq_set_value_handler(parser, on_value);
        vq_set_row_handler(parser, on_row, use_target ? &target : nullptr);
        vq_set_error_handler(parser, MemoryFile::error_handler);
        if (row_offset) vq_set_row_offset(parser, row_offset);
        if (row_limit) vq_set_row_limit(parser, row_limit);
        result = vq_parse_sas7bdat(parser, "memory", this);
        vq_parser_free(parser);
    }
};

// The double the bulk path must store for a cell the value handler delivered.
uint64_t expected_bits(const sas7bdat_build::RecordedCell &cell, const std::array<double, 256> &missing) {
    if (cell.tag != 0) return bits_of(missing[static_cast<unsigned char>(cell.tag)]);
    if (cell.system_missing) return bits_of(missing[1]);
    return bits_of(cell.number);
}

// Parses `description` both ways and checks that every cell agrees.
void expect_same_as_per_cell(const json &description, BulkParse bulk) {
    const std::vector<uint8_t> bytes = synthetic::build(description);
    ParseSettings settings;
    settings.skip_columns = bulk.skip_columns;
    settings.row_offset = bulk.row_offset;
    settings.row_limit = bulk.row_limit;
    const ParseRecord record = synthetic::parse(bytes, settings);
    ASSERT_EQ(record.result, VQ_ERR_NONE);

    bulk.run(bytes);
    ASSERT_EQ(bulk.result, VQ_ERR_NONE);
    EXPECT_FALSE(bulk.cell_after_row);
    ASSERT_EQ(bulk.row_calls.size(), record.rows.size());
    for (size_t r = 0; r < bulk.row_calls.size(); ++r) {
        EXPECT_EQ(bulk.row_calls[r], static_cast<int64_t>(r));
    }
    for (size_t r = 0; r < record.rows.size(); ++r) {
        for (size_t i = 0; i < record.rows[r].size(); ++i) {
            const auto &cell = record.rows[r][i];
            const bool cell_delivered = r < bulk.cells.size() && i < bulk.cells[r].size() && bulk.cells[r][i].present;
            if (i < bulk.stored.size() && bulk.stored[i]) {
                ASSERT_TRUE(cell.present) << "row " << r << " column " << i;
                EXPECT_FALSE(cell_delivered) << "stored cell also delivered, row " << r << " column " << i;
                EXPECT_EQ(bits_of(bulk.columns[i][r]), expected_bits(cell, bulk.missing))
                    << "row " << r << " column " << i;
            } else {
                ASSERT_EQ(cell_delivered, cell.present) << "row " << r << " column " << i;
                if (!cell.present) continue;
                const auto &got = bulk.cells[r][i];
                EXPECT_EQ(got.text, cell.text) << "row " << r << " column " << i;
                EXPECT_EQ(bits_of(got.number), bits_of(cell.number)) << "row " << r << " column " << i;
                EXPECT_EQ(got.tag, cell.tag);
                EXPECT_EQ(got.system_missing, cell.system_missing);
            }
        }
    }
}

// Every missing value there is, infinities, signed zero and plain numbers.
json special_rows() {
    json rows = json::array();
    const char *letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int k = 0; k < 26; ++k) {
        rows.push_back(std::string(".") + letters[k]);
    }
    for (json cell : {json("._"), json(nullptr), json("."), json("Inf"), json("-Inf"), json(0.0), json(-0.0),
                      json(1.0), json(-2.5), json(1e300), json(3.0e-300), json(123456.789)}) {
        rows.push_back(cell);
    }
    return rows;
}

// Raw NaN patterns whose tag byte is outside what SAS writes: each must map as the
// value handler maps it (plain missing, or the tag it names).
std::vector<std::string> odd_nan_cells(bool big_endian) {
    std::vector<std::string> cells;
    for (int t : {0x00, 0x01, 0x1C, 0x40, 0x41, 0x5A, 0x5F, 0x60, 0x7F, 0xBE, 0xFF}) {
        // A pattern FF FF t 00 00 00 00 01: the tag byte's complement at bits 40 to 47.
        unsigned char be[8] = {0xFF, 0xFF, static_cast<unsigned char>(~t), 0, 0, 0, 0, 1};
        std::string hex;
        char two[3];
        for (int k = 0; k < 8; ++k) {
            std::snprintf(two, sizeof two, "%02x", be[big_endian ? k : 7 - k]);
            hex += two;
        }
        cells.push_back(hex);
    }
    return cells;
}

struct WidthCase {
    int layout;
    const char *endian;
    const char *compression;
};

class NumbersInBulk : public ::testing::TestWithParam<WidthCase> {};

// Columns of every width 3 to 8 next to string columns, every missing value and odd
// NaN patterns, in either byte order and layout, stored on pages or compressed.
TEST_P(NumbersInBulk, AgreeWithTheValueHandler) {
    const WidthCase c = GetParam();
    json columns = json::array();
    for (int width = 3; width <= 8; ++width) {
        columns.push_back({{"name", "n" + std::to_string(width)}, {"type", "numeric"}, {"width", width}});
        if (width == 5) columns.push_back({{"name", "s"}, {"type", "character"}, {"width", 6}});
    }
    columns.push_back({{"name", "t"}, {"type", "character"}, {"width", 3}});
    json rows = json::array();
    for (const json &cell : special_rows()) {
        json row = json::array();
        for (size_t j = 0; j < columns.size(); ++j) {
            row.push_back(columns[j]["type"] == "character" ? json("x" + std::to_string(rows.size())) : cell);
        }
        rows.push_back(row);
    }
    const bool big = std::string(c.endian) == "big";
    for (const std::string &hex : odd_nan_cells(big)) {
        json row = json::array();
        for (size_t j = 0; j < columns.size(); ++j) {
            if (columns[j]["type"] == "character") {
                row.push_back(nullptr);
            } else {
                const int width = columns[j]["width"];
                // The stored bytes are the most significant `width` ones.
                const std::string cut = big ? hex.substr(0, static_cast<size_t>(2 * width))
                                            : hex.substr(static_cast<size_t>(2 * (8 - width)));
                row.push_back({{"raw", cut}});
            }
        }
        rows.push_back(row);
    }
    json description = {{"layout", c.layout}, {"endian", c.endian}, {"compression", c.compression},
                        {"columns", columns}, {"rows", rows}};
    expect_same_as_per_cell(description, BulkParse());
}

INSTANTIATE_TEST_SUITE_P(Layouts, NumbersInBulk,
                         ::testing::Values(WidthCase{64, "little", "none"}, WidthCase{64, "big", "none"},
                                           WidthCase{32, "little", "none"}, WidthCase{32, "big", "none"},
                                           WidthCase{64, "big", "RLE"}, WidthCase{32, "little", "RDC"}),
                         [](const ::testing::TestParamInfo<WidthCase> &info) {
                             return "layout" + std::to_string(info.param.layout) + "_" + info.param.endian + "_" +
                                    info.param.compression;
                         });

json generated(uint64_t rows, json extra = json::object()) {
    json columns = json::array({
        {{"name", "a"}, {"type", "numeric"}},
        {{"name", "s"}, {"type", "character"}, {"width", 10}},
        {{"name", "b"}, {"type", "numeric"}, {"width", 4}},
        {{"name", "c"}, {"type", "numeric"}, {"width", 6}},
        {{"name", "t"}, {"type", "character"}, {"width", 3}},
        {{"name", "d"}, {"type", "numeric"}},
    });
    json description = {{"columns", columns}, {"generate", {{"rows", rows}}}};
    for (auto &item : extra.items()) description[item.key()] = item.value();
    return description;
}

// Skipped columns, numeric columns left to the value handler, columns that move between
// rows, deleted rows, referenced rows and the row window: the stored numbers still agree.
TEST(NumbersInBulkRows, AgreeWithTheValueHandlerWhateverTheRowsAndColumns) {
    struct Case {
        const char *name;
        json extra;
        std::vector<int> skip;
        std::vector<int> per_cell;
        int move_every;
        int32_t offset;
        int32_t limit;
    };
    const std::vector<Case> cases = {
        {"every column", json::object(), {}, {}, 0, 0, 0},
        {"skipped columns", json::object(), {0, 4}, {}, 0, 0, 0},
        {"only the last column skipped", json::object(), {5}, {}, 0, 0, 0},
        {"some numbers per cell", json::object(), {}, {2, 5}, 0, 0, 0},
        {"columns that move", json::object(), {1}, {}, 7, 0, 0},
        {"row window", json::object(), {}, {}, 0, 250, 300},
        {"bitmap deletions", {{"deleted", {{"rows", {0, 5, 6, 700, 999}}, {"style", "bitmap"}}}}, {}, {}, 0, 0, 0},
        {"code-5 deletions", {{"deleted", {{"rows", {1, 2, 998}}, {"style", "code5"}}}, {"compression", "RLE"}},
         {3}, {}, 0, 0, 0},
        {"deletions and a window", {{"deleted", {{"rows", {0, 5, 6, 700}}, {"style", "bitmap"}}}}, {}, {}, 0, 3, 500},
        {"referenced rows", {{"references", {{"rows", {0, 1, 2}}}}}, {}, {}, 0, 0, 0},
        {"big-endian RDC, 32-bit", {{"layout", 32}, {"endian", "big"}, {"compression", "RDC"}}, {2}, {}, 3, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json &extra = c.extra;
        BulkParse bulk;
        bulk.skip_columns = c.skip;
        bulk.per_cell_columns = c.per_cell;
        bulk.move_every = c.move_every;
        bulk.row_offset = c.offset;
        bulk.row_limit = c.limit;
        expect_same_as_per_cell(generated(1000, extra), bulk);
    }
}

// Without a number target every cell goes to the value handler and the row handler only
// marks the rows; without a missing-value table a missing cell is the quiet NaN.
TEST(NumbersInBulkRows, TargetAndTableAreOptional) {
    const std::vector<uint8_t> bytes = synthetic::build(generated(300));
    const ParseRecord record = synthetic::parse(bytes);
    ASSERT_EQ(record.result, VQ_ERR_NONE);

    BulkParse without_target;
    without_target.use_target = false;
    without_target.run(bytes);
    ASSERT_EQ(without_target.result, VQ_ERR_NONE);
    ASSERT_EQ(without_target.row_calls.size(), 300u);
    ASSERT_EQ(without_target.cells.size(), 300u);
    for (size_t r : {0u, 7u, 13u, 299u}) {
        for (size_t i = 0; i < 6; ++i) {
            ASSERT_TRUE(without_target.cells[r][i].present) << "row " << r << " column " << i;
            EXPECT_EQ(bits_of(without_target.cells[r][i].number), bits_of(record.rows[r][i].number));
            EXPECT_EQ(without_target.cells[r][i].text, record.rows[r][i].text);
        }
    }

    BulkParse untabled;
    untabled.missing_table = false;
    untabled.run(bytes);
    ASSERT_EQ(untabled.result, VQ_ERR_NONE);
    // Row 13 is plain missing and row 7 tagged .A in the generated rows.
    EXPECT_EQ(bits_of(untabled.columns[0][13]), 0x7FF8000000000000ULL);
    EXPECT_EQ(bits_of(untabled.columns[0][7]), 0x7FF8000000000000ULL);
    EXPECT_EQ(untabled.columns[0][20], 20.0);
}

// A row handler that stops the parse ends it with VQ_ERR_ABORTED after that row.
TEST(NumbersInBulkRows, ARowHandlerCanStopTheParse) {
    struct Stopper {
        int rows = 0;
        static int on_row(int64_t, void *ctx) { return ++static_cast<Stopper *>(ctx)->rows == 5 ? 1 : 0; }
    };
    const std::vector<uint8_t> bytes = synthetic::build(generated(100));
    MemoryFile file;
    file.bytes.assign(bytes.begin(), bytes.end());
    vq_parser *parser = vq_parser_init();
    ASSERT_NE(parser, nullptr);
    file.install(parser);
    Stopper stopper;
    vq_set_row_handler(parser, Stopper::on_row, nullptr);
    EXPECT_EQ(vq_parse_sas7bdat(parser, "memory", &stopper), VQ_ERR_ABORTED);
    EXPECT_EQ(stopper.rows, 5);
    vq_parser_free(parser);
}

}  // namespace
