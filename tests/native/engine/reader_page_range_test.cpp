// A reader opened on a page range or a far row window: the rows of those pages, counted
// by the reader as its total, and fewer bytes read than the file holds.
#include "engine_support.h"

#include <stdexcept>

namespace engine_test {
namespace {

// Thirty numbers and a text: rows wide enough that a page's pointer table (24 bytes a
// row in pointer entries) is a small part of it, as in most real tables.
json wide_columns() {
    json columns = mixed_columns();
    for (int j = 0; j < 30; ++j) columns.push_back({{"name", "x" + std::to_string(j)}, {"type", "numeric"}});
    return columns;
}

// Reads the reader to its end, checking its rows against generated rows from `first`.
uint64_t drain_from(Reader &reader, uint64_t first) {
    uint64_t delivered = 0;
    for (;;) {
        SliceBatch batch = reader.take_rows(1000, true);
        if (batch.row_count == 0) return delivered;
        expect_generated_batch(reader, batch, first + delivered);
        if (::testing::Test::HasFatalFailure()) return delivered;
        delivered += static_cast<uint64_t>(batch.row_count);
        reader.consume_rows(batch.row_count);
    }
}

TEST(ReaderPageRange, DeliversTheRowsOfItsPages) {
    for (const char *compression : {"none", "RLE"}) {
        SCOPED_TRACE(compression);
        SasFile file(generated_file(6000, wide_columns(), {{"compression", compression}, {"page_size", 4096}}));
        const auto &pages = file.report().pages;
        // Rows stored on each page, on data or mix pages or in pointer entries.
        std::vector<uint64_t> before(pages.size() + 1, 0);
        for (size_t p = 0; p < pages.size(); ++p) {
            uint64_t rows = pages[p].rows;
            for (const auto &entry : pages[p].entries) rows += entry.what == "row" ? 1 : 0;
            before[p + 1] = before[p] + rows;
        }
        ASSERT_EQ(before.back(), 6000u);
        const int64_t first = static_cast<int64_t>(pages.size() / 2);
        ReaderOptions options = options_for(file.path());
        options.first_page = first;
        options.end_page = first + 3;
        auto reader = open_reader(options);
        const uint64_t expected = before[first + 3] - before[first];
        EXPECT_EQ(reader->rows_total, static_cast<int64_t>(expected));
        EXPECT_EQ(drain_from(*reader, before[first]), expected);
        EXPECT_LT(reader->counters().bytes_read.load(), file.report().file_size / 2);
    }
}

TEST(ReaderPageRange, AFarRowWindowReadsLittleOfTheFile) {
    SasFile file(generated_file(20000, wide_columns(), {{"compression", "RLE"}, {"page_size", 65536}}));
    ReaderOptions options = options_for(file.path());
    options.row_offset = 19800;
    auto reader = open_reader(options);
    EXPECT_EQ(reader->rows_total, 200);
    EXPECT_EQ(drain_from(*reader, 19800), 200u);
    // The pages before the window cost their header and pointer table (24 bytes a row).
    EXPECT_LT(reader->counters().bytes_read.load(), file.report().file_size / 2);
}

TEST(ReaderPageRange, AnEmptyRangeIsAnArgumentError) {
    SasFile file(generated_file(100));
    ReaderOptions options = options_for(file.path());
    options.first_page = 2;
    options.end_page = 1;
    Reader reader(options);
    try {
        reader.open();
        ADD_FAILURE() << "opened";
    } catch (const NativeError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::argument);
    }
}

}  // namespace
}  // namespace engine_test
