// Character sets end to end: every code of the header's table read on this platform,
// non-ASCII texts against reference bytes made by independent tools, converters that
// hold characters back or keep shift states, the built-in tables that serve what the
// platform's iconv lacks, and encodings named by the caller.
#include "synthetic_support.h"
#include "vq_charset_fallback.h"

#if defined(__GLIBC__)
#include <iconv.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

extern "C" {
#include "sas7bdat.h"
}

namespace {

using namespace synthetic;

// The character sets the Windows test build's iconv (R's win_iconv) does not know;
// Rtools' GNU libiconv, which the Windows package links, knows them all. Elsewhere empty.
bool test_iconv_lacks(const std::string &charset) {
#ifdef VORLIQ_TEST_WIN_ICONV
    static const std::set<std::string> lacking = {"EUC-TW",          "GB18030",     "ISO-2022-CN",
                                                  "ISO-2022-CN-EXT", "ISO-2022-KR", "SHIFT_JISX0213"};
    return lacking.count(charset) != 0;
#else
    (void)charset;
    return false;
#endif
}

// Ends a test that checked every other case as skipped, naming the cases this build's
// iconv cannot check; a test with a failed case stays failed.
#define SKIP_CASES_THE_TEST_ICONV_LACKS(skipped)                                                     \
    do {                                                                                           \
        if (!(skipped).empty()) GTEST_SKIP() << "not checked with this build's iconv (win_iconv):" \
                                             << (skipped);                                         \
    } while (0)

std::string last_message(const ParseRecord &r) { return r.messages.empty() ? "" : r.messages.back(); }

std::string hex_bytes(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Every text read back: table name, file label, variable names and labels, cells.
void expect_texts(const ParseRecord &r, const json &d) {
    ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
    EXPECT_EQ(r.table_name, d.value("table_name", "SAMPLE"));
    EXPECT_EQ(r.file_label, d.value("file_label", ""));
    ASSERT_EQ(r.variables.size(), d["columns"].size());
    for (size_t j = 0; j < r.variables.size(); ++j) {
        EXPECT_EQ(r.variables[j].name, d["columns"][j]["name"].get<std::string>());
        EXPECT_EQ(r.variables[j].label, d["columns"][j].value("label", ""));
    }
    ASSERT_EQ(r.rows.size(), d["rows"].size());
    for (size_t i = 0; i < r.rows.size(); ++i) {
        for (size_t j = 0; j < r.rows[i].size(); ++j) {
            const json &cell = d["rows"][i][j];
            if (cell.is_string()) {
                EXPECT_EQ(r.rows[i][j].text, cell.get<std::string>()) << "row " << i << " col " << j;
            }
        }
    }
}

// ---- converters that hold a character back or keep a shift state -------------------------

TEST(CharsetConversion, EveryTextIsFlushedAndStartsFromTheInitialState) {
    // glibc's WINDOWS-1258 and WINDOWS-1255 converters hold each base letter back until
    // they know whether a combining mark follows; unflushed, it would open the next text.
    struct Case {
        int code;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {68, {"Việt Nam", "SepalLength", "tiếng Việt", "Hà Nội", "abc", "Phở bò", "x"}},
        {65, {"שלום", "SepalLength", "בְּרֵאשִׁית", "שָׁלֹם", "abc", "שלום", "x"}},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
#ifdef VORLIQ_TEST_WIN_ICONV
        // The test builder encodes through iconv, and win_iconv cannot encode precomposed
        // Vietnamese letters into WINDOWS-1258 (they need a base letter and a mark).
        if (c.code == 68) {
            skipped += " WINDOWS-1258 as an encoder";
            continue;
        }
#endif
        json columns = json::array();
        for (size_t j = 0; j < c.texts.size(); ++j) {
            columns.push_back({{"name", c.texts[j]}, {"label", c.texts[(j + 1) % c.texts.size()]},
                               {"type", "character"}, {"width", 24}});
        }
        json rows = json::array();
        for (size_t i = 0; i < 4; ++i) {
            json row = json::array();
            for (size_t j = 0; j < c.texts.size(); ++j) row.push_back(c.texts[(i + j) % c.texts.size()]);
            rows.push_back(row);
        }
        json d = {{"charset_code", c.code}, {"table_name", c.texts[0]}, {"file_label", c.texts[2]},
                  {"columns", columns}, {"rows", rows}};
        for (const char *compression : {"none", "RLE"}) {
            d["compression"] = compression;
            expect_texts(parse(build(d)), d);
        }
    }
    SKIP_CASES_THE_TEST_ICONV_LACKS(skipped);
}

TEST(CharsetConversion, AShiftStateNeverCarriesIntoTheNextText) {
    // ISO-2022-JP: a text cut at the column width ends in the two-byte mode, without the
    // escape back to ASCII; the texts after it are still read as ASCII.
    const std::string cut = "{\"raw\": \"1B2442467C4B5C20\"}";  // ESC $ B, "日本", blank
    json d = {{"charset_code", 167},
              {"columns", {{{"name", "a"}, {"type", "character"}, {"width", 8}},
                           {{"name", "b"}, {"type", "character"}, {"width", 16}}}},
              {"rows", {{json::parse(cut), "abc"},
                        {"xyz", "日本語abc"},
                        {json::parse(cut), "日本"},
                        {"abcd", "ok"}}}};
    ParseRecord r = parse(build(d));
    ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
    ASSERT_EQ(r.rows.size(), 4u);
    const char *expected[4][2] = {{"日本", "abc"}, {"xyz", "日本語abc"}, {"日本", "日本"}, {"abcd", "ok"}};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 2; ++j) EXPECT_EQ(r.rows[i][j].text, expected[i][j]) << i << " " << j;
    }
}

