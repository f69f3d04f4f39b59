// Row counts past 32 bits in the engine: the row window a caller gives as a double, and
// a reader over a file that declares more than 2^32 rows (it holds a few; its pages past
// them are a sparse zero-filled extension on disk, never read here).
#include "engine_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

using namespace engine_test;

constexpr int64_t TWO_31 = int64_t{1} << 31;
constexpr int64_t TWO_32 = int64_t{1} << 32;
constexpr int64_t TWO_53 = int64_t{1} << 53;

TEST(RowWindowCount, WholeNumbersUpTo2To53ArriveAsTheyAre) {
    struct Case {
        double given;
        int64_t expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {7.9, 7},  // truncated toward zero
        {2147483648.0, TWO_31},
        {4294967301.0, TWO_32 + 5},
        {9007199254740991.0, TWO_53 - 1},
        {9007199254740992.0, TWO_53},
        {1e300, TWO_53},  // more than any file holds: every row
        {std::numeric_limits<double>::infinity(), TWO_53},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(row_window_count(c.given, "bad count"), c.expected) << c.given;
    }
    for (double bad : {-1.0, -0.5, std::nan("")}) {
        EXPECT_THROW(row_window_count(bad, "bad count"), std::invalid_argument) << bad;
    }
}

// One text column of one byte, `stored` rows held (on data pages, whose headers count
// them) and `declared` stated, with the pages the declared rows would take.
json long_file(uint64_t stored, uint64_t declared) {
    const uint64_t page_size = 65536;
    return {{"page_size", page_size},
            {"columns", json::array({{{"name", "x"}, {"type", "character"}, {"width", 1}}})},
            {"generate", {{"rows", stored}}},
            {"declared_rows", declared},
            {"mix_rows", 0},
            {"padding_pages", (declared + page_size - 1) / page_size}};
}

TEST(ReaderRowCounts, WindowsOfAFileDeclaringMoreThan2To32Rows) {
    const int64_t declared = 2 * TWO_32 + 5;
    SasFile file(long_file(1000, static_cast<uint64_t>(declared)));
    struct Case {
        const char *name;
        int64_t offset;
        int64_t limit;
        int64_t total;
    };
    const Case cases[] = {
        {"whole_file", 0, 0, declared},
        {"offset_past_2^31", TWO_31 + 3, 0, declared - TWO_31 - 3},
        {"offset_past_2^32_with_limit", TWO_32 + 1, 7, 7},
        {"limit_past_2^31", 0, TWO_31 + 1, TWO_31 + 1},
        {"offset_past_the_end", TWO_53, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReaderOptions options = options_for(file.path());
        options.row_offset = c.offset;
        options.row_limit = c.limit;
        auto reader = open_reader(std::move(options));
        EXPECT_EQ(reader->rows_total, c.total);
        EXPECT_EQ(reader->rows_delivered(), 0u);
    }
}

// The rows a window takes from the ones the file holds are the generated rows.
TEST(ReaderRowCounts, RowsOfALongFileThatHoldsFew) {
    SasFile file(long_file(1000, static_cast<uint64_t>(TWO_32 + 5)));
    ReaderOptions options = options_for(file.path());
    options.row_offset = 990;
    options.row_limit = 10;
    auto reader = open_reader(std::move(options));
    ASSERT_EQ(reader->rows_total, 10);
    SliceBatch batch = reader->take_rows(100, false);
    ASSERT_EQ(batch.row_count, 10);
    expect_generated_batch(*reader, batch, 990);
    reader->consume_rows(batch.row_count);
    EXPECT_EQ(reader->take_rows(100, false).row_count, 0);
    EXPECT_STREQ(reader->status(), "eof");
    EXPECT_LT(reader->counters().bytes_read.load(), uint64_t{1} << 20);
}

}  // namespace
