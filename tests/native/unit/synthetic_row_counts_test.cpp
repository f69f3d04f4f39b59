// Row counts past 32 bits: files whose row size subheader states more than 2^31 (and
// 2^32) rows. Such a file holds few rows here and reads as long as its pages would be
// (zero bytes past the ones built), so the decoder's 64-bit counting, its row window and
// its handling of rows declared but not present are checked without gigabytes of data.
#include "synthetic_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace synthetic;

constexpr uint64_t TWO_31 = 1ull << 31;
constexpr uint64_t TWO_32 = 1ull << 32;
constexpr uint64_t PAGE_SIZE = 65536;

// One text column of one byte: every row takes a byte of its page, so `declared` rows
// need `declared` bytes of pages, which the header's page count provides. The rows go on
// data pages, whose headers count them (a mix page holding every row of a file states
// its capacity, which would count the unused room as rows of a longer file).
json long_file(int layout, const char *endian, uint64_t stored, uint64_t declared) {
    const uint64_t pages_needed = (declared + PAGE_SIZE - 1) / PAGE_SIZE;
    return {{"layout", layout},
            {"endian", endian},
            {"page_size", PAGE_SIZE},
            {"columns", json::array({{{"name", "x"}, {"type", "character"}, {"width", 1}}})},
            {"generate", {{"rows", stored}}},
            {"declared_rows", declared},
            {"mix_rows", 0},
            {"header_page_count_delta", pages_needed}};
}

// The file `description` builds, read as long as its header's pages make it.
struct LongFile {
    std::vector<uint8_t> bytes;
    ParseSettings settings;

    explicit LongFile(const json &description) {
        Report report;
        bytes = build(description, &report);
        const uint64_t pages = report.pages.size() + description.value("header_page_count_delta", 0ull);
        settings.apparent_size = report.header_size + pages * report.page_size;
    }
};

// The generated text of row i of the one-byte column: blank every tenth row from 3 on.
std::string text_of_row(uint64_t i) { return i % 10 == 3 ? "" : "r"; }

TEST(RowCounts, TheWholeDeclaredCountIsAnnounced) {
    struct Case {
        const char *name;
        int layout;
        const char *endian;
        uint64_t declared;
    };
    const Case cases[] = {
        {"past_2^31", 64, "little", TWO_31 + 10},
        {"past_2^32", 64, "little", TWO_32 + 5},
        {"past_2^33_big_endian", 64, "big", 2 * TWO_32 + 5},
        {"largest_32_bit_count", 32, "little", TWO_32 - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LongFile file(long_file(c.layout, c.endian, 100, c.declared));
        file.settings.stop_after_metadata = true;
        ParseRecord r = parse(file.bytes, file.settings);
        EXPECT_EQ(r.result, VQ_ERR_ABORTED) << (r.messages.empty() ? "" : r.messages.back());
        ASSERT_TRUE(r.metadata_seen);
        EXPECT_EQ(static_cast<uint64_t>(r.row_count), c.declared);
    }
}

// The window's offset and limit are 64-bit; the announced count is what the window holds.
TEST(RowCounts, WindowsPastTwoToThe31) {
    const uint64_t declared = 2 * TWO_32 + 5;
    struct Case {
        const char *name;
        int64_t offset;
        int64_t limit;
        uint64_t announced;
    };
    const Case cases[] = {
        {"offset_past_2^31", static_cast<int64_t>(TWO_31 + 3), 0, declared - TWO_31 - 3},
        {"offset_past_2^32_with_limit", static_cast<int64_t>(TWO_32 + 1), 7, 7},
        {"offset_near_the_end", static_cast<int64_t>(declared - 2), 0, 2},
        {"offset_at_the_end", static_cast<int64_t>(declared), 0, 0},
        {"offset_past_the_end", static_cast<int64_t>(TWO_32 * 4), 0, 0},
        {"limit_past_2^31", 0, static_cast<int64_t>(TWO_31 + 1), TWO_31 + 1},
        {"limit_past_the_end", 5, static_cast<int64_t>(TWO_32 * 16), declared - 5},
        {"offset_and_limit_past_2^31", static_cast<int64_t>(TWO_31), static_cast<int64_t>(TWO_31), TWO_31},
    };
    LongFile file(long_file(64, "little", 100, declared));
    file.settings.stop_after_metadata = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        file.settings.row_offset = c.offset;
        file.settings.row_limit = c.limit;
        ParseRecord r = parse(file.bytes, file.settings);
        ASSERT_TRUE(r.metadata_seen);
        EXPECT_EQ(static_cast<uint64_t>(r.row_count), c.announced);
    }
}