TEST(CharsetConversion, AConverterIsBackInItsInitialStateAfterEveryCall) {
    vq_converter converter = vq_converter_open("UTF-8", "WINDOWS-1258");
    ASSERT_NE(converter, nullptr);
    char dst[32];
    uint64_t length = 0;
    // A base letter alone: its flush belongs to this call.
    ASSERT_EQ(vq_convert_sas_cell(dst, sizeof dst, "a", 1, converter, 0, &length), VQ_ERR_NONE);
    EXPECT_EQ(std::string(dst), "a");
    // Too small for what the flush adds: an error, and nothing held for the next call.
    EXPECT_EQ(vq_convert(dst, 2, "ab", 2, converter), VQ_ERR_CONVERT_TOO_LONG);
    ASSERT_EQ(vq_convert(dst, sizeof dst, "c", 1, converter), VQ_ERR_NONE);
    EXPECT_EQ(std::string(dst), "c");
    // An invalid byte (0x81 is unmapped) leaves no held letter behind either.
    std::string skipped;
#ifdef VORLIQ_TEST_WIN_ICONV
    // win_iconv reads WINDOWS-1258 through the Windows code page, which maps 0x81 to
    // U+0081 instead of refusing it (GNU libiconv, the package's iconv, refuses it).
    skipped += " WINDOWS-1258 0x81 refused";
#else
    EXPECT_EQ(vq_convert(dst, sizeof dst, "d\x81", 2, converter), VQ_ERR_CONVERT_INVALID);
#endif
    ASSERT_EQ(vq_convert(dst, sizeof dst, "e", 1, converter), VQ_ERR_NONE);
    EXPECT_EQ(std::string(dst), "e");
    vq_converter_close(converter);
    SKIP_CASES_THE_TEST_ICONV_LACKS(skipped);
}

// ---- every code of the table -----------------------------------------------------------

TEST(CharsetTable, EveryCodeOpensAndReadsAsciiTextsExactly) {
    ASSERT_EQ(SAS_CHARSET_TABLE_SIZE, 75);
    std::string skipped;
    for (int i = 0; i < SAS_CHARSET_TABLE_SIZE; ++i) {
        const sas_charset_entry &entry = sas_charset_table[i];
        SCOPED_TRACE(std::string(entry.name) + " " + std::to_string(entry.code));
        if (test_iconv_lacks(entry.name)) {
            skipped += std::string(" ") + entry.name;
            continue;
        }
        json d = {{"charset_code", entry.code}, {"table_name", "ASCII_ONLY"}, {"file_label", "Plain label"},
                  {"page_size", 4096}, {"header_size", 1024}, {"layout", 32},
                  {"columns", {{{"name", "SepalLength"}, {"label", "Sepal length (cm)"}},
                               {{"name", "Species"}, {"type", "character"}, {"width", 24}, {"label", "Kind"}},
                               {{"name", "Note"}, {"type", "character"}, {"width", 32}}}},
                  // Not the few ASCII bytes that some of these sets give other characters
                  // (0x5C and 0x7E in SHIFT_JISX0213, 0x25 in CP864).
                  {"rows", {{5.1, "setosa", "a {b} [c] | d"}, {7.0, "versicolor", "50 @ #1, x=y+z"},
                            {6.3, "virginica", ""}}}};
        ParseRecord r = parse(build(d));
        expect_texts(r, d);
        EXPECT_EQ(r.file_encoding, entry.name);
    }
    SKIP_CASES_THE_TEST_ICONV_LACKS(skipped);
}

