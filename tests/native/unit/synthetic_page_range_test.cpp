// Row windows and page ranges reached by tallying the pages before them from their
// headers: on every layout and compression they deliver what reading everything and
// slicing delivers, and the pages passed over are read only in small pieces.
#include "synthetic_support.h"

#include <algorithm>
#include <set>

namespace {

using namespace synthetic;
using sas7bdat_build::RecordedCell;

json small_columns() {
    return json::array({
        {{"name", "n8"}, {"width", 8}},
        {{"name", "s"}, {"type", "character"}, {"width", 9}},
        {{"name", "n4"}, {"width", 4}},
    });
}

constexpr uint64_t kRows = 2000;

struct Layout {
    const char *name;
    json extra;  // keys set over the generated description
};

// Every way rows are laid out: rows on mix and data pages, in pointer entries (plain,
// RLE, RDC), deleted by bitmap or code 5, referenced through code 3 (to a side page or
// to their own page), skipped pages, column text after the rows; both layouts and byte
// orders across them.
std::vector<Layout> layouts() {
    const std::vector<int> deleted = {1, 2, 150, 151, 152, 700, 1100, 1999};
    return {
        {"64_little_mix_page_rows", {{"layout", 64}, {"endian", "little"}}},
        {"32_big_no_mix_rows", {{"layout", 32}, {"endian", "big"}, {"mix_rows", 0}}},
        {"32_little_five_mix_rows", {{"layout", 32}, {"endian", "little"}, {"mix_rows", 5}}},
        {"64_big_rows_in_entries", {{"layout", 64}, {"endian", "big"}, {"row_storage", "entries"}}},
        {"32_little_rle", {{"layout", 32}, {"endian", "little"}, {"compression", "RLE"}}},
        {"64_big_rdc", {{"layout", 64}, {"endian", "big"}, {"compression", "RDC"}}},
        {"64_little_rle_mixed_commands",
         {{"layout", 64}, {"endian", "little"}, {"compression", "RLE"}, {"compression_mix", true}}},
        {"32_big_deleted_bitmap",
         {{"layout", 32}, {"endian", "big"}, {"deleted", {{"rows", deleted}, {"style", "bitmap"}}}}},
        {"64_little_deleted_bitmap_gap",
         {{"layout", 64}, {"deleted", {{"rows", deleted}, {"style", "bitmap"}, {"bitmap_gap", 3}}}}},
        {"64_little_deleted_code5_rle",
         {{"layout", 64}, {"compression", "RLE"}, {"deleted", {{"rows", deleted}, {"style", "code5"}}}}},
        {"32_big_deleted_code5_plain",
         {{"layout", 32}, {"endian", "big"}, {"deleted", {{"rows", deleted}, {"style", "code5"}}}}},
        {"32_little_references_on_pages", {{"layout", 32}, {"references", {{"rows", {0, 1, 2}}}}}},
        {"64_big_references_rdc",
         {{"layout", 64}, {"endian", "big"}, {"compression", "RDC"}, {"references", {{"rows", {40, 41, 900}}}}}},
        {"64_little_references_same_page_rle",
         {{"layout", 64},
          {"compression", "RLE"},
          {"row_storage", "entries"},
          {"references", {{"rows", {250, 251, 1500}}, {"same_page", true}}}}},
        {"32_little_references_same_page_plain",
         {{"layout", 32}, {"row_storage", "entries"}, {"references", {{"rows", {3, 800}}, {"same_page", true}}}}},
        {"64_little_skipped_pages", {{"layout", 64}, {"skipped_pages", {2, 4, 6}}, {"trailing_skipped_page", true}}},
        {"32_big_rle_skipped_pages",
         {{"layout", 32}, {"endian", "big"}, {"compression", "RLE"}, {"skipped_pages", {3, 5}},
          {"trailing_skipped_page", true}}},
        {"64_little_late_text", {{"layout", 64}, {"late_text", true}}},
        {"32_big_late_text_rle", {{"layout", 32}, {"endian", "big"}, {"late_text", true}, {"compression", "RLE"}}},
    };
}

json describe(const Layout &layout) {
    json d = {{"page_size", 4096}, {"columns", small_columns()}, {"generate", {{"rows", kRows}}}};
    for (auto &item : layout.extra.items()) d[item.key()] = item.value();
    return d;
}

// What the builder's report says each page holds for the row pass.
struct PageRows {
    uint64_t live = 0;
    uint64_t stored = 0;       // deleted ones included
    bool row_only = false;     // rows only: no subheader, no rows stored for references
    uint64_t tally_bound = 0;  // bytes a tally of the page reads at most
};

std::vector<PageRows> page_rows(const json &d, const Report &report) {
    std::set<uint64_t> deleted;
    if (d.contains("deleted")) {
        for (const auto &i : d["deleted"]["rows"]) deleted.insert(i.get<uint64_t>());
    }
    const bool is64 = d.value("layout", 64) == 64;
    const uint64_t header = is64 ? 40 : 24;
    const uint64_t pointer = is64 ? 24 : 12;
    const uint64_t signature = is64 ? 8 : 4;
    std::vector<PageRows> pages;
    uint64_t next = 0;  // stored row index
    for (const auto &page : report.pages) {
        PageRows rows;
        rows.stored = page.rows;
        bool other = false;
        uint64_t signatures = 0;
        for (const EntryInfo &e : page.entries) {
            if (e.what == "row" || e.what == "deleted row" || e.what == "reference") {
                rows.stored++;
                if (e.compression == 0) signatures++;
            } else if (e.what != "end") {
                other = true;
            }
        }
        for (uint64_t i = next; i < next + rows.stored; ++i) rows.live += deleted.count(i) ? 0 : 1;
        next += rows.stored;
        rows.row_only = rows.stored > 0 && !other;
        rows.tally_bound = header + page.entries.size() * pointer + signatures * signature + 4 +
                           ((page.type & 0x80) ? (page.rows + 7) / 8 : 0);
        pages.push_back(rows);
    }
    return pages;
}

void expect_same_cells(const std::vector<RecordedCell> &got, const std::vector<RecordedCell> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t j = 0; j < got.size(); ++j) {
        EXPECT_EQ(got[j].present, want[j].present) << "column " << j;
        EXPECT_EQ(got[j].text, want[j].text) << "column " << j;
        EXPECT_EQ(got[j].tag, want[j].tag) << "column " << j;
        EXPECT_EQ(got[j].system_missing, want[j].system_missing) << "column " << j;
        if (!std::isnan(want[j].number)) {
            EXPECT_EQ(got[j].number, want[j].number) << "column " << j;
        }
    }
}

