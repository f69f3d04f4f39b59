// Whole synthetic files exercising cell decoding: numeric widths and missing tags in both
// byte orders, character sets, a string that fails conversion, and an unsupported
// compression code.
#include "synthetic_support.h"

namespace {

using namespace synthetic;

std::string last_message(const ParseRecord &r) { return r.messages.empty() ? "" : r.messages.back(); }

TEST(NumericCells, EveryWidthAndMissingTagInEveryLayoutAndByteOrder) {
    json columns = json::array();
    for (int w = 3; w <= 8; ++w) columns.push_back({{"name", "w" + std::to_string(w)}, {"width", w}});
    // Rows: one value or missing kind per row, the same in every column.
    const json values = {1.0, -2.5, 1234567.890123, 1e-300, 3.0e300, "Inf", "-Inf", 0.0, nullptr, ".", ".A", ".M",
                         ".Z", "._"};
    json rows = json::array();
    for (const json &v : values) rows.push_back(json::array({v, v, v, v, v, v}));
    // NaN patterns beyond the usual ones, most significant byte first: tag byte F7 (t = 8,
    // 'G' by the 2..27 rule), BD (t = 0x42, the letter 'B' itself), CF (t = 48, outside
    // the table: the plain missing value).
    for (const char *tag_byte : {"F7", "BD", "CF"}) {
        json row = json::array();
        for (int w = 3; w <= 8; ++w) row.push_back("FFFF" + std::string(tag_byte) + std::string(2 * (w - 3), '0'));
        rows.push_back(row);
    }
    for (int layout : {32, 64}) {
        for (const char *endian : {"little", "big"}) {
            SCOPED_TRACE(std::to_string(layout) + " " + endian);
            json file_rows = rows;
            // Raw cells are given most significant byte first; little-endian files store them reversed.
            for (size_t r = values.size(); r < file_rows.size(); ++r) {
                for (json &cell : file_rows[r]) {
                    std::string hex = cell.get<std::string>();
                    if (std::string(endian) == "little") {
                        std::string reversed;
                        for (size_t k = hex.size(); k >= 2; k -= 2) reversed += hex.substr(k - 2, 2);
                        hex = reversed;
                    }
                    cell = {{"raw", hex}};
                }
            }
            json d = {{"layout", layout}, {"endian", endian}, {"columns", columns}, {"rows", file_rows}};
            ParseRecord r = parse(build(d));
            ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
            ASSERT_EQ(r.rows.size(), file_rows.size());
            for (int w = 3; w <= 8; ++w) {
                const size_t j = static_cast<size_t>(w - 3);
                SCOPED_TRACE("width " + std::to_string(w));
                EXPECT_EQ(r.rows[0][j].number, 1.0);
                EXPECT_EQ(r.rows[1][j].number, -2.5);
                EXPECT_EQ(r.rows[2][j].number, cut_to_width(1234567.890123, w));
                EXPECT_EQ(r.rows[3][j].number, cut_to_width(1e-300, w));
                EXPECT_EQ(r.rows[4][j].number, cut_to_width(3.0e300, w));
                EXPECT_EQ(r.rows[5][j].number, HUGE_VAL);
                EXPECT_EQ(r.rows[6][j].number, -HUGE_VAL);
                EXPECT_FALSE(r.rows[5][j].system_missing) << "infinities are not missing";
                EXPECT_EQ(r.rows[7][j].number, 0.0);
                for (size_t k : {8u, 9u}) {
                    EXPECT_TRUE(r.rows[k][j].system_missing);
                    EXPECT_EQ(r.rows[k][j].tag, 0);
                    EXPECT_TRUE(std::isnan(r.rows[k][j].number));
                }
                EXPECT_EQ(r.rows[10][j].tag, 'A');
                EXPECT_EQ(r.rows[11][j].tag, 'M');
                EXPECT_EQ(r.rows[12][j].tag, 'Z');
                EXPECT_EQ(r.rows[13][j].tag, '_');
                EXPECT_FALSE(r.rows[10][j].system_missing);
                EXPECT_EQ(r.rows[14][j].tag, 'G');
                EXPECT_EQ(r.rows[15][j].tag, 'B');
                EXPECT_TRUE(r.rows[16][j].system_missing);
                EXPECT_EQ(r.rows[16][j].tag, 0);
            }
        }
    }
}

TEST(StringCells, AnInvalidByteSequenceNamesItsRowAndColumn) {
    // US-ASCII: a byte above 0x7F cannot convert. UTF-8: C3 28 is not a character.
    json d = {{"layout", 64},
              {"columns", {{{"name", "n"}}, {{"name", "a"}, {"type", "character"}, {"width", 4}},
                           {{"name", "b"}, {"type", "character"}, {"width", 4}}}},
              {"rows", {{1, "ok", "ok"}, {2, "fine", "yes"}, {3, "good", {{"raw", "41C32820"}}}, {4, "late", "x"}}}};
    for (int charset : {28, 20})
    for (const char *compression : {"none", "RLE"}) {
        SCOPED_TRACE(charset);
        d["charset_code"] = charset;
        d["compression"] = compression;
        ParseRecord r = parse(build(d));
        EXPECT_EQ(r.result, VQ_ERR_CONVERT_INVALID) << compression;
        EXPECT_TRUE(r.has_message_containing("vorliq: Error converting string (row=3, col=3) to specified encoding: A"))
            << last_message(r);
        ASSERT_GE(r.rows.size(), 2u);
        EXPECT_EQ(r.rows[1][1].text, "fine");
        EXPECT_EQ(r.rows.size(), 3u) << "no cell of the fourth row is delivered";
    }
}

TEST(StringCells, AUtf8CharacterCutAtTheColumnWidthIsDropped) {
    // "abc" then the first two bytes of the three-byte euro sign: what SAS leaves when it
    // cuts "abc€" at a 5-byte width. Only whole characters reach the handler.
    json d = {{"charset_code", 20},
              {"columns", {{{"name", "t"}, {"type", "character"}, {"width", 5}}}},
              {"rows", {{{{"raw", "616263E282"}}}, {"ab€"}}}};
    ParseRecord r = parse(build(d));
    ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][0].text, "abc");
    EXPECT_EQ(r.rows[1][0].text, "ab€");
}