// ---- non-ASCII texts against reference bytes ----------------------------------------------

json load_fixture(const char *name) {
    std::filesystem::path path = std::filesystem::path(VORLIQ_NATIVE_FIXTURES_DIR) / name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("missing fixture " + path.string());
    return json::parse(in);
}

TEST(CharsetTable, NonAsciiTextsMatchAnIndependentEncoder) {
    const json fixture = load_fixture("charset_roundtrip.json");
    ASSERT_GE(fixture["cases"].size(), 30u);
    int builtin_checked = 0;
    std::string skipped;
    for (const json &c : fixture["cases"]) {
        const std::string text = c["text"];
        const std::string hex = c["hex"];
        SCOPED_TRACE(c["name"].get<std::string>() + " (" + c["encoder"].get<std::string>() + ")");
        if (test_iconv_lacks(c["name"].get<std::string>())) {
            skipped += " " + c["name"].get<std::string>();
            continue;
        }
        // The bytes as the reference tool wrote them, in a cell wider than them, and cut
        // by one byte in a narrower column (a multi-byte character cut at the width is
        // dropped, a single-byte one is simply shorter).
        const size_t width = hex.size() / 2;
        json d = {{"charset_code", c["charset_code"]},
                  {"columns", {{{"name", "full"}, {"type", "character"}, {"width", width + 3}},
                               {{"name", "again"}, {"type", "character"}, {"width", width}}}},
                  {"rows", {{{{"raw", hex + "202020"}}, {{"raw", hex}}}, {"plain", "ascii"}}}};
        ParseRecord r = parse(build(d));
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        EXPECT_EQ(r.file_encoding, c["name"].get<std::string>());
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.rows[0][0].text, text);
        EXPECT_EQ(r.rows[0][1].text, text);
        EXPECT_EQ(r.rows[1][0].text, "plain");
        EXPECT_EQ(r.rows[1][1].text, "ascii");

        // The built-in table for the set, where there is one, agrees as well, also where
        // the platform's iconv is what reads the file here.
        vq_converter builtin = vq_converter_open_builtin("UTF-8", c["name"].get<std::string>().c_str());
        if (builtin) {
            std::string bytes;
            for (size_t k = 0; k < hex.size(); k += 2) {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
            }
            char out[256];
            EXPECT_EQ(vq_convert(out, sizeof out, bytes.data(), bytes.size(), builtin), VQ_ERR_NONE);
            EXPECT_EQ(std::string(out), text) << "built-in table";
            vq_converter_close(builtin);
            builtin_checked++;
        }
    }
    EXPECT_GE(builtin_checked, 20);
    SKIP_CASES_THE_TEST_ICONV_LACKS(skipped);
}

// ---- the built-in tables ----------------------------------------------------------------

// Well-formed UTF-8 of BMP characters outside the surrogates (all a table can give).
bool is_utf8(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
        if (n == 0 || i + n > text.size()) return false;
        unsigned code = n == 1 ? c : n == 2 ? (c & 0x1Fu) : (c & 0x0Fu);
        for (size_t k = 1; k < n; ++k) {
            unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3Fu);
        }
        if ((n == 2 && code < 0x80) || (n == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000)))) return false;
        i += n;
    }
    return true;
}

std::string decode_with_table(const vq_charset_table *table, const std::string &bytes, vq_error *result) {
    char out[64];
    size_t produced = 0;
    *result = vq_charset_table_decode(table, out, sizeof out, bytes.data(), bytes.size(), &produced);
    return *result == VQ_ERR_NONE ? std::string(out, produced) : std::string();
}

