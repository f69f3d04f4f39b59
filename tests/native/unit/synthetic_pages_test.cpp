// Whole synthetic files exercising the page-level paths of the decoder: the late text
// scan, row windows, deleted rows, referenced rows, cut files and the mix-page row start.
#include "synthetic_support.h"

namespace {

using namespace synthetic;

json small_columns() {
    return json::array({
        {{"name", "n8"}, {"width", 8}, {"label", "Eight"}},
        {{"name", "s"}, {"type", "character"}, {"width", 9}, {"label", "Text"}},
        {{"name", "n4"}, {"width", 4}},
    });
}

json generated(int layout, const char *endian, uint64_t rows, const char *compression = "none") {
    return {{"layout", layout}, {"endian", endian}, {"page_size", 4096}, {"compression", compression},
            {"columns", small_columns()}, {"generate", {{"rows", rows}}}};
}

std::string last_message(const ParseRecord &r) { return r.messages.empty() ? "" : r.messages.back(); }

// ---- late text scan -------------------------------------------------------------------

TEST(LateTextScan, FindsColumnNamesOnAMetaPageAfterTheRows) {
    for (const char *compression : {"none", "RLE"}) {
        for (int layout : {32, 64}) {
            json d = generated(layout, "little", 500, compression);
            d["late_text"] = true;
            Report report;
            std::vector<uint8_t> file = build(d, &report);
            ASSERT_EQ(report.pages.back().entries.front().what, "column text");
            ParseRecord r = parse(file);
            ASSERT_EQ(r.result, VQ_ERR_NONE) << compression << layout << last_message(r);
            ASSERT_EQ(r.variables.size(), 3u);
            EXPECT_EQ(r.variables[0].name, "n8");
            EXPECT_EQ(r.variables[1].name, "s");
            EXPECT_EQ(r.variables[2].name, "n4");
            EXPECT_EQ(r.variables[1].label, "Text");
            expect_generated_rows(r, small_columns(), row_range(0, 500));
        }
    }
}

TEST(LateTextScan, ALocatorBeyondAllBlocksAfterTheScanIsAnInvalidFile) {
    json d = generated(64, "big", 50);
    d["late_text"] = true;
    // The name of column 0 sends the decoder to the late scan; its label then names a
    // block that exists nowhere.
    d["locator_overrides"] = {{{"column", 0}, {"field", "label"}, {"block", 40}, {"offset", 12}, {"length", 4}}};
    ParseRecord r = parse(build(d));
    EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE);
    EXPECT_EQ(r.value_calls, 0u);
    EXPECT_EQ(r.closes, 1);
}

TEST(LateTextScan, ALocatorBeyondAllBlocksWithoutLateTextIsAnInvalidFile) {
    json d = generated(32, "little", 50);
    d["locator_overrides"] = {{{"column", 2}, {"field", "format"}, {"block", 3}, {"offset", 12}, {"length", 4}}};
    ParseRecord r = parse(build(d));
    EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE);
}

// The end entry (code 1, free space) of compressed page `page` becomes a column text
// subheader holding `block` (the bytes after the signature, remainder field first);
// with an empty `block`, the first entry "column text" of that page is turned into an
// ignored entry instead. Returns the patched file.
std::vector<uint8_t> move_text(std::vector<uint8_t> file, const Report &report, size_t page,
                               const std::vector<uint8_t> &block, int layout) {
    const bool wide = layout == 64;
    const uint64_t signature = wide ? 8 : 4;
    const uint64_t header = wide ? 40 : 24, pointer = wide ? 24 : 12;
    const sas7bdat_build::PageInfo &info = report.pages.at(page);
    for (size_t i = 0; i < info.entries.size(); ++i) {
        const EntryInfo &entry = info.entries[i];
        uint64_t at = info.file_offset + header + i * pointer;
        if (block.empty() && entry.what == "column text") {
            file.at(at + (wide ? 16 : 8)) = 1;
            return file;
        }
        if (!block.empty() && entry.what == "end") {
            uint64_t length = signature + block.size();
            EXPECT_LE(length, entry.length);
            uint64_t start = info.file_offset + entry.offset;
            for (uint64_t k = 0; k < signature; ++k) file.at(start + k) = k < 4 || wide ? 0xFF : 0;
            file.at(start) = 0xFD;
            std::copy(block.begin(), block.end(), file.begin() + static_cast<std::ptrdiff_t>(start + signature));
            for (int k = 0; k < (wide ? 8 : 4); ++k) {
                file.at(at + static_cast<uint64_t>(k)) = static_cast<uint8_t>(entry.offset >> (8 * k));
                file.at(at + (wide ? 8 : 4) + static_cast<uint64_t>(k)) = static_cast<uint8_t>(length >> (8 * k));
            }
            file.at(at + (wide ? 16 : 8)) = 0;
            file.at(at + (wide ? 17 : 9)) = 1;
            return file;
        }
    }
    ADD_FAILURE() << "no entry to patch on page " << page;
    return file;
}

