// String cells listed per row for the row handler (a text target) against the same cells
// through the value handler: the same texts for the same cells, in every byte order,
// layout, compression, encoding and row window; the same failure at the same cell; and
// no list left behind once the parse is over.
#include "decoder_memory_io.h"
#include "synthetic_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using synthetic::ParseRecord;
using synthetic::ParseSettings;

std::string last_message(const ParseRecord &r) { return r.messages.empty() ? "" : r.messages.back(); }

// The cells both parses recorded, row by row: texts by their bytes, numbers by value.
void expect_same_cells(const ParseRecord &bulk, const ParseRecord &per_cell, size_t rows) {
    ASSERT_GE(bulk.rows.size(), rows);
    ASSERT_GE(per_cell.rows.size(), rows);
    for (size_t r = 0; r < rows; ++r) {
        const auto &want = per_cell.rows[r];
        const auto &got = bulk.rows[r];
        for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
            const bool want_present = i < want.size() && want[i].present;
            const bool got_present = i < got.size() && got[i].present;
            ASSERT_EQ(got_present, want_present) << "row " << r << " column " << i;
            if (!want_present) continue;
            EXPECT_EQ(got[i].text, want[i].text) << "row " << r << " column " << i;
            EXPECT_EQ(got[i].numeric, want[i].numeric) << "row " << r << " column " << i;
            if (want[i].numeric && !std::isnan(want[i].number)) {
                EXPECT_EQ(got[i].number, want[i].number) << "row " << r << " column " << i;
            }
        }
    }
}

json text_columns() {
    return json::array({
        {{"name", "a"}, {"type", "numeric"}},
        {{"name", "s"}, {"type", "character"}, {"width", 10}},
        {{"name", "t"}, {"type", "character"}, {"width", 3}},
        {{"name", "b"}, {"type", "numeric"}, {"width", 4}},
        {{"name", "u"}, {"type", "character"}, {"width", 1}},
        {{"name", "v"}, {"type", "character"}, {"width", 24}},
    });
}

json generated(uint64_t rows, json extra = json::object()) {
    json description = {{"columns", text_columns()}, {"generate", {{"rows", rows}}}};
    for (auto &item : extra.items()) description[item.key()] = item.value();
    return description;
}

// Rows whose cells mix texts that pass unchanged, texts the converter changes, blank and
// padded cells, an inner NUL and the widest text a column holds, in a WINDOWS-1252 file:
// several converted texts in one row each keep their own bytes.
json mixed_kinds_file(const char *compression) {
    json columns = json::array({
        {{"name", "n"}, {"type", "numeric"}},
        {{"name", "p"}, {"type", "character"}, {"width", 8}},
        {{"name", "q"}, {"type", "character"}, {"width", 8}},
        {{"name", "r"}, {"type", "character"}, {"width", 3}},
        {{"name", "w"}, {"type", "character"}, {"width", 20}},
    });
    json rows = json::array();
    for (int k = 0; k < 300; ++k) {
        switch (k % 6) {
        case 0: rows.push_back({k, "plain", "café", "é", "naïve façade crème"}); break;
        case 1: rows.push_back({k, nullptr, "Ä€", nullptr, "  lead"}); break;
        case 2: rows.push_back({k, "déjà vu", "abc", "x", nullptr}); break;
        case 3: rows.push_back({k, {{"raw", "6100620020202020"}}, "ok", "¡!", "12345678901234567890"}); break;
        case 4: rows.push_back({k, "        ", "zzzzzzzz", "abc", "ÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿÿ"}); break;
        default: rows.push_back({k, "a", "b", "c", "d"}); break;
        }
    }
    return {{"charset_code", 62}, {"compression", compression}, {"columns", columns}, {"rows", rows}};
}

// Well-formed multibyte texts (passing unchanged), an inner NUL (converted) and plain
// ASCII in a UTF-8 file.
json utf8_file() {
    json columns = json::array({
        {{"name", "p"}, {"type", "character"}, {"width", 12}},
        {{"name", "q"}, {"type", "character"}, {"width", 6}},
    });
    json rows = json::array();
    for (int k = 0; k < 40; ++k) {
        rows.push_back({k % 2 ? "中文字" : "ascii", k % 3 ? json({{"raw", "410042202020"}}) : json("€")});
    }
    return {{"charset_code", 20}, {"columns", columns}, {"rows", rows}};
}