TEST(CharsetFallback, TablesAgreeWithThePlatformWhereBothKnowTheCharset) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "compares the tables with glibc's iconv";
#else
    // Apple's current MacCyrillic has the euro sign at 0xFF; older tables (glibc's) the
    // currency sign.
    const std::set<std::pair<std::string, int>> known_differences = {{"MACCYRILLIC", 0xFF}};
    size_t compared = 0;
    for (size_t t = 0; t < vq_charset_table_count; ++t) {
        const vq_charset_table &table = vq_charset_tables[t];
        iconv_t cd = iconv_open("UTF-8", table.name);
        if (cd == reinterpret_cast<iconv_t>(-1)) continue;
        SCOPED_TRACE(table.name);
        compared++;
        for (int b = 0; b < 256; ++b) {
            if (table.single[b] == VQ_CHARSET_LEAD) continue;
            std::string in(1, static_cast<char>(b));
            char out[8];
            char *inp = &in[0], *outp = out;
            size_t in_left = 1, out_left = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            bool platform_ok = iconv(cd, &inp, &in_left, &outp, &out_left) != static_cast<size_t>(-1) &&
                               iconv(cd, nullptr, nullptr, &outp, &out_left) != static_cast<size_t>(-1);
            vq_error result;
            std::string ours = decode_with_table(&table, in, &result);
            if (known_differences.count({table.name, b})) continue;
            EXPECT_EQ(result == VQ_ERR_NONE, platform_ok) << "byte " << b;
            if (platform_ok && result == VQ_ERR_NONE) {
                EXPECT_EQ(hex_bytes(ours), hex_bytes(std::string(out, outp))) << "byte " << b;
            }
        }
        iconv_close(cd);
    }
    EXPECT_GE(compared, 40u) << "the platform should know most single-byte sets";
#endif
}

TEST(CharsetFallback, ConvertsLikeIconvWhereThePlatformLacksTheCharset) {
    // glibc knows none of these names; the tables serve them (the cases below use the
    // tables whatever the platform knows).
    for (const char *name : {"MACROMAN", "macroman", "Mac-Roman", "CP942", "CP1381", "CP720", "MACTHAI"}) {
        vq_converter converter = vq_converter_open("UTF-8", name);
        EXPECT_NE(converter, nullptr) << name;
        vq_converter_close(converter);
    }
    // The tables convert into UTF-8 only; unknown names stay unknown.
    std::string skipped;
#ifdef VORLIQ_TEST_WIN_ICONV
    // win_iconv knows MacRoman (the Windows code page 10000), so it opens into UTF-16LE.
    skipped += " MACROMAN into UTF-16LE";
#else
    EXPECT_EQ(vq_converter_open("UTF-16LE", "MACROMAN"), nullptr);
#endif
    EXPECT_EQ(vq_converter_open("UTF-8", "MACKLINGON"), nullptr);

    struct Case {
        const char *charset;
        std::string src;
        size_t dst_len;
        vq_error result;
        std::string text;
    };
    const Case cases[] = {
        {"MACROMAN", "Caf\x8E  ", 16, VQ_ERR_NONE, "Café"},
        {"MACROMAN", "\xDB", 16, VQ_ERR_NONE, "€"},
        {"MACROMAN", "\x8E\x8E", 4, VQ_ERR_CONVERT_TOO_LONG, ""},    // 4 bytes + NUL
        {"MACROMAN", "\x8E\x8E", 5, VQ_ERR_NONE, "éé"},
        {"MACROMAN", "", 1, VQ_ERR_NONE, ""},
        {"MACTHAI", "a\xFF", 16, VQ_ERR_CONVERT_INVALID, ""},          // unmapped byte
        {"CP942", "\x93\xFA\x96\x7B", 16, VQ_ERR_NONE, "日本"},
        {"CP942", "\x93\xFA\x96", 16, VQ_ERR_NONE, "日"},              // a pair cut at the end
        {"CP942", "\x93\x21", 16, VQ_ERR_CONVERT_INVALID, ""},         // a trail below 0x40
        {"CP942", "\x81\x7F", 16, VQ_ERR_CONVERT_INVALID, ""},         // a pair the table lacks
        {"CP942", "\x5C\x7E", 16, VQ_ERR_NONE, "\\~"},
        {"CP1381", "\xD6\xD0\xCE\xC4", 16, VQ_ERR_NONE, "中文"},
        {"CP1381", "\xD6\xD0\xCE\xC4", 6, VQ_ERR_CONVERT_TOO_LONG, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.charset) + " " + hex_bytes(c.src));
        vq_converter converter = vq_converter_open_builtin("UTF-8", c.charset);
        ASSERT_NE(converter, nullptr);
        char dst[32];
        uint64_t length = 0;
        vq_error result = vq_convert_sas_cell(dst, c.dst_len, c.src.data(), c.src.size(), converter, 0, &length);
        EXPECT_EQ(result, c.result);
        if (result == VQ_ERR_NONE) {
            EXPECT_EQ(std::string(dst), c.text);
            EXPECT_EQ(length, c.text.size());
        }
        vq_converter_close(converter);
    }
    SKIP_CASES_THE_TEST_ICONV_LACKS(skipped);
}