// `part` holds rows [first, first + count) of `all`.
void expect_slice(const ParseRecord &part, const ParseRecord &all, uint64_t first, uint64_t count) {
    ASSERT_EQ(part.result, VQ_ERR_NONE) << (part.messages.empty() ? "" : part.messages.back());
    ASSERT_EQ(part.row_count, static_cast<int64_t>(count));
    ASSERT_EQ(part.rows.size(), count);
    for (uint64_t k = 0; k < count; ++k) {
        SCOPED_TRACE("row " + std::to_string(first + k));
        expect_same_cells(part.rows[k], all.rows[first + k]);
        if (::testing::Test::HasFailure()) return;
    }
}

// Row skips worth trying: the start, inside the first row page, every page boundary
// and the rows around it, the last row and past the end.
std::vector<uint64_t> interesting_skips(const std::vector<PageRows> &pages, uint64_t live) {
    std::set<uint64_t> skips = {0, 1, 2, live - 1, live, live + 7};
    uint64_t before = 0;
    for (const PageRows &page : pages) {
        if (page.live > 0 && before == 0) skips.insert(page.live / 2);
        before += page.live;
        skips.insert(before);
        if (before > 0) skips.insert(before - 1);
        skips.insert(before + 1);
    }
    return std::vector<uint64_t>(skips.begin(), skips.end());
}