// The three small columns and twenty numeric ones, whose rows hardly compress, so that
// the free space left at the end of compressed pages varies from page to page.
json wide_columns() {
    json columns = small_columns();
    for (int i = 0; i < 20; ++i) columns.push_back({{"name", "x" + std::to_string(i)}, {"width", 8}});
    return columns;
}

// The page between the first and the last two whose end entry leaves the most room.
size_t roomiest_middle_page(const Report &report) {
    size_t best = 0;
    uint64_t room = 0;
    for (size_t p = 2; p + 2 < report.pages.size(); ++p) {
        for (const EntryInfo &entry : report.pages[p].entries) {
            if (entry.what == "end" && entry.length > room) {
                room = entry.length;
                best = p;
            }
        }
    }
    return best;
}

// The column text block of the last page (the late text), as stored after its signature.
std::vector<uint8_t> late_block(const std::vector<uint8_t> &file, const Report &report, int layout) {
    const uint64_t signature = layout == 64 ? 8 : 4;
    const sas7bdat_build::PageInfo &info = report.pages.back();
    const EntryInfo &entry = info.entries.front();
    auto start = file.begin() + static_cast<std::ptrdiff_t>(info.file_offset + entry.offset + signature);
    return std::vector<uint8_t>(start, start + static_cast<std::ptrdiff_t>(entry.length - signature));
}

TEST(LateTextScan, ReadsEachRowPageOnceAndKeepsTheBlockOrder) {
    // With a small block limit the long names go one per block on the late page, which
    // checks that the blocks keep their numbering in file order.
    json columns = small_columns();
    const char *names[] = {"first_number_col", "the_text_column_", "last_number_col_"};
    for (size_t j = 0; j < 3; ++j) columns[j]["name"] = names[j];
    for (const char *compression : {"RLE", "RDC"}) {
        for (int layout : {32, 64}) {
            for (int block_limit : {32000, 32}) {
                json d = generated(layout, layout == 64 ? "big" : "little", 3000, compression);
                d["columns"] = columns;
                d["late_text"] = true;
                d["text_block_limit"] = block_limit;
                Report report;
                std::vector<uint8_t> file = build(d, &report);
                ASSERT_GT(report.pages.size(), 10u);
                size_t late_blocks = report.pages.back().entries.size() - 1;  // less the end entry
                EXPECT_EQ(late_blocks, block_limit < 100 ? 3u : 1u);
                ParseRecord r = parse(file);
                ASSERT_EQ(r.result, VQ_ERR_NONE) << compression << layout << last_message(r);
                ASSERT_EQ(r.variables.size(), 3u);
                for (size_t j = 0; j < 3; ++j) EXPECT_EQ(r.variables[j].name, names[j]);
                expect_generated_rows(r, columns, row_range(0, 3000));
                // The header, the row pass, and a few pages read twice: the text pass's
                // first pages, the late page and the last row page before it.
                EXPECT_LE(r.bytes_read, file.size() + 4 * 4096) << compression << layout << block_limit;
            }
        }
    }
}