TEST(TextsInBulk, SameCellsAsTheValueHandler) {
    struct Case {
        const char *name;
        json description;
        std::vector<int> skip;
        std::vector<int> per_cell_texts;
        bool omit_blank;
        bool numbers_in_bulk;
        int32_t offset;
        int32_t limit;
        std::string handler_encoding;
    };
    const std::vector<Case> cases = {
        {"every column", generated(1000), {}, {}, false, true, 0, 0, "UTF-8"},
        {"blank cells left out", generated(1000), {}, {}, true, true, 0, 0, "UTF-8"},
        {"numbers through the value handler", generated(500), {}, {}, true, false, 0, 0, "UTF-8"},
        {"some texts per cell, some columns skipped", generated(1000), {0, 4}, {2}, true, true, 0, 0, "UTF-8"},
        {"only per-cell texts around a listed one", generated(300), {}, {1, 5}, false, true, 0, 0, "UTF-8"},
        {"row window", generated(1000), {}, {}, true, true, 250, 300, "UTF-8"},
        {"bitmap deletions and a window",
         generated(1000, {{"deleted", {{"rows", {0, 5, 6, 700}}, {"style", "bitmap"}}}}), {}, {}, true, true, 3, 500,
         "UTF-8"},
        {"RLE rows, one row buffer for all", generated(1000, {{"compression", "RLE"}}), {}, {}, true, true, 0, 0,
         "UTF-8"},
        {"big-endian RDC, 32-bit", generated(600, {{"layout", 32}, {"endian", "big"}, {"compression", "RDC"}}), {3},
         {}, false, true, 0, 0, "UTF-8"},
        {"referenced rows", generated(300, {{"references", {{"rows", {0, 1, 2}}}}}), {}, {}, true, true, 0, 0,
         "UTF-8"},
        {"unchanged, converted and blank texts in one row", mixed_kinds_file("none"), {}, {}, true, true, 0, 0,
         "UTF-8"},
        {"the same, compressed, with one text per cell", mixed_kinds_file("RLE"), {}, {3}, false, true, 0, 0,
         "UTF-8"},
        {"the same, texts handed over unconverted", mixed_kinds_file("none"), {}, {}, true, true, 0, 0, ""},
        {"UTF-8 file", utf8_file(), {}, {}, true, true, 0, 0, "UTF-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = synthetic::build(c.description);
        ParseSettings settings;
        settings.skip_columns = c.skip;
        settings.omit_blank_strings = c.omit_blank;
        settings.row_offset = c.offset;
        settings.row_limit = c.limit;
        settings.handler_encoding = c.handler_encoding;
        const ParseRecord per_cell = synthetic::parse(bytes, settings);
        ASSERT_EQ(per_cell.result, VQ_ERR_NONE) << last_message(per_cell);

        settings.texts_in_bulk = true;
        settings.per_cell_texts = c.per_cell_texts;
        settings.numbers_in_bulk = c.numbers_in_bulk;
        const ParseRecord bulk = synthetic::parse(bytes, settings);
        ASSERT_EQ(bulk.result, VQ_ERR_NONE) << last_message(bulk);
        EXPECT_FALSE(bulk.texts_misplaced);
        EXPECT_EQ(bulk.value_calls, per_cell.value_calls);
        EXPECT_EQ(bulk.messages, per_cell.messages);
        ASSERT_EQ(bulk.rows.size(), per_cell.rows.size());
        expect_same_cells(bulk, per_cell, per_cell.rows.size());
    }
}

// A cell that does not convert fails the parse at the same row and column, with the same
// message, whether it is listed or handed to the value handler, and whichever of two
// faulty cells comes first in the row; no cell of the failing row is listed.
TEST(TextsInBulk, AConversionErrorFailsAtTheSameCell) {
    struct Case {
        const char *name;
        json bad_cells;  // cells of the fourth row, columns s, t, u
        std::vector<int> per_cell_texts;
        const char *message;
    };
    const char *const bad = "41C32820";  // C3 28 is not UTF-8
    const std::vector<Case> cases = {
        {"a listed cell", {"ok", {{"raw", bad}}, "x"}, {}, "(row=4, col=3)"},
        {"a listed cell after a per-cell one", {"ok", {{"raw", bad}}, "x"}, {1}, "(row=4, col=3)"},
        {"a per-cell cell between listed ones", {"ok", {{"raw", bad}}, "x"}, {2}, "(row=4, col=3)"},
        {"two faulty cells, the first listed", {{{"raw", bad}}, "ok", {{"raw", bad}}}, {3}, "(row=4, col=2)"},
        {"two faulty cells, the first per cell", {{{"raw", bad}}, "ok", {{"raw", bad}}}, {1}, "(row=4, col=2)"},
    };
    for (const char *compression : {"none", "RLE"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + compression);
            json rows = json::array();
            for (int k = 0; k < 6; ++k) {
                json row = k == 3 ? json::array({k}) : json::array({k, "s" + std::to_string(k), "t", "u"});
                if (k == 3) {
                    for (const json &cell : c.bad_cells) row.push_back(cell);
                }
                rows.push_back(row);
            }
            const json description = {
                {"charset_code", 20},
                {"compression", compression},
                {"columns",
                 {{{"name", "n"}}, {{"name", "s"}, {"type", "character"}, {"width", 4}},
                  {{"name", "t"}, {"type", "character"}, {"width", 4}},
                  {{"name", "u"}, {"type", "character"}, {"width", 4}}}},
                {"rows", rows}};
            const std::vector<uint8_t> bytes = synthetic::build(description);
            ParseSettings settings;
            const ParseRecord per_cell = synthetic::parse(bytes, settings);
            ASSERT_EQ(per_cell.result, VQ_ERR_CONVERT_INVALID);
            ASSERT_TRUE(per_cell.has_message_containing(c.message)) << last_message(per_cell);

            settings.texts_in_bulk = true;
            settings.numbers_in_bulk = true;
            settings.per_cell_texts = c.per_cell_texts;
            const ParseRecord bulk = synthetic::parse(bytes, settings);
            EXPECT_EQ(bulk.result, per_cell.result);
            EXPECT_EQ(bulk.messages, per_cell.messages);
            EXPECT_FALSE(bulk.texts_misplaced);
            // The three rows before are whole; of the failing row only cells handed to
            // the value handler before the fault can have arrived, never a listed one.
            expect_same_cells(bulk, per_cell, 3);
            if (bulk.rows.size() > 3) {
                for (size_t i = 0; i < bulk.rows[3].size(); ++i) {
                    const bool listed = i >= 1 && std::find(c.per_cell_texts.begin(), c.per_cell_texts.end(),
                                                            static_cast<int>(i)) == c.per_cell_texts.end();
                    EXPECT_FALSE(listed && bulk.rows[3][i].present) << "column " << i;
                }
            }
            EXPECT_LE(bulk.rows.size(), 4u);
        }
    }
}