TEST(PageTally, RowWindowsEqualReadingEverythingAndSlicing) {
    for (const Layout &layout : layouts()) {
        SCOPED_TRACE(layout.name);
        const json d = describe(layout);
        Report report;
        const std::vector<uint8_t> file = build(d, &report);
        const std::vector<PageRows> pages = page_rows(d, report);
        const ParseRecord all = parse(file);
        ASSERT_EQ(all.result, VQ_ERR_NONE) << (all.messages.empty() ? "" : all.messages.back());
        const uint64_t live = all.rows.size();
        uint64_t counted = 0;
        for (const PageRows &page : pages) counted += page.live;
        ASSERT_EQ(counted, live) << "the report's rows per page";

        // What reading the metadata and the first row costs on each page.
        ParseSettings first_row;
        first_row.row_limit = 1;
        const ParseRecord baseline = parse(file, first_row);
        ASSERT_EQ(baseline.result, VQ_ERR_NONE);

        for (uint64_t skip : interesting_skips(pages, live)) {
            for (uint64_t limit : {0, 1, 300}) {
                SCOPED_TRACE("skip " + std::to_string(skip) + " limit " + std::to_string(limit));
                ParseSettings settings;
                settings.row_offset = static_cast<int32_t>(skip);
                settings.row_limit = static_cast<int32_t>(limit);
                const ParseRecord part = parse(file, settings);
                const uint64_t first = std::min(skip, live);
                const uint64_t count = limit == 0 ? live - first : std::min<uint64_t>(limit, live - first);
                expect_slice(part, all, first, count);
                if (::testing::Test::HasFailure()) return;
                // The row pages wholly before the window cost at most their tally beyond
                // what the metadata costs.
                uint64_t before = 0;
                for (size_t p = 0; p < pages.size(); ++p) {
                    before += pages[p].live;
                    if (before > skip || skip >= live || !pages[p].row_only) continue;
                    const int64_t begin = static_cast<int64_t>(page_offset(report, p));
                    const int64_t end = begin + static_cast<int64_t>(report.page_size);
                    EXPECT_LE(part.bytes_read_within(begin, end),
                              baseline.bytes_read_within(begin, end) + pages[p].tally_bound)
                        << "page " << p << " was read beyond its header, pointer table and bitmap";
                }
            }
        }
    }
}

TEST(PageTally, SkippingToTheLastPageReadsLittleOfTheOthers) {
    for (const char *compression : {"none", "RLE", "RDC"}) {
        SCOPED_TRACE(compression);
        json d = {{"layout", 64}, {"page_size", 65536}, {"compression", compression},
                  {"columns", json::array()}, {"generate", {{"rows", 20000}}}};
        // Wide rows, as most real tables have: the pointer table is a small part of a page.
        for (int j = 0; j < 40; ++j) d["columns"].push_back({{"name", "x" + std::to_string(j)}});
        d["columns"].push_back({{"name", "t"}, {"type", "character"}, {"width", 200}});
        Report report;
        const std::vector<uint8_t> file = build(d, &report);
        ParseSettings settings;
        settings.row_offset = 19900;
        const ParseRecord part = parse(file, settings);
        ASSERT_EQ(part.result, VQ_ERR_NONE) << (part.messages.empty() ? "" : part.messages.back());
        ASSERT_EQ(part.rows.size(), 100u);
        const ParseRecord all = parse(file);
        ASSERT_EQ(all.result, VQ_ERR_NONE);
        expect_slice(part, all, 19900, 100);
        ParseSettings first_row;
        first_row.row_limit = 1;
        const ParseRecord baseline = parse(file, first_row);
        ASSERT_EQ(baseline.result, VQ_ERR_NONE);
        // Beyond the metadata: a header per page, a pointer per row in entries, and the
        // two pages the window's rows may span.
        const bool entries = std::string(compression) != "none";
        const uint64_t bound = baseline.bytes_read + report.pages.size() * 40 + (entries ? 20000 * 24 : 0) +
                               2 * report.page_size;
        EXPECT_LE(part.bytes_read, bound) << "of " << all.bytes_read;
        EXPECT_LT(part.bytes_read, all.bytes_read / 4);
    }
}