TEST(StringCells, TrailingBlanksAreTrimmedAndTextsAreConvertedToUtf8) {
    json d = {{"layout", 32},
              {"charset_code", 62},
              {"file_label", "Étiquette"},
              {"columns", {{{"name", "café"}, {"type", "character"}, {"width", 12}, {"label", "Crème brûlée"}}}},
              {"rows", {{"  lead"}, {"naïve   "}, {""}, {"€uro"}}}};
    ParseRecord r = parse(build(d));
    ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
    EXPECT_EQ(r.file_encoding, "WINDOWS-1252");
    EXPECT_EQ(r.file_label, "Étiquette");
    ASSERT_EQ(r.variables.size(), 1u);
    EXPECT_EQ(r.variables[0].name, "café");
    EXPECT_EQ(r.variables[0].label, "Crème brûlée");
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[0][0].text, "  lead");
    EXPECT_EQ(r.rows[1][0].text, "naïve");
    EXPECT_EQ(r.rows[2][0].text, "");
    EXPECT_EQ(r.rows[3][0].text, "€uro");
}

TEST(CharsetCodes, NoneKnownAndUnknown) {
    const json columns = {{{"name", "t"}, {"type", "character"}, {"width", 6}}};
    // Code 0: no character set recorded; texts are read as WINDOWS-1252.
    {
        json d = {{"charset_code", 0}, {"columns", columns}, {"rows", {{"déjà"}}}};
        ParseRecord r = parse(build(d));
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        EXPECT_EQ(r.file_encoding, "");
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][0].text, "déjà");
    }
    // Code 62: WINDOWS-1252.
    {
        json d = {{"charset_code", 62}, {"columns", columns}, {"rows", {{"Ä€"}}}};
        ParseRecord r = parse(build(d));
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        EXPECT_EQ(r.file_encoding, "WINDOWS-1252");
        EXPECT_EQ(r.rows.at(0).at(0).text, "Ä€");
    }
    // Code 74 is not in the table.
    {
        json d = {{"charset_code", 74}, {"columns", columns}, {"rows", {{"x"}}}};
        ParseRecord r = parse(build(d));
        EXPECT_EQ(r.result, VQ_ERR_CHARSET);
        EXPECT_TRUE(r.has_message_containing("Unsupported character set code: 74")) << last_message(r);
        EXPECT_EQ(r.closes, 1);
        EXPECT_FALSE(r.metadata_seen);
    }
    // An encoding given by the caller wins over the declared one (text stored as BIG-5).
    {
        json d = {{"charset_code", 62}, {"string_encoding", "BIG-5"}, {"columns", columns}, {"rows", {{"中文"}}}};
        ParseSettings settings;
        settings.file_encoding = "BIG-5";
        ParseRecord r = parse(build(d), settings);
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        EXPECT_EQ(r.rows.at(0).at(0).text, "中文");
    }
}

TEST(CompressionCodes, AnUnsupportedCodeEndsTheParse) {
    for (const char *compression : {"RLE", "RDC"}) {
        for (int layout : {32, 64}) {
            json d = {{"layout", layout}, {"page_size", 4096}, {"compression", compression},
                      {"columns", {{{"name", "n"}}, {{"name", "s"}, {"type", "character"}, {"width", 20}}}},
                      {"generate", {{"rows", 400}}}};
            Report report;
            std::vector<uint8_t> file = build(d, &report);
            // The first row entry of the second page of rows: met only in the row pass.
            size_t page = 0;
            size_t entry = 0;
            for (size_t p = 1; p < report.pages.size() && !page; ++p) {
                for (size_t e = 0; e < report.pages[p].entries.size(); ++e) {
                    if (report.pages[p].entries[e].what == "row") {
                        page = p;
                        entry = e;
                        break;
                    }
                }
            }
            ASSERT_NE(page, 0u);
            const bool is64 = layout == 64;
            file[pointer_offset(report, page, entry, is64) + (is64 ? 16 : 8)] = 7;
            ParseRecord r = parse(file);
            SCOPED_TRACE(std::string(compression) + " " + std::to_string(layout));
            EXPECT_EQ(r.result, VQ_ERR_COMPRESSION);
            EXPECT_TRUE(r.has_message_containing("vorliq: Error parsing page " + std::to_string(page)))
                << last_message(r);
            EXPECT_GT(r.rows.size(), 0u) << "rows of earlier pages are delivered";

            // On the first page the text pass meets it first.
            std::vector<uint8_t> early = build(d, &report);
            size_t first_row = 0;
            while (report.pages[0].entries[first_row].what != "row") ++first_row;
            early[pointer_offset(report, 0, first_row, is64) + (is64 ? 16 : 8)] = 7;
            ParseRecord e = parse(early);
            EXPECT_EQ(e.result, VQ_ERR_COMPRESSION);
            EXPECT_TRUE(e.has_message_containing("vorliq: Error parsing page 0")) << last_message(e);
            EXPECT_EQ(e.value_calls, 0u);
        }
    }
}

}  // namespace