TEST(LateTextScan, TextOnlyAmongTheRowsIsFoundThereInFileOrder) {
    // The names' block moved from the last page to a row page in the middle: the walk
    // back from the end finds nothing, so the row pages in between are read for text.
    for (int layout : {32, 64}) {
        json d = generated(layout, "little", 1000, "RLE");
        d["columns"] = wide_columns();
        d["late_text"] = true;
        Report report;
        std::vector<uint8_t> file = build(d, &report);
        std::vector<uint8_t> block = late_block(file, report, layout);
        file = move_text(file, report, report.pages.size() - 1, {}, layout);
        file = move_text(file, report, roomiest_middle_page(report), block, layout);
        ParseRecord r = parse(file);
        ASSERT_EQ(r.result, VQ_ERR_NONE) << layout << last_message(r);
        ASSERT_EQ(r.variables.size(), 23u);
        EXPECT_EQ(r.variables[0].name, "n8");
        EXPECT_EQ(r.variables[2].name, "n4");
        EXPECT_EQ(r.variables[22].name, "x19");
        expect_generated_rows(r, wide_columns(), row_range(0, 1000));
    }
}

TEST(LateTextScan, TextAmongTheRowsAfterTheNamesCameFromTheEndIsAnInvalidFile) {
    // Read in file order, the extra block on a row page would come before the last
    // page's block and so change what the names' locators point at; the names were
    // taken from the last page before the row pass reached it, so the file is refused.
    json d = generated(64, "little", 1000, "RLE");
    d["columns"] = wide_columns();
    d["late_text"] = true;
    Report report;
    std::vector<uint8_t> file = build(d, &report);
    std::vector<uint8_t> block = late_block(file, report, 64);
    file = move_text(file, report, roomiest_middle_page(report), block, 64);
    ParseRecord r = parse(file);
    EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE);
    ASSERT_GE(r.messages.size(), 2u);
    EXPECT_NE(r.messages[r.messages.size() - 2].find("Column text on page"), std::string::npos)
        << r.messages[r.messages.size() - 2];
    EXPECT_NE(last_message(r).find("Error parsing page"), std::string::npos);
}

// ---- row windows ----------------------------------------------------------------------------

struct WindowCase {
    int32_t offset;
    int32_t limit;
    uint64_t first;
    uint64_t end;
};

TEST(RowWindow, DeliversExactlyTheRowsOfTheWindow) {
    const WindowCase cases[] = {
        {0, 0, 0, 300},   {0, 5, 0, 5},       {3, 0, 3, 300},   {250, 100, 250, 300}, {299, 0, 299, 300},
        {300, 0, 300, 300}, {400, 7, 300, 300}, {0, 1000, 0, 300}, {100, 1, 100, 101},
    };
    for (const char *compression : {"none", "RDC"}) {
        std::vector<uint8_t> file = build(generated(32, "big", 300, compression));
        for (const WindowCase &c : cases) {
            ParseSettings settings;
            settings.row_offset = c.offset;
            settings.row_limit = c.limit;
            ParseRecord r = parse(file, settings);
            SCOPED_TRACE(std::string(compression) + " offset " + std::to_string(c.offset) + " limit " +
                         std::to_string(c.limit));
            ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
            EXPECT_EQ(r.row_count, static_cast<int64_t>(c.end - c.first));
            expect_generated_rows(r, small_columns(), row_range(c.first, c.end));
        }
    }
}

TEST(RowWindow, AFullWindowStopsReadingPages) {
    Report report;
    std::vector<uint8_t> file = build(generated(64, "little", 2000), &report);
    ASSERT_GT(report.pages.size(), 5u);
    ASSERT_GT(report.pages[0].rows, 5u) << "the first rows sit on the mix page";
    ParseSettings settings;
    settings.row_limit = 5;
    ParseRecord r = parse(file, settings);
    ASSERT_EQ(r.result, VQ_ERR_NONE);
    EXPECT_EQ(r.rows.size(), 5u);
    for (size_t p = 1; p < report.pages.size(); ++p) {
        EXPECT_EQ(r.reads_at.count(static_cast<int64_t>(page_offset(report, p))), 0u) << "page " << p << " was read";
    }
}

// ---- deleted rows ---------------------------------------------------------------------------

struct DeletedCase {
    const char *name;
    json extra;
};