// Columns so wide that a conversion slot for each listed one would pass the allocation
// limit: their texts go to the value handler, with the same cells.
TEST(TextsInBulk, ColumnsTooWideToListGoToTheValueHandler) {
    // 129 slots of 4 bytes per byte of the widest column SAS allows, plus one: just over.
    json columns = json::array({{{"name", "n"}}});
    for (int j = 0; j < 129; ++j) {
        columns.push_back({{"name", "w" + std::to_string(j)}, {"type", "character"}, {"width", 32767}});
    }
    json rows = json::array();
    for (int k = 0; k < 3; ++k) {
        json row = json::array({k});
        for (int j = 0; j < 129; ++j) row.push_back(j % 7 == k ? json("w" + std::to_string(j)) : json(nullptr));
        rows.push_back(row);
    }
    const std::vector<uint8_t> bytes =
        synthetic::build({{"compression", "RLE"}, {"columns", columns}, {"rows", rows}});
    ParseSettings settings;
    settings.omit_blank_strings = true;
    const ParseRecord per_cell = synthetic::parse(bytes, settings);
    ASSERT_EQ(per_cell.result, VQ_ERR_NONE) << last_message(per_cell);
    settings.texts_in_bulk = true;
    settings.numbers_in_bulk = true;
    const ParseRecord bulk = synthetic::parse(bytes, settings);
    ASSERT_EQ(bulk.result, VQ_ERR_NONE) << last_message(bulk);
    ASSERT_EQ(bulk.rows.size(), 3u);
    EXPECT_EQ(bulk.value_calls, per_cell.value_calls);
    expect_same_cells(bulk, per_cell, 3);
    EXPECT_EQ(bulk.rows[1][9].text, "w8");
}

// Once the parse is over, whole or stopped by the row handler, the target lists nothing:
// the texts it listed lived in the parse's memory.
TEST(TextsInBulk, NoListOutlivesTheParse) {
    const std::vector<uint8_t> bytes = synthetic::build(generated(400, {{"compression", "RLE"}}));
    for (size_t stop_at : {0, 5}) {
        SCOPED_TRACE(stop_at);
        struct Rows {
            std::vector<int32_t> columns = std::vector<int32_t>(6, VQ_TEXT_PER_CELL);
            vq_text_target target{};
            size_t rows = 0;
            size_t listed = 0;
            size_t stop_at = 0;
            static int on_row(int64_t, void *ctx) {
                Rows *self = static_cast<Rows *>(ctx);
                self->listed += self->target.cell_count;
                return ++self->rows == self->stop_at ? 1 : 0;
            }
        } rows;
        rows.stop_at = stop_at;
        rows.columns[1] = 0;
        rows.columns[5] = 1;
        rows.target.columns = rows.columns.data();
        rows.target.column_count = rows.columns.size();
        MemoryFile file;
        file.bytes.assign(bytes.begin(), bytes.end());
        vq_parser *parser = vq_parser_init();
        ASSERT_NE(parser, nullptr);
        file.install(parser);
        vq_set_row_handler(parser, Rows::on_row, nullptr);
        vq_set_text_target(parser, &rows.target);
        const vq_error result = vq_parse_sas7bdat(parser, "memory", &rows);
        vq_parser_free(parser);
        EXPECT_EQ(result, stop_at ? VQ_ERR_ABORTED : VQ_ERR_NONE);
        EXPECT_EQ(rows.rows, stop_at ? stop_at : 400u);
        EXPECT_GT(rows.listed, rows.rows);
        EXPECT_EQ(rows.target.cells, nullptr);
        EXPECT_EQ(rows.target.cell_count, 0u);
    }
}

}  // namespace
