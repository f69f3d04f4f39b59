// The hand-off between the decode thread and the consumer (R's thread): the metadata
// published once, the single `ready` slot, the consumer's `taken` queue, the recycled
// `spare_chunks`, the consumer's latest request, cancellation and the final outcome.
//
// Every field below is guarded by `mutex_` except `cancel_requested_` (an atomic, set
// under the mutex, read anywhere) and `consumer_busy_` (consumer thread only). Every
// signal is notify_all and every waiter re-tests its condition. The decode thread never
// touches a chunk once it is in `ready`; the consumer reads chunks in `taken` without
// the lock.
#ifndef VORLIQ_ENGINE_HANDOFF_QUEUE_H
#define VORLIQ_ENGINE_HANDOFF_QUEUE_H

#include "engine/column_model.h"
#include "engine/error_state.h"
#include "engine/slice_batch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// What the decode thread needs to begin a chunk: the consumer's latest row limit and
// string layout, and a recycled chunk when there is one.
struct ChunkRequest {
    int32_t row_limit = 1;
    bool sparse = false;
    std::unique_ptr<ColumnChunk> spare;
};

class HandoffQueue {
public:
    // `chunk_bytes`: the byte budget per batch (0: none).
    explicit HandoffQueue(uint64_t chunk_bytes);
    HandoffQueue(const HandoffQueue &) = delete;
    HandoffQueue &operator=(const HandoffQueue &) = delete;

    // ---- any thread ----
    bool cancelled() const { return cancel_requested_.load(); }

    // ---- decode thread ----

    // Publishes the file's metadata and parks until the consumer first asks for rows.
    // False when the reader was cancelled meanwhile.
    bool publish_metadata(FileMetadata metadata);
    ChunkRequest next_chunk_request();
    // Waits for the `ready` slot and moves `chunk` into it, then, under the same lock,
    // gives the request for the next chunk. False (chunk untouched) when the reader was
    // cancelled meanwhile.
    bool hand_off(std::unique_ptr<ColumnChunk> &chunk, ChunkRequest &next);
    // The decode thread's last act: hands over `last` when it holds rows and the reader
    // was not cancelled (after a failure too: its rows were decoded in full and are
    // delivered ahead of the error), then publishes `outcome` and `finished`.
    void finish(std::unique_ptr<ColumnChunk> last, ErrorState outcome);

    // ---- consumer thread ----

    // Waits for the metadata in slices of WAIT_SLICE_MS, running `between_waits` without
    // the lock after each slice, and takes it over. Raises the decode thread's error, or
    // "SAS metadata was not available." when it ended without either.
    FileMetadata wait_for_metadata(const std::function<void()> &between_waits);
    // Gathers up to `max_rows` rows (and at most about the byte budget, at least one row
    // per chunk touched) without releasing them. An empty batch means end of data.
    // Raises the decode thread's error once every row decoded before it was taken;
    // "The SAS reader is closed." on a closed reader; and REENTERED_MESSAGE when called
    // while another take_rows or consume_rows runs, or while an earlier batch is still
    // open (neither consumed nor dropped). With `hold_error`, the decode thread's error
    // ends the batch empty instead, and the next call without it raises it: for a caller
    // that gathers one result from several batches and must keep the rows it has.
    SliceBatch take_rows(int32_t max_rows, bool sparse, const std::function<void()> &between_waits,
                         bool hold_error = false);
    // Releases the first `n` taken rows (the row_count of the open batch) and recycles
    // emptied chunks.
    void consume_rows(int32_t n);
    // Sets the cancellation flag and wakes every waiter.
    void cancel();
    // Once the decode thread has ended: frees every chunk and marks the queue closed.
    // The chunks of an open batch are freed when the batch is consumed or dropped.
    void release_chunks();
    // "closed", "error", "eof" or "open".
    const char *status();
    bool closed();
    uint64_t rows_delivered();

    static const char *const REENTERED_MESSAGE;

private:
    friend class BatchLease;
    ChunkRequest next_chunk_request_locked();
    void end_batch(uint64_t generation) noexcept;
    void require_idle_consumer() const;

    const uint64_t chunk_bytes_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::atomic<bool> cancel_requested_{false};

    // Decode thread to consumer.
    bool metadata_ready_ = false;
    FileMetadata metadata_;
    std::unique_ptr<ColumnChunk> ready_;
    bool finished_ = false;
    ErrorState final_error_;

    // Consumer to decode thread.
    bool consumer_started_ = false;
    int32_t requested_rows_ = 1;
    bool sparse_strings_ = false;
    std::vector<std::unique_ptr<ColumnChunk>> spare_chunks_;

    // Consumer side.
    std::deque<std::unique_ptr<ColumnChunk>> taken_;
    int32_t front_offset_ = 0;
    uint64_t rows_delivered_ = 0;
    bool closed_ = false;
    uint64_t open_batch_ = 0;  // generation of the open batch; 0: none
    uint64_t batch_generations_ = 0;

    // Consumer thread only: a take_rows or consume_rows is running.
    bool consumer_busy_ = false;
    // What batch leases point to; gone with the queue, so a lease cannot reach a dead one.
    const std::shared_ptr<HandoffQueue *> lease_target_;
};

#endif