// The rows each page range holds, by the report: [first_page, end_page) -> row slice.
TEST(PageRange, DeliversTheRowsOfItsPagesWithTheWindowInside) {
    for (const Layout &layout : layouts()) {
        SCOPED_TRACE(layout.name);
        const json d = describe(layout);
        Report report;
        const std::vector<uint8_t> file = build(d, &report);
        const std::vector<PageRows> pages = page_rows(d, report);
        const ParseRecord all = parse(file);
        ASSERT_EQ(all.result, VQ_ERR_NONE);
        ParseSettings first_row;
        first_row.row_limit = 1;
        const ParseRecord baseline = parse(file, first_row);
        ASSERT_EQ(baseline.result, VQ_ERR_NONE);
        const int64_t count = static_cast<int64_t>(pages.size());
        std::vector<uint64_t> before(pages.size() + 1, 0);
        for (size_t p = 0; p < pages.size(); ++p) before[p + 1] = before[p] + pages[p].live;

        struct Range {
            int64_t first, end;
            int32_t offset, limit;
        };
        const std::vector<Range> ranges = {
            {0, 1, 0, 0},         {1, 0, 0, 0},         {count / 2, 0, 0, 0},        {count / 3, count / 2, 0, 0},
            {count / 3, count / 2, 5, 0}, {count / 3, count / 2, 5, 10}, {count - 1, 0, 0, 0}, {count - 1, count, 3, 2},
            {2, 3, 0, 0},         {0, count + 5, 0, 0}, {count + 2, 0, 0, 0},        {1, 2, 100000, 0},
        };
        for (const Range &range : ranges) {
            SCOPED_TRACE("pages " + std::to_string(range.first) + "-" + std::to_string(range.end) + " offset " +
                         std::to_string(range.offset) + " limit " + std::to_string(range.limit));
            ParseSettings settings;
            settings.first_page = range.first;
            settings.end_page = range.end;
            settings.row_offset = range.offset;
            settings.row_limit = range.limit;
            const ParseRecord part = parse(file, settings);
            const size_t first_page = static_cast<size_t>(std::min(range.first, count));
            const size_t end_page = static_cast<size_t>(range.end == 0 ? count : std::min(range.end, count));
            const uint64_t in_range = before[std::max(end_page, first_page)] - before[first_page];
            const uint64_t offset = std::min<uint64_t>(range.offset, in_range);
            uint64_t rows = in_range - offset;
            if (range.limit > 0) rows = std::min<uint64_t>(rows, range.limit);
            expect_slice(part, all, before[first_page] + offset, rows);
            if (::testing::Test::HasFailure()) return;
            // No page after the range is read beyond what the metadata costs.
            for (size_t p = end_page; p < pages.size() && range.end != 0; ++p) {
                const int64_t begin = static_cast<int64_t>(page_offset(report, p));
                const int64_t end = begin + static_cast<int64_t>(report.page_size);
                EXPECT_LE(part.bytes_read_within(begin, end), baseline.bytes_read_within(begin, end)) << "page " << p;
            }
        }
    }
}

TEST(PageRange, AnEmptyOrNegativeRangeIsRefused) {
    vq_parser *parser = vq_parser_init();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(vq_set_page_range(parser, -1, 0), VQ_ERR_INVALID_FILE);
    EXPECT_EQ(vq_set_page_range(parser, 3, 3), VQ_ERR_INVALID_FILE);
    EXPECT_EQ(vq_set_page_range(parser, 4, 2), VQ_ERR_INVALID_FILE);
    EXPECT_EQ(vq_set_page_range(parser, 0, -2), VQ_ERR_INVALID_FILE);
    EXPECT_EQ(parser->first_page, 0);
    EXPECT_EQ(parser->end_page, 0);
    EXPECT_EQ(vq_set_page_range(parser, 2, 0), VQ_ERR_NONE);
    EXPECT_EQ(parser->first_page, 2);
    EXPECT_EQ(vq_set_page_range(parser, 2, 3), VQ_ERR_NONE);
    EXPECT_EQ(parser->end_page, 3);
    vq_parser_free(parser);
}

TEST(PageTally, DamageOnAPassedOverPageIsStillReported) {
    // More deleted rows on a later page than the file declares: decoding that page is
    // what finds it, so a window starting after it must not pass over it silently.
    json d = {{"layout", 32}, {"page_size", 4096}, {"columns", small_columns()},
              {"generate", {{"rows", 1000}}}, {"deleted", {{"rows", {500, 501}}, {"style", "bitmap"}}}};
    Report report;
    std::vector<uint8_t> file = build(d, &report);
    const EntryInfo &row_size = report.pages[0].entries[0];
    ASSERT_EQ(row_size.what, "row size");
    file[page_offset(report, 0) + row_size.offset + 28] = 1;  // deleted count, little-endian 32-bit
    ParseSettings settings;
    settings.row_offset = 900;
    const ParseRecord r = parse(file, settings);
    EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE);
    EXPECT_TRUE(r.has_message_containing("vorliq: Error parsing page"));
}

}  // namespace
