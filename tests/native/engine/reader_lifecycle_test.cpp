// Stopping a reader at every stage of its life, interrupts from the consumer's probe,
// and calls made again from inside a read.
#include "engine_support.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace engine_test {
namespace {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// The file of the lifecycle tests: large enough that the decode thread is still busy when
// the consumer acts. A request for all its rows waits for the whole file, so the probe
// runs (every WAIT_SLICE_MS) while the decode thread is in the middle of it.
constexpr uint64_t BUSY_ROWS = 400000;

json busy_file() {
    return generated_file(BUSY_ROWS, mixed_columns(), {{"page_size", 8192}});
}

void expect_closed(Reader &reader) {
    EXPECT_STREQ(reader.status(), "closed");
    EXPECT_TRUE(reader.closed());
    try {
        reader.take_rows(10, true);
        ADD_FAILURE() << "take_rows on a closed reader returned";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "The SAS reader is closed.");
    }
    // Stopping again is harmless.
    reader.stop();
    EXPECT_STREQ(reader.status(), "closed");
}

TEST(ReaderStop, NeverOpened) {
    SasFile file(busy_file());
    Reader reader(options_for(file.path()));
    reader.stop();
    expect_closed(reader);
}

// The decode thread parks after the metadata until rows are first asked for.
TEST(ReaderStop, ParkedAfterTheMetadata) {
    SasFile file(busy_file());
    auto reader = open_reader(options_for(file.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(reader->counters().rows_decoded.load(), 0u);
    reader->stop();
    expect_closed(*reader);
    EXPECT_EQ(reader->counters().file_opens.load(), reader->counters().file_closes.load());
}

// After one small batch the decode thread runs ahead and waits for the slot.
TEST(ReaderStop, DecoderWaitingForTheSlot) {
    SasFile file(busy_file());
    auto reader = open_reader(options_for(file.path()));
    SliceBatch batch = reader->take_rows(100, true);
    ASSERT_EQ(batch.row_count, 100);
    reader->consume_rows(batch.row_count);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reader->stop();
    expect_closed(*reader);
    EXPECT_LT(reader->counters().rows_decoded.load(), BUSY_ROWS);
}

// A batch being converted when the reader is closed stays readable until it is consumed
// or dropped; its chunks are freed then.
TEST(ReaderStop, WithABatchOpen) {
    SasFile file(busy_file());
    for (bool consume : {true, false}) {
        auto reader = open_reader(options_for(file.path()));
        SliceBatch batch = reader->take_rows(5000, true);
        ASSERT_EQ(batch.row_count, 5000);
        reader->stop();
        expect_generated_batch(*reader, batch, 0);
        if (consume) {
            reader->consume_rows(batch.row_count);
        }
        batch = SliceBatch();
        expect_closed(*reader);
    }
}

TEST(ReaderStop, AtTheEndOfTheData) {
    SasFile file(generated_file(100));
    auto reader = open_reader(options_for(file.path()));
    drain_checked(*reader, 64, true);
    EXPECT_STREQ(reader->status(), "eof");
    reader->stop();
    expect_closed(*reader);
}

TEST(ReaderStop, DestroyedWhileDecoding) {
    SasFile file(busy_file());
    for (int i = 0; i < 5; ++i) {
        auto reader = open_reader(options_for(file.path()));
        SliceBatch batch = reader->take_rows(1000, i % 2 == 0);
        reader->consume_rows(batch.row_count);
        reader.reset();  // stops and joins
    }
}

// The probe's exception reaches the caller and the reader is closed first, wherever the
// probe runs: while opening, while waiting for rows, between conversions.
TEST(ReaderInterrupt, ProbeStopsTheReaderAtEveryWait) {
    SasFile file(busy_file());
    for (int interrupt_at : {1, 2, 5}) {
        SCOPED_TRACE("interrupted at probe call " + std::to_string(interrupt_at));
        int calls = 0;
        ReaderOptions options = options_for(file.path(), 1);
        options.interrupt_probe = [&calls, interrupt_at] {
            if (++calls >= interrupt_at) {
                throw Interrupted();
            }
        };
        Reader reader(std::move(options));
        bool interrupted = false;
        try {
            reader.open();
            for (;;) {
                SliceBatch batch = reader.take_rows(static_cast<int32_t>(BUSY_ROWS), true);
                if (batch.row_count == 0) {
                    break;
                }
                reader.check_interrupt();  // a consumer's check between conversions
                reader.consume_rows(batch.row_count);
            }
        } catch (const Interrupted &) {
            interrupted = true;
        }
        EXPECT_TRUE(interrupted) << "the read ended before the probe interrupted it";
        expect_closed(reader);
    }
}

TEST(ReaderInterrupt, NoProbeMeansNoInterrupt) {
    SasFile file(generated_file(500));
    ReaderOptions options = options_for(file.path());
    options.interrupt_probe = nullptr;
    auto reader = open_reader(std::move(options));
    reader->check_interrupt();
    EXPECT_EQ(drain_checked(*reader, 200, true), (std::vector<int32_t>{200, 200, 100}));
}

void expect_reentered(const std::function<void()> &call) {
    try {
        call();
        ADD_FAILURE() << "the call made again from inside a read was not refused";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), HandoffQueue::REENTERED_MESSAGE);
    }
}