TEST(DeletedRows, AreNeverDeliveredNorCountedByTheWindow) {
    const std::vector<uint64_t> deleted = {0, 2, 5, 180, 181, 299};
    const DeletedCase cases[] = {
        {"bitmap", {{"deleted", {{"rows", deleted}, {"style", "bitmap"}}}}},
        {"bitmap_gap_big_endian_64", {{"layout", 64}, {"endian", "big"},
                                      {"deleted", {{"rows", deleted}, {"style", "bitmap"}, {"bitmap_gap", 6}}}}},
        {"bitmap_data_pages_only", {{"mix_rows", 0}, {"deleted", {{"rows", deleted}, {"style", "bitmap"}}}}},
        {"code5_rle", {{"compression", "RLE"}, {"deleted", {{"rows", deleted}, {"style", "code5"}}}}},
        {"code5_rdc_64", {{"layout", 64}, {"compression", "RDC"}, {"deleted", {{"rows", deleted}, {"style", "code5"}}}}},
        {"code5_uncompressed", {{"deleted", {{"rows", deleted}, {"style", "code5"}}}}},
    };
    for (const DeletedCase &c : cases) {
        SCOPED_TRACE(c.name);
        json d = generated(32, "little", 300);
        for (auto &item : c.extra.items()) d[item.key()] = item.value();
        std::vector<uint8_t> file = build(d);

        ParseRecord all = parse(file);
        ASSERT_EQ(all.result, VQ_ERR_NONE) << last_message(all);
        EXPECT_EQ(all.row_count, 300 - static_cast<int64_t>(deleted.size()));
        expect_generated_rows(all, small_columns(), row_range(0, 300, deleted));

        ParseSettings window;
        window.row_offset = 3;  // rows 1, 3, 4 remain before the window starts at row 6
        window.row_limit = 200;
        ParseRecord part = parse(file, window);
        ASSERT_EQ(part.result, VQ_ERR_NONE) << last_message(part);
        std::vector<uint64_t> expected = row_range(0, 300, deleted);
        expected = std::vector<uint64_t>(expected.begin() + 3, expected.begin() + 203);
        EXPECT_EQ(part.row_count, 200);
        expect_generated_rows(part, small_columns(), expected);
    }
}

TEST(DeletedRows, MoreDeletedRowsThanDeclaredAreAnInvalidFile) {
    for (const char *style : {"bitmap", "code5"}) {
        json d = generated(64, "little", 40, std::string(style) == "code5" ? "RLE" : "none");
        d["deleted"] = {{"rows", {3, 4}}, {"style", style}};
        Report report;
        std::vector<uint8_t> file = build(d, &report);
        // Declare one deleted row fewer in the row size subheader.
        const EntryInfo &row_size = report.pages[0].entries[0];
        ASSERT_EQ(row_size.what, "row size");
        file[page_offset(report, 0) + row_size.offset + 7 * 8] = 1;  // little-endian 64-bit count
        ParseRecord r = parse(file);
        EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE) << style;
        EXPECT_TRUE(r.has_message_containing("vorliq: Error parsing page 0")) << style;
    }
}

// ---- referenced rows (code 3) ---------------------------------------------------------------

