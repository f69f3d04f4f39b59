// Many readers at once, each with its own consumer thread, over the same file and over
// different files.
#include "engine_support.h"

#include <thread>

namespace engine_test {
namespace {

// Reads generated files from several threads at once, each thread with its own reader, and checks
// that the readers do not disturb one another. The first test runs eight full reads over two
// shared files and compares two columns with the generator's values; the second opens and drops
// short-lived readers while a steady thread reads the same file to its end. The threads use
// objects local to the test, so both tests join before they return.
TEST(ReaderConcurrency, ManyReadersAtOnce) {
    SasFile plain(generated_file(20000, mixed_columns(), {{"page_size", 8192}}));
    SasFile packed(generated_file(20000, mixed_columns(), {{"compression", "RDC"}}));
    constexpr int READERS = 8;
    std::vector<std::thread> consumers;
    std::vector<uint64_t> rows(READERS, 0);
    std::vector<std::string> failures(READERS);
    for (int k = 0; k < READERS; ++k) {
        // k is captured by value because the loop goes on changing it. The vectors are shared
        // without a lock, as thread k writes only element k.
        consumers.emplace_back([&, k] {
            try {
                auto reader = open_reader(options_for(k % 2 == 0 ? plain.path() : packed.path(), k % 3 == 0 ? 3000 : 0));
                for (;;) {
                    SliceBatch batch = reader->take_rows(500 + 250 * k, k % 2 == 0);
                    if (batch.row_count == 0) {
                        break;
                    }
                    // Values are checked on this thread; failures are gathered for the main one.
                    for (const ChunkSlice &slice : batch.slices) {
                        for (int32_t r = slice.begin_row; r < slice.end_row; ++r) {
                            // rows[k] grows only after a whole slice, so with 600 rows done and a
                            // slice beginning at 100, chunk row 103 is file row 603.
                            const uint64_t row = rows[static_cast<size_t>(k)] + static_cast<uint64_t>(r - slice.begin_row);
                            if (bits_of(slice.chunk->columns[0].values[static_cast<size_t>(r)]) !=
                                    bits_of(generated_number(row, 0)) ||
                                text_at(slice.chunk->columns[1], r) != generated_text(row, 1, 12)) {
                                throw std::runtime_error("wrong value in row " + std::to_string(row));
                            }
                        }
                        rows[static_cast<size_t>(k)] += static_cast<uint64_t>(slice.end_row - slice.begin_row);
                    }
                    reader->consume_rows(batch.row_count);
                }
                if (k == READERS - 1) {
                    reader->stop();  // one reader is closed explicitly, the others by their destructor
                }
            } catch (const std::exception &error) {
                failures[static_cast<size_t>(k)] = error.what();
            }
        });
    }
    // Joining makes the threads' writes visible to the checks below.
    for (std::thread &consumer : consumers) {
        consumer.join();
    }
    for (int k = 0; k < READERS; ++k) {
        EXPECT_EQ(failures[static_cast<size_t>(k)], "") << "reader " << k;
        EXPECT_EQ(rows[static_cast<size_t>(k)], 20000u) << "reader " << k;
    }
}

// Readers opened and dropped at every point while others read.
TEST(ReaderConcurrency, OpenAndDropWhileOthersRead) {
    SasFile file(generated_file(30000));
    std::thread steady([&file] {
        auto reader = open_reader(options_for(file.path()));
        std::vector<int32_t> sizes = drain_checked(*reader, 1000, true);
        EXPECT_EQ(sizes.size(), 30u);
    });
    for (int k = 0; k < 20; ++k) {
        auto reader = open_reader(options_for(file.path()));
        // Takes 0 to 3 batches. The most is 3 * 2000 = 6000 of the 30000 rows, at k = 19, so these
        // readers are dropped before the end of the data.
        for (int b = 0; b < k % 4; ++b) {
            SliceBatch batch = reader->take_rows(100 * (k + 1), k % 2 == 0);
            reader->consume_rows(batch.row_count);
        }
    }
    steady.join();
}

}  // namespace
}  // namespace engine_test
