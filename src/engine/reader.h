// The reader engine: one open SAS7BDAT file, decoded on a thread of its own and handed
// to the consumer (R's thread) chunk by chunk. Plain C++; nothing here knows about R.
//
// The parts, by owner:
//   ReaderOptions   fixed at construction, read by both threads;
//   DecodeSession   decode thread only: the parser, the column selection and the
//                   ChunkBuilder that fills the next chunk;
//   HandoffQueue    shared under its one mutex: the metadata published once, the
//                   `ready` slot, `taken`, `spare_chunks`, the consumer's request,
//                   cancellation and the final outcome;
//   ReaderCounters  atomics written by the decode thread, read anywhere;
//   the public metadata fields below: the consumer's own copy, taken over from the
//                   queue by open() and never seen by the decode thread.
#ifndef VORLIQ_ENGINE_READER_H
#define VORLIQ_ENGINE_READER_H

#include "engine/column_model.h"
#include "engine/constants.h"
#include "engine/counters.h"
#include "engine/decode_session.h"
#include "engine/error_state.h"
#include "engine/handoff_queue.h"
#include "engine/reader_options.h"
#include "engine/slice_batch.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class Reader {
public:
    // Builds the reader; no thread yet.
    explicit Reader(ReaderOptions options);
    // stop(), then releases everything.
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // ---- consumer thread ----

    // Starts the decode thread and waits (checking for interrupts) until the file's
    // columns are known; raises the decode thread's error when opening failed.
    void open();
    // Cancels and joins the decode thread, frees every chunk, marks the reader closed.
    // Idempotent.
    void stop();
    // "closed", "error", "eof" or "open".
    const char *status() { return queue_.status(); }
    bool closed() { return queue_.closed(); }
    uint64_t rows_delivered() { return queue_.rows_delivered(); }

    // Gathers up to `max_rows` rows (see HandoffQueue::take_rows, also for
    // `hold_error`), checking for interrupts while it waits.
    SliceBatch take_rows(int32_t max_rows, bool sparse, bool hold_error = false);
    // Releases the rows of the open batch (`n` is its row_count) once converted.
    void consume_rows(int32_t n) { queue_.consume_rows(n); }
    // Runs the interrupt probe; when it throws, stops the reader and lets the exception
    // through. Never call it with the queue's lock held.
    void check_interrupt();

    const std::string &path() const { return options_.path; }
    // The byte budget of a batch (0: none).
    uint64_t chunk_bytes() const { return options_.chunk_bytes; }
    const ReaderCounters &counters() const { return counters_; }

    // ---- the consumer's metadata, set by open() ----
    std::vector<ColumnSpec> columns;  // selected columns, output order; kinds set by the consumer
    std::string file_encoding;
    std::string table_name;
    std::string file_label;
    std::string compression = "none";
    int64_t rows_total = 0;
    // Capacity allocated for exported Arrow arrays (the Arrow export keeps it here).
    uint64_t arrow_allocated_bytes = 0;

private:
    void start_thread();

    const ReaderOptions options_;
    ReaderCounters counters_;
    HandoffQueue queue_;
    DecodeSession session_;
    std::thread decode_thread_;
    const std::function<void()> interrupt_check_;
};

#endif