TEST(CharsetFallback, AsciiCellsKeepTheirFastPathInTableCharsets) {
    // The decoder passes ASCII-only cells unconverted when the charset maps ASCII to
    // itself; the tables keep ASCII (and the control characters) as they are.
    for (const char *name : {"MACROMAN", "MACARABIC", "MACHEBREW", "MACTHAI", "MACUKRAINE", "MACICELAND",
                             "MACCROATIAN", "MACROMANIA", "MACGREEK", "MACTURKISH", "CP720", "CP942", "CP1381"}) {
        EXPECT_EQ(sas7bdat_conversion_keeps_ascii("UTF-8", name), 1) << name;
    }
}

TEST(CharsetFallback, EveryByteAndPairOfEveryTableDecodesOrFailsCleanly) {
    // No byte sequence makes a table read out of bounds or produce invalid UTF-8.
    for (size_t t = 0; t < vq_charset_table_count; ++t) {
        const vq_charset_table &table = vq_charset_tables[t];
        SCOPED_TRACE(table.name);
        size_t mapped = 0;
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < (table.pairs ? 256 : 1); ++b) {
                std::string in = table.pairs ? std::string{static_cast<char>(a), static_cast<char>(b)}
                                             : std::string(1, static_cast<char>(a));
                vq_error result;
                std::string out = decode_with_table(&table, in, &result);
                ASSERT_TRUE(result == VQ_ERR_NONE || result == VQ_ERR_CONVERT_INVALID) << a << " " << b;
                if (result != VQ_ERR_NONE) continue;
                mapped++;
                ASSERT_LE(out.size(), 6u);
                EXPECT_TRUE(is_utf8(out)) << a << " " << b << ": " << hex_bytes(out);
            }
        }
        EXPECT_GT(mapped, 0u);
    }
}

// ---- encodings named by the caller ------------------------------------------------------

TEST(CharsetOverride, ANamedEncodingReadsTheFileAndAnUnknownOneFailsAtOpen) {
    // "Café" and "€" in MacRoman bytes, in a file whose header says WINDOWS-1252, or
    // carries a code the table lacks.
    const json columns = {{{"name", "t"}, {"type", "character"}, {"width", 8}}};
    const json rows = {{{{"raw", "4361668E20202020"}}}, {{{"raw", "DB20202020202020"}}}, {"plain"}};
    for (int code : {62, 74, 255}) {
        SCOPED_TRACE(code);
        json d = {{"charset_code", code}, {"columns", columns}, {"rows", rows}};
        const std::vector<uint8_t> file = build(d);
        ParseSettings settings;
        settings.file_encoding = "MACROMAN";
        ParseRecord r = parse(file, settings);
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        EXPECT_EQ(r.file_encoding, "MACROMAN");
        ASSERT_EQ(r.rows.size(), 3u);
        EXPECT_EQ(r.rows[0][0].text, "Café");
        EXPECT_EQ(r.rows[1][0].text, "€");
        EXPECT_EQ(r.rows[2][0].text, "plain");

        // Without a name, an unknown code keeps its message and code.
        ParseRecord own = parse(file);
        if (code == 62) {
            ASSERT_EQ(own.result, VQ_ERR_NONE) << last_message(own);
            EXPECT_EQ(own.rows.at(0).at(0).text, "CafŽ");
        } else {
            EXPECT_EQ(own.result, VQ_ERR_CHARSET);
            EXPECT_TRUE(own.has_message_containing("Unsupported character set code: " + std::to_string(code)))
                << last_message(own);
            EXPECT_FALSE(own.metadata_seen);
        }

        // A name neither iconv nor the tables know fails before any metadata.
        settings.file_encoding = "NO-SUCH-CHARSET";
        ParseRecord unknown = parse(file, settings);
        EXPECT_EQ(unknown.result, VQ_ERR_CHARSET);
        EXPECT_TRUE(unknown.has_message_containing("NO-SUCH-CHARSET")) << last_message(unknown);
        EXPECT_FALSE(unknown.metadata_seen);
        EXPECT_EQ(unknown.closes, 1);
    }
}