// Calls made from inside a read (an event handler the interrupt probe runs) are refused
// instead of taking or releasing rows under the read's feet.
TEST(ReaderReentry, TakeAndConsumeFromInsideAWaitAreRefused) {
    SasFile file(busy_file());
    Reader *self = nullptr;
    int refused = 0;
    ReaderOptions options = options_for(file.path());
    options.interrupt_probe = [&self, &refused] {
        if (self == nullptr) {
            return;
        }
        expect_reentered([self] { self->take_rows(10, true); });
        expect_reentered([self] { self->consume_rows(10); });
        ++refused;
    };
    auto reader = open_reader(std::move(options));
    self = reader.get();
    // Waiting for the first chunk of a large request runs the probe at least once.
    std::vector<int32_t> sizes = drain_checked(*reader, static_cast<int32_t>(BUSY_ROWS), true);
    EXPECT_EQ(sizes, (std::vector<int32_t>{static_cast<int32_t>(BUSY_ROWS)}));
    EXPECT_GT(refused, 0);
}

TEST(ReaderReentry, TakeWhileABatchIsOpenIsRefused) {
    SasFile file(generated_file(1000));
    auto reader = open_reader(options_for(file.path()));
    SliceBatch batch = reader->take_rows(100, true);
    ASSERT_EQ(batch.row_count, 100);
    expect_reentered([&reader] { reader->take_rows(100, true); });
    // The open batch is untouched and still the next rows.
    expect_generated_batch(*reader, batch, 0);
    reader->consume_rows(batch.row_count);
    SliceBatch next = reader->take_rows(100, true);
    expect_generated_batch(*reader, next, 100);
}

// A close from inside a wait (the decode thread then in the middle of the file) ends the
// decode without an error and the outer take_rows with the closed-reader error.
TEST(ReaderReentry, CloseFromInsideAWait) {
    SasFile file(busy_file());
    for (int close_at : {1, 3}) {
        Reader *self = nullptr;
        int calls = 0;
        ReaderOptions options = options_for(file.path());
        options.interrupt_probe = [&self, &calls, close_at] {
            if (self != nullptr && ++calls == close_at) {
                self->stop();
            }
        };
        auto reader = open_reader(std::move(options));
        self = reader.get();
        try {
            reader->take_rows(static_cast<int32_t>(BUSY_ROWS), true);
            ADD_FAILURE() << "take_rows returned rows of a reader closed under it";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "The SAS reader is closed.");
        }
        self = nullptr;
        EXPECT_LT(reader->counters().rows_decoded.load(), BUSY_ROWS);
        EXPECT_EQ(reader->counters().file_opens.load(), reader->counters().file_closes.load());
        expect_closed(*reader);
    }
}

}  // namespace
}  // namespace engine_test