TEST(ReferencedRows, AreDeliveredInPlaceAndTheirPageIsReadOnce) {
    struct Case {
        const char *name;
        json extra;
        std::vector<uint64_t> referenced;
    };
    const Case cases[] = {
        {"first_rows_of_mix_page", {}, {0, 1, 2}},
        {"rle_rows", {{"compression", "RLE"}, {"layout", 64}}, {3, 4, 5}},
        {"rdc_rows_big_endian", {{"compression", "RDC"}, {"endian", "big"}}, {10, 11, 12, 13}},
        {"uncompressed_entries", {{"row_storage", "entries"}}, {7, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json d = generated(32, "little", 300);
        for (auto &item : c.extra.items()) d[item.key()] = item.value();
        d["references"] = {{"rows", c.referenced}};
        Report report;
        std::vector<uint8_t> file = build(d, &report);
        size_t side = 0;
        for (size_t p = 0; p < report.pages.size(); ++p) {
            if (!report.pages[p].entries.empty() && report.pages[p].entries[0].what == "referenced row") side = p;
        }
        ASSERT_NE(side, 0u);
        ParseRecord r = parse(file);
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        expect_generated_rows(r, small_columns(), row_range(0, 300));
        // Once by the row pass, once into the side buffer for all the references.
        EXPECT_EQ(r.reads_at[static_cast<int64_t>(page_offset(report, side))], 2);
    }
}

TEST(ReferencedRows, OnTheirOwnPageAreReadAgainIntoTheSideBufferOnce) {
    for (const char *compression : {"none", "RLE"}) {
        SCOPED_TRACE(compression);
        json d = generated(64, "big", 300, compression);
        d["row_storage"] = "entries";
        d["references"] = {{"rows", {250, 251, 252}}, {"same_page", true}};
        Report report;
        std::vector<uint8_t> file = build(d, &report);
        size_t page = 0;
        for (size_t p = 0; p < report.pages.size(); ++p) {
            for (const EntryInfo &e : report.pages[p].entries) {
                if (e.what == "reference") page = p;
            }
        }
        ASSERT_GT(page, 0u);
        ParseRecord r = parse(file);
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        expect_generated_rows(r, small_columns(), row_range(0, 300));
        EXPECT_EQ(r.reads_at[static_cast<int64_t>(page_offset(report, page))], 2);
    }
}

// A reference to something that holds no row is a damaged file. The parse says what the
// reference names first, then which page it was on.
TEST(ReferencedRows, BadTargetsEndTheParse) {
    struct Case {
        const char *name;
        json references;
        vq_error expected;
        const char *first_message;
    };
    // Pages of the file: 0 mix page, 1 side page, 2.. data pages.
    const Case cases[] = {
        {"page_zero", {{"rows", {0}}, {"page", 0}}, VQ_ERR_INVALID_FILE,
         "vorliq: A row reference names page number 0 (counting from 1), but the file has "},
        {"page_past_the_end", {{"rows", {0}}, {"page", 99}}, VQ_ERR_INVALID_FILE,
         "vorliq: A row reference names page number 99 (counting from 1), but the file has "},
        {"data_page", {{"rows", {0}}, {"page", 3}}, VQ_ERR_INVALID_FILE,
         "vorliq: A row reference names page 2, which is a data page and holds no entries"},
        {"entry_past_the_table", {{"rows", {0}}, {"entry_shift", 5}}, VQ_ERR_INVALID_FILE,
         "vorliq: A row reference names entry 6 of page 1, which has 2 entries"},
        {"the_mix_page_itself_holds_no_row_entry", {{"rows", {0}}, {"page", 1}}, VQ_ERR_COMPRESSION,
         "vorliq: A row reference names entry 1 of page 0, whose compression code 0 holds no row"},
        // Entry number 0 is written as length 0: an empty entry, passed over, so a row is missing.
        {"entry_zero_is_an_empty_entry", {{"rows", {0}}, {"entry_shift", -1}}, VQ_ERR_ROW_COUNT,
         "vorliq: Expected 300 rows in file, found 299"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json d = generated(32, "little", 300);
        d["references"] = c.references;
        Report report;
        std::vector<uint8_t> file = build(d, &report);
        ASSERT_EQ(report.pages[2].type, 0x0100);
        ParseRecord r = parse(file);
        EXPECT_EQ(r.result, c.expected) << last_message(r);
        ASSERT_FALSE(r.messages.empty());
        EXPECT_EQ(r.messages.front().rfind(c.first_message, 0), 0u) << r.messages.front();
        if (c.expected != VQ_ERR_ROW_COUNT) {
            ASSERT_EQ(r.messages.size(), 2u) << last_message(r);
            EXPECT_EQ(r.messages[1].rfind("vorliq: Error parsing page 0, bytes ", 0), 0u) << r.messages[1];
        }
        EXPECT_EQ(r.closes, 1);
    }
}

// ---- cut files --------------------------------------------------------------------------------

// The message of a file shorter than its header declares: the declared and the present
// sizes, and the bytes the failing read needed (when it was a read of one page).
std::string truncation_message(const Report &report, uint64_t holds, int64_t page_needed = -1) {
    const uint64_t pages = report.pages.size();
    std::string m = "vorliq: File is truncated: it declares " + std::to_string(pages) + " pages of " +
                    std::to_string(report.page_size) + " bytes after a header of " +
                    std::to_string(report.header_size) + " bytes (" +
                    std::to_string(report.header_size + pages * report.page_size) + " bytes) but holds " +
                    std::to_string(holds) + " bytes (" +
                    std::to_string((holds - report.header_size) / report.page_size) + " whole pages)";
    if (page_needed >= 0) {
        const uint64_t first = page_offset(report, static_cast<size_t>(page_needed));
        m += "; a read needed bytes " + std::to_string(first) + "-" + std::to_string(first + report.page_size - 1);
    }
    return m;
}

// A cut file says so, once, with the sizes, and adds no system error text.
void expect_only_truncation(const ParseRecord &r, const std::string &message) {
    ASSERT_EQ(r.messages.size(), 1u) << last_message(r);
    EXPECT_EQ(r.messages[0], message);
}

TEST(CutFile, InsideTheLastDataPageFailsWhenTheWindowReachesIt) {
    Report report;
    std::vector<uint8_t> whole = build(generated(32, "little", 600), &report);
    const size_t last = report.pages.size() - 1;
    ASSERT_EQ(report.pages[last].type, 0x0100);
    uint64_t before_last = 0;
    for (size_t p = 0; p < last; ++p) before_last += report.pages[p].rows;

    std::vector<uint8_t> cut(whole.begin(), whole.begin() + page_offset(report, last) + 1000);
    ParseRecord r = parse(cut);
    EXPECT_EQ(r.result, VQ_ERR_READ_FILE);
    EXPECT_EQ(r.rows.size(), before_last) << "rows before the cut page stay delivered";
    expect_only_truncation(r, truncation_message(report, cut.size(), static_cast<int64_t>(last)));

    ParseSettings window;
    window.row_limit = static_cast<int32_t>(before_last);
    ParseRecord full = parse(cut, window);
    EXPECT_EQ(full.result, VQ_ERR_NONE) << last_message(full);
    EXPECT_EQ(full.rows.size(), before_last);

    // Too short to hold the page type: refused before any row.
    std::vector<uint8_t> stub(whole.begin(), whole.begin() + page_offset(report, last) + 10);
    ParseRecord s = parse(stub);
    EXPECT_EQ(s.result, VQ_ERR_READ_FILE);
    EXPECT_EQ(s.value_calls, 0u);
    expect_only_truncation(s, truncation_message(report, stub.size()));
}

TEST(CutFile, InsideALastMetaPageIsRefusedAtTheStart) {
    Report report;
    std::vector<uint8_t> whole = build(generated(64, "big", 600, "RLE"), &report);
    const size_t last = report.pages.size() - 1;
    ASSERT_EQ(report.pages[last].type, 0x0000);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + page_offset(report, last) + 2000);
    ParseRecord r = parse(cut);
    EXPECT_EQ(r.result, VQ_ERR_READ_FILE);
    EXPECT_EQ(r.value_calls, 0u);
    EXPECT_FALSE(r.metadata_seen);
    expect_only_truncation(r, truncation_message(report, cut.size()));
}

// The header still counts the missing pages: the file is refused as unreadable, never
// reported as holding fewer rows than declared.
TEST(CutFile, AtAPageBoundaryIsAReadErrorWithoutARowCountMessage) {
    for (const char *compression : {"none", "RDC"}) {
        Report report;
        std::vector<uint8_t> whole = build(generated(32, "big", 900, compression), &report);
        const size_t last = report.pages.size() - 1;
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + page_offset(report, last));
        ParseRecord r = parse(cut);
        EXPECT_EQ(r.result, VQ_ERR_READ_FILE) << compression;
        EXPECT_LT(r.rows.size(), 900u);
        expect_only_truncation(r, truncation_message(report, cut.size()));
    }
}

TEST(CutFile, ARowCountAboveTheRowsHeldIsReported) {
    // Rows on a data page, whose block count is exact (a mix page announces its capacity).
    json d = generated(32, "little", 30);
    d["mix_rows"] = 0;
    Report report;
    std::vector<uint8_t> file = build(d, &report);
    const EntryInfo &row_size = report.pages[0].entries[0];
    file[page_offset(report, 0) + row_size.offset + 24] = 31;  // total rows, little-endian 32-bit
    ParseRecord r = parse(file);
    EXPECT_EQ(r.result, VQ_ERR_ROW_COUNT);
    EXPECT_TRUE(r.has_message_containing("vorliq: Expected 31 rows in file, found 30")) << last_message(r);
}

// ---- mix page row start -----------------------------------------------------------------------

TEST(MixPage, RowsStartFourBytesLaterOnlyWhenTheGapRuleSaysSo) {
    struct Case {
        const char *name;
        const char *gap;
        const char *release;
    };
    const Case cases[] = {
        {"zero_gap", "00000000", "9.0000M0"},
        {"blank_gap", "20202020", "9.0000M0"},
        {"other_bytes_regular_release", "01020304", "9.0401M6"},
        {"no_gap_irregular_release", "none", "9.0000M0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 0.1 has no zero byte in its low half, so rows at the table end are told apart.
        json d = {{"layout", 32}, {"endian", "little"}, {"page_size", 4096}, {"release", c.release},
                  {"mix_gap", c.gap}, {"columns", small_columns()},
                  {"rows", {{0.1, "first", 1}, {0.2, "second", 2}, {0.3, "third", 3}}}};
        Report report;
        std::vector<uint8_t> file = build(d, &report);
        const uint64_t table_end = 24 + 12 * report.pages[0].entries.size();
        ASSERT_EQ(table_end % 8, 4u);
        ASSERT_EQ(report.pages[0].rows_offset, std::string(c.gap) == "none" ? table_end : table_end + 4);
        ParseRecord r = parse(file);
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        ASSERT_EQ(r.rows.size(), 3u);
        EXPECT_EQ(r.rows[0][0].number, 0.1);
        EXPECT_EQ(r.rows[1][1].text, "second");
        EXPECT_EQ(r.rows[2][2].number, 3.0);
    }
}

}  // namespace

namespace {

using namespace synthetic;

TEST(ValueHandler, ANonZeroAnswerAbortsQuietlyAndClosesOnce) {
    for (const char *compression : {"none", "RLE"}) {
        std::vector<uint8_t> file = build(generated(64, "little", 200, compression));
        ParseSettings settings;
        settings.max_value_calls = 7;  // the seventh call answers VQ_CB_ABORT
        ParseRecord r = parse(file, settings);
        EXPECT_EQ(r.result, VQ_ERR_ABORTED) << compression;
        EXPECT_EQ(r.value_calls, 7u);
        EXPECT_TRUE(r.messages.empty()) << r.messages.front();
        EXPECT_EQ(r.closes, 1);
    }
}

TEST(ValueHandler, WithoutOneRowsAreCountedButNotDecoded) {
    json d = generated(32, "big", 300, "RDC");
    ParseSettings settings;
    settings.value_handler = false;
    ParseRecord r = parse(build(d), settings);
    EXPECT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
    EXPECT_EQ(r.row_count, 300);
    EXPECT_EQ(r.variables.size(), 3u);
    EXPECT_EQ(r.value_calls, 0u);
}

}  // namespace

namespace {

using namespace synthetic;

TEST(SkippedVariables, GetNoValuesAndShiftTheIndicesAfterThem) {
    for (const char *compression : {"none", "RDC"}) {
        SCOPED_TRACE(compression);
        std::vector<uint8_t> file = build(generated(32, "little", 250, compression));
        ParseSettings settings;
        settings.skip_columns = {1};
        ParseRecord r = parse(file, settings);
        ASSERT_EQ(r.result, VQ_ERR_NONE) << last_message(r);
        ASSERT_EQ(r.variables.size(), 3u);
        EXPECT_EQ(r.variables[0].index_after_skipping, 0);
        EXPECT_EQ(r.variables[2].index_after_skipping, 1);
        EXPECT_EQ(r.value_calls, 250u * 2);
        ASSERT_EQ(r.rows.size(), 250u);
        for (uint64_t i = 0; i < 250; ++i) {
            EXPECT_FALSE(r.rows[i][1].present);
            expect_generated_cell(r.rows[i][0], i, 0, true, 8);
            expect_generated_cell(r.rows[i][2], i, 2, true, 4);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