// A window within the rows the file holds reads them as from any file, and stops there:
// the pages past them are not read.
TEST(RowCounts, RowsOfALongFileThatHoldsFew) {
    for (int layout : {32, 64}) {
        SCOPED_TRACE(layout);
        const uint64_t declared = layout == 64 ? TWO_32 + 5 : TWO_32 - 1;
        LongFile file(long_file(layout, "little", 1000, declared));
        struct Window {
            int64_t offset;
            int64_t limit;
        };
        for (Window w : {Window{0, 50}, Window{990, 10}}) {
            file.settings.row_offset = w.offset;
            file.settings.row_limit = w.limit;
            ParseRecord r = parse(file.bytes, file.settings);
            ASSERT_EQ(r.result, VQ_ERR_NONE) << (r.messages.empty() ? "" : r.messages.back());
            EXPECT_EQ(r.row_count, w.limit);
            ASSERT_EQ(r.rows.size(), static_cast<size_t>(w.limit));
            for (size_t k = 0; k < r.rows.size(); ++k) {
                ASSERT_EQ(r.rows[k].size(), 1u);
                EXPECT_EQ(r.rows[k][0].text, text_of_row(static_cast<uint64_t>(w.offset) + k)) << "row " << k;
            }
            EXPECT_LT(r.bytes_read, 16 * PAGE_SIZE);
        }
    }
}

// Rows declared past 2^31 that the pages do not hold: the parse reads every page, then
// says how many rows it expected and found, in full.
TEST(RowCounts, RowsDeclaredButNotPresent) {
    const uint64_t declared = TWO_31 + 10;
    LongFile file(long_file(64, "little", 1000, declared));
    file.settings.record_values = false;
    ParseRecord r = parse(file.bytes, file.settings);
    EXPECT_EQ(r.result, VQ_ERR_ROW_COUNT);
    EXPECT_EQ(static_cast<uint64_t>(r.row_count), declared);
    EXPECT_EQ(r.value_calls, 1000u);
    EXPECT_TRUE(r.has_message_containing("vorliq: Expected 2147483658 rows in file, found 1000"))
        << (r.messages.empty() ? "" : r.messages.back());
}

// Counts the pages cannot hold, or beyond what the decoder counts, refuse the file
// before any row; a count is never cut to its low 32 bits.
TEST(RowCounts, CountsTheFileCannotHoldAreRefused) {
    struct Case {
        const char *name;
        uint64_t declared;
        const char *message;
    };
    const Case cases[] = {
        // Cut to 32 bits, 2^32 + 100 would be the 100 rows the file holds.
        {"past_2^32", TWO_32 + 100, nullptr},
        {"past_2^31", TWO_31 + 100, nullptr},
        {"past_2^53", (1ull << 53) + 1, "This reader supports at most 9007199254740992 physical observations."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json d = long_file(64, "little", 100, c.declared);
        d.erase("header_page_count_delta");  // only the pages of the 100 rows
        LongFile file(d);
        ParseRecord r = parse(file.bytes, file.settings);
        EXPECT_EQ(r.result, VQ_ERR_INVALID_FILE);
        EXPECT_FALSE(r.metadata_seen);
        EXPECT_EQ(r.value_calls, 0u);
        if (c.message) {
            EXPECT_TRUE(r.has_message_containing(c.message)) << (r.messages.empty() ? "" : r.messages.back());
        }
    }
}

// The 32-bit layout's row count fields are 4 bytes: the builder refuses a count they
// cannot state rather than writing its low bits.
TEST(RowCounts, BuilderRefusesCountsA32BitFileCannotState) {
    EXPECT_THROW(build(long_file(32, "little", 10, TWO_32)), std::runtime_error);
    EXPECT_NO_THROW(build(long_file(32, "little", 10, TWO_32 - 1)));
}

}  // namespace