TEST(CharsetOverride, InvalidBytesInATableCharsetFailLikeInvalidBytesThroughIconv) {
    // Row 2, column 2: a CP942 lead byte followed by a byte no pair has; MacThai 0xFF is
    // unmapped. The same cell in US-ASCII (through iconv) fails the same way.
    struct Case {
        int code;
        const char *raw;
    };
    for (const Case &c : {Case{137, "41817F20"}, Case{73, "41FF2020"}, Case{28, "41FF2020"}}) {
        SCOPED_TRACE(c.code);
        json d = {{"charset_code", c.code},
                  {"columns", {{{"name", "n"}}, {{"name", "s"}, {"type", "character"}, {"width", 4}}}},
                  {"rows", {{1, "ok"}, {2, {{"raw", c.raw}}}, {3, "late"}}}};
        ParseRecord r = parse(build(d));
        EXPECT_EQ(r.result, VQ_ERR_CONVERT_INVALID);
        EXPECT_TRUE(r.has_message_containing("vorliq: Error converting string (row=2, col=2) to specified encoding: A"))
            << last_message(r);
        ASSERT_GE(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][1].text, "ok");
    }
}

}  // namespace

namespace {

TEST(Utf8Files, SequencesUtf8ForbidsAreRefusedEvenWhereTheConverterPassesThem) {
    // Row 2, column 2 of a UTF-8 file. glibc's UTF-8 converter lets code points beyond
    // U+10FFFF and five-byte forms through; text marked UTF-8 must never hold them.
    struct Case {
        const char *what;
        const char *raw;
    };
    for (const Case &c : {Case{"beyond U+10FFFF", "41F4908080"}, Case{"lead byte F5", "41F5808080"},
                          Case{"five-byte form", "F888808080"}, Case{"surrogate half", "41EDA08020"},
                          Case{"overlong NUL", "41C0802020"}, Case{"stray byte", "41FF202020"}}) {
        SCOPED_TRACE(c.what);
        json d = {{"charset_code", 20},
                  {"columns", {{{"name", "n"}}, {{"name", "s"}, {"type", "character"}, {"width", 5}}}},
                  {"rows", {{1, "ok"}, {2, {{"raw", c.raw}}}, {3, "late"}}}};
        ParseRecord r = parse(build(d));
        EXPECT_EQ(r.result, VQ_ERR_CONVERT_INVALID);
        EXPECT_TRUE(r.has_message_containing("vorliq: Error converting string (row=2, col=2) to specified encoding"))
            << last_message(r);
        ASSERT_GE(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][1].text, "ok");
    }
    // The largest code point, and a four-byte character cut by the column width (dropped).
    json d = {{"charset_code", 20},
              {"columns", {{{"name", "n"}}, {{"name", "s"}, {"type", "character"}, {"width", 5}}}},
              {"rows", {{1, {{"raw", "41F48FBFBF"}}}, {2, {{"raw", "4142F09F98"}}}}}};
    ParseRecord r = parse(build(d));
    EXPECT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][1].text, "A\xF4\x8F\xBF\xBF");
    EXPECT_EQ(r.rows[1][1].text, "AB");
}

}  // namespace

namespace {

TEST(Utf8Files, NamesLabelsAndTheTableNameAreCheckedToo) {
    // A UTF-8 file whose table name, column name or label holds a code point beyond
    // U+10FFFF (patched over a marker after building) is refused before any row.
    for (const char *where : {"table", "name", "label"}) {
        SCOPED_TRACE(where);
        const std::string marker = "QZQZ";
        json column = {{"name", std::string(where) == "name" ? "aQZQZ" : "a"},
                       {"label", std::string(where) == "label" ? "lab QZQZ" : "lab"}};
        json d = {{"charset_code", 20},
                  {"table_name", std::string(where) == "table" ? "TQZQZ" : "T"},
                  {"columns", {column}},
                  {"rows", {{1}, {2}}}};
        std::vector<uint8_t> file = build(d);
        ParseRecord fine = parse(file);
        ASSERT_EQ(fine.result, VQ_ERR_NONE) << last_message(fine);
        auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
        ASSERT_NE(at, file.end());
        const uint8_t beyond[] = {0xF4, 0x90, 0x80, 0x80};
        std::copy(beyond, beyond + 4, at);
        ParseRecord r = parse(file);
        EXPECT_EQ(r.result, VQ_ERR_CONVERT_INVALID) << last_message(r);
        EXPECT_TRUE(r.rows.empty());
    }
}

}  // namespace
