// Whole synthetic files through vq_parse_sas7bdat: every layout, byte order and row
// compression, with metadata, every cell, and the page kinds each combination produces.
#include "synthetic_support.h"

namespace {

using namespace synthetic;

// Columns without a "type" are numeric. Their order is part of the expectations, because a
// generated number is the row plus the column index over 8, and a generated text ends in the
// column index. For example, w3 is column 2, so row 699 holds 699.25. Three bytes keep 12 fraction
// bits, 9 of which go to 699 and 3 to the part after the point, so 699.25 survives the cut. The
// widths add up to 32 bytes a row.
json round_trip_columns() {
    return json::array({
        {{"name", "amount"}, {"width", 8}, {"label", "Amount paid"}, {"format", "COMMA"}, {"format_width", 10},
         {"format_decimals", 2}},
        {{"name", "city"}, {"type", "character"}, {"width", 11}, {"label", "City"}, {"format", "$"},
         {"format_width", 11}},
        {{"name", "w3"}, {"width", 3}},
        {{"name", "when"}, {"width", 5}, {"format", "DATE"}, {"format_width", 9}, {"informat", "DATE"},
         {"informat_width", 9}},
        {{"name", "flag"}, {"type", "character"}, {"width", 1}},
        {{"name", "w4"}, {"width", 4}, {"label", "Four bytes"}},
    });
}

// The two strings serve three uses: they go into the builder's description, select the expected
// constants and form the test's name. Their spelling therefore matters: an endian other than
// "little" expects VQ_ENDIAN_BIG, and a compression other than "RLE" or "RDC" expects VQ_CMP_NONE.
struct RoundTripCase {
    int layout;
    const char *endian;
    const char *compression;
    bool command_mix;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Builds one file from the case, parses it once, then checks the record from the outside in: calls
// and file metadata, then the variables, then the cells.
TEST_P(RoundTrip, DeliversEveryCellAndTheMetadata) {
    const RoundTripCase &c = GetParam();
    const uint64_t rows = 700;
    json d = {{"layout", c.layout},         {"endian", c.endian},
              {"page_size", 4096},          {"compression", c.compression},
              {"compression_mix", c.command_mix},
              {"table_name", "ROUNDTRIP"},  {"file_label", "Round trip"},
              {"columns", round_trip_columns()}, {"generate", {{"rows", rows}}}};
    Report report;
    std::vector<uint8_t> file = build(d, &report);
    // 700 rows of 32 bytes are 22400 bytes, more than five pages of 4096 when uncompressed. The
    // bound is lower because compressed rows may take fewer pages. Without several pages, the
    // crossing from one to the next would go untested.
    ASSERT_GT(report.pages.size(), 3u) << "the table should span several pages";

    ParseRecord r = parse(file);
    // A failed parse ends the test here, as the later checks would only repeat the failure. The
    // empty() test is needed because back() on an empty vector is undefined.
    ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
    EXPECT_EQ(r.opens, 1);
    EXPECT_EQ(r.closes, 1);
    EXPECT_EQ(r.metadata_calls, 1);
    // A count of one metadata call does not show when it came, so the order is checked separately:
    // no cell may arrive before the metadata.
    EXPECT_FALSE(r.value_before_metadata);
    EXPECT_EQ(r.row_count, static_cast<int64_t>(rows));
    EXPECT_EQ(r.var_count, 6);
    EXPECT_EQ(r.table_name, "ROUNDTRIP");
    EXPECT_EQ(r.file_label, "Round trip");
    EXPECT_EQ(r.file_encoding, "UTF-8");
    EXPECT_EQ(r.is_64bit, c.layout == 64);
    // The conversion to std::string makes this compare characters; == on two const char pointers
    // would compare addresses.
    EXPECT_EQ(r.endianness, std::string(c.endian) == "little" ? VQ_ENDIAN_LITTLE : VQ_ENDIAN_BIG);
    const int expected_compression = std::string(c.compression) == "RLE"   ? VQ_CMP_RLE
                                     : std::string(c.compression) == "RDC" ? VQ_CMP_RDC
                                                                           : VQ_CMP_NONE;
    EXPECT_EQ(r.compression, expected_compression);
    // One update before each page of the row pass and one at the end.
    EXPECT_EQ(r.update_calls, report.pages.size() + 1);

    // Must be an ASSERT, since the loop below indexes six variables and would read past the end of
    // a shorter vector.
    ASSERT_EQ(r.variables.size(), 6u);
    const char *names[] = {"amount", "city", "w3", "when", "flag", "w4"};
    // The expected text joins name, width, a period and any decimals: COMMA with 10 and 2 gives
    // "COMMA10.2", while "$" with 11 and no decimals gives "$11.". A column described without a
    // format must deliver an empty string, not a default.
    const char *formats[] = {"COMMA10.2", "$11.", "", "DATE9.", "", ""};
    const char *labels[] = {"Amount paid", "City", "", "", "", "Four bytes"};
    const int widths[] = {8, 11, 3, 5, 1, 4};
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(r.variables[j].name, names[j]);
        EXPECT_EQ(r.variables[j].format, formats[j]);
        EXPECT_EQ(r.variables[j].label, labels[j]);
        EXPECT_EQ(r.variables[j].storage_width, static_cast<uint64_t>(widths[j]));
        // Indexes 1 and 4 are city and flag, the two character columns.
        EXPECT_EQ(r.variables[j].type, j == 1 || j == 4 ? VQ_T_STRING : VQ_T_DOUBLE);
    }
    EXPECT_EQ(r.variables[3].informat, "DATE9.");
    // Numbers are compared after the same cut to the column's width that storage makes, and texts
    // after truncation: flag, one byte wide, holds "r", or blank in rows 3, 13, 23 and so on.
    expect_generated_rows(r, round_trip_columns(), row_range(0, rows));
}

// GoogleTest accepts only letters, digits and underscores here and needs distinct names. The case
// 32, "big", "RLE", true becomes "L32_big_RLE_mix".
std::string round_trip_name(const ::testing::TestParamInfo<RoundTripCase> &info) {
    return "L" + std::to_string(info.param.layout) + "_" + info.param.endian + "_" + info.param.compression +
           (info.param.command_mix ? "_mix" : "");
}

// Two layouts, two byte orders and three compressions make the twelve cases. The command mix is on
// for two of the four cases of RLE and of RDC, chosen so that both layouts and both byte orders
// meet it under each compression.
INSTANTIATE_TEST_SUITE_P(EveryLayoutByteOrderAndCompression, RoundTrip,
                         ::testing::Values(RoundTripCase{32, "little", "none", false},
                                           RoundTripCase{32, "big", "none", false},
                                           RoundTripCase{64, "little", "none", false},
                                           RoundTripCase{64, "big", "none", false},
                                           RoundTripCase{32, "little", "RLE", false},
                                           RoundTripCase{32, "big", "RLE", true},
                                           RoundTripCase{64, "little", "RLE", true},
                                           RoundTripCase{64, "big", "RLE", false},
                                           RoundTripCase{32, "little", "RDC", true},
                                           RoundTripCase{32, "big", "RDC", false},
                                           RoundTripCase{64, "little", "RDC", false},
                                           RoundTripCase{64, "big", "RDC", true}),
                         round_trip_name);

// Layout variations that must not change what is delivered.
struct LayoutCase {
    // Used unchanged as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    // Builder keys laid over the test's base description; a key present in both takes the value
    // given here.
    json extra;
};

class LayoutVariation : public ::testing::TestWithParam<LayoutCase> {};

// The expectations are fixed at 400 rows and the six round trip columns, so a case may change how
// the file is laid out but not its "columns" or "generate".
TEST_P(LayoutVariation, DeliversTheSameRows) {
    json d = {{"layout", 32}, {"endian", "little"}, {"page_size", 4096},
              {"columns", round_trip_columns()}, {"generate", {{"rows", 400}}}};
    // Replaces whole top-level values. For small_pages, page_size goes from 4096 to 1024 and
    // layout from 32 to 64, while the other base keys stay.
    for (auto &item : GetParam().extra.items()) d[item.key()] = item.value();
    std::vector<uint8_t> file = build(d);
    ParseRecord r = parse(file);
    ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
    EXPECT_EQ(r.row_count, 400);
    ASSERT_EQ(r.variables.size(), 6u);
    // The first column's name and the last column's label are sampled, which shows that names and
    // labels still meet the right columns when texts and attributes are split over several blocks
    // and subheaders.
    EXPECT_EQ(r.variables[0].name, "amount");
    EXPECT_EQ(r.variables[5].label, "Four bytes");
    expect_generated_rows(r, round_trip_columns(), row_range(0, 400));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LayoutVariation,
    ::testing::Values(
        // No mix page: a meta page, then data pages only.
        LayoutCase{"no_mix_page", {{"mix_rows", 0}}},
        // Skipped pages between and after the row pages are passed over.
        LayoutCase{"skipped_pages", {{"skipped_pages", {1, 3}}, {"trailing_skipped_page", true}}},
        LayoutCase{"skipped_compressed", {{"compression", "RLE"}, {"skipped_pages", {1}}, {"trailing_skipped_page", true}}},
        // Texts spread over many small text blocks, names and attributes over several subheaders.
        LayoutCase{"many_text_blocks", {{"text_block_limit", 40}, {"max_entries_per_subheader", 2}}},
        LayoutCase{"many_text_blocks_64", {{"layout", 64}, {"endian", "big"}, {"text_block_limit", 40},
                                           {"max_entries_per_subheader", 1}}},
        // Subheaders spilling over several meta pages of a small page size.
        LayoutCase{"small_pages", {{"page_size", 1024}, {"layout", 64}}},
        // Uncompressed rows held in pointer entries (code 0, type 1).
        LayoutCase{"rows_in_entries", {{"row_storage", "entries"}}},
        // Header padding on a 32-bit file and the alternative magic number.
        LayoutCase{"header_pad_alt_magic", {{"header_pad", 4}, {"magic", "alt"}}},
        LayoutCase{"catalog_magic", {{"magic", "catalog"}}},
        // The other form of the 64-bit row size and column size signatures.
        LayoutCase{"size_signatures_ones_little", {{"layout", 64}, {"size_signatures_ones", true}}},
        LayoutCase{"size_signatures_ones_big", {{"layout", 64}, {"endian", "big"}, {"size_signatures_ones", true}}},
        LayoutCase{"big_header", {{"header_size", 65536}, {"page_size", 65536}}}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// With no row to trigger it, the metadata must still be delivered, exactly once and with all six
// variables. The RDC pass shows that a compression asked for in the description is not reported
// when there are no rows.
TEST(SyntheticFile, TableWithoutRowsAnnouncesAtTheEnd) {
    for (const char *compression : {"none", "RDC"}) {
        json d = {{"layout", 64}, {"compression", compression}, {"columns", round_trip_columns()}, {"rows", json::array()}};
        ParseRecord r = parse(build(d));
        EXPECT_EQ(r.result, VQ_ERR_NONE) << compression;
        EXPECT_EQ(r.metadata_calls, 1);
        EXPECT_EQ(r.row_count, 0);
        EXPECT_EQ(r.compression, VQ_CMP_NONE) << "no row was met, so no compression is announced";
        EXPECT_EQ(r.variables.size(), 6u);
        EXPECT_EQ(r.value_calls, 0u);
    }
}

// A table without columns (SAS writes one): its rows hold no bytes and are stored
// nowhere; the row size subheader's count, after the row window, is the row count, and
// no cell is delivered.
TEST(SyntheticFile, TableWithoutColumnsCountsItsRows) {
    struct Case {
        const char *name;
        json description;
        // A limit of 0 means no limit: the first case has offset 0 and limit 0 and expects all 5
        // rows.
        int32_t row_offset, row_limit;
        // The count expected after the window: offset 2 of 5 rows leaves 3, and limit 4 of 1000000
        // leaves 4.
        int64_t rows;
    };
    // An explicit empty array, as a default json would be null. It stands for an empty column
    // list, an empty row list and, repeated three times under "rows", three rows without cells.
    const json none = json::array();
    const Case cases[] = {
        {"64-bit, 5 rows", {{"layout", 64}, {"columns", none}, {"generate", {{"rows", 5}}}}, 0, 0, 5},
        {"32-bit big-endian, 3 rows",
         {{"layout", 32}, {"endian", "big"}, {"columns", none}, {"rows", {none, none, none}}}, 0, 0, 3},
        {"RDC, no rows", {{"compression", "RDC"}, {"columns", none}, {"rows", none}}, 0, 0, 0},
        {"offset 2 of 5", {{"columns", none}, {"generate", {{"rows", 5}}}}, 2, 0, 3},
        {"limit 4 of 1000000", {{"columns", none}, {"generate", {{"rows", 1000000}}}}, 0, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, so no window carries over into the next.
        ParseSettings settings;
        settings.row_offset = c.row_offset;
        settings.row_limit = c.row_limit;
        ParseRecord r = parse(build(c.description), settings);
        EXPECT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.front());
        EXPECT_EQ(r.metadata_calls, 1);
        EXPECT_EQ(r.var_count, 0);
        EXPECT_EQ(r.row_count, c.rows);
        EXPECT_TRUE(r.variables.empty());
        EXPECT_EQ(r.value_calls, 0u);
        // Rows that are declared but not found normally end in VQ_ERR_ROW_COUNT with a message.
        // Here the rows have no bytes to find, so the parse must succeed without any message.
        EXPECT_TRUE(r.messages.empty());
    }
}

}  // namespace
