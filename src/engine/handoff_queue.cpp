// The hand-off queue: the decode thread's side (publishing metadata, handing over
// chunks, finishing) and the consumer's side (waiting for metadata, gathering rows,
// releasing them), plus cancellation, release and status.
#include "engine/handoff_queue.h"
#include "engine/native_error.h"
#include "engine/constants.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

// Moves decoded chunks from one thread to another through a single slot guarded by one mutex and
// one condition variable. The decode thread publishes the metadata, parks until take_rows is first
// called, then fills the slot with hand_off and ends with finish. The consumer moves chunks from
// the slot into its own deque, lends out row ranges as slices and gives rows back with
// consume_rows, which recycles emptied chunks for later requests. A batch stays open from
// take_rows until it is consumed or its lease is released, and the chunks it points into must stay
// alive until then.
const char *const HandoffQueue::REENTERED_MESSAGE =
    "The SAS reader was called again while one of its reads was in progress.";

namespace {

// Marks the consumer busy for the lifetime of a take_rows or consume_rows.
class ConsumerCall {
public:
    explicit ConsumerCall(bool &busy) : busy_(busy) { busy_ = true; }
    ~ConsumerCall() { busy_ = false; }
    ConsumerCall(const ConsumerCall &) = delete;
    ConsumerCall &operator=(const ConsumerCall &) = delete;

private:
    bool &busy_;
};

}  // namespace

// Ends this lease's own batch before taking over the other one. Moving a weak_ptr empties its
// source, so only one lease can end a batch and the generation left behind in `other` has no
// effect.
BatchLease &BatchLease::operator=(BatchLease &&other) noexcept {
    if (this != &other) {
        release();
        queue_ = std::move(other.queue_);
        generation_ = other.generation_;
    }
    return *this;
}

void BatchLease::release() noexcept {
    // lock() gives nothing once the queue is destroyed or this lease was released before, so a
    // second call does nothing.
    if (std::shared_ptr<HandoffQueue *> queue = queue_.lock()) {
        (*queue)->end_batch(generation_);
    }
    queue_.reset();
}

HandoffQueue::HandoffQueue(uint64_t chunk_bytes)
    : chunk_bytes_(chunk_bytes), lease_target_(std::make_shared<HandoffQueue *>(this)) {
    spare_chunks_.reserve(MAX_SPARE_CHUNKS);
}

// ---- decode thread -----------------------------------------------------------------

bool HandoffQueue::publish_metadata(FileMetadata metadata) {
    std::unique_lock<std::mutex> lock(mutex_);
    metadata_ = std::move(metadata);
    metadata_ready_ = true;
    cond_.notify_all();
    // consumer_started_ stays true once set, so a consumer that asked early is not missed. Waiting
    // also gives up the mutex, which lets a thread woken by the notify above read the metadata.
    cond_.wait(lock, [this] { return consumer_started_ || cancel_requested_.load(); });
    return !cancel_requested_.load();
}

ChunkRequest HandoffQueue::next_chunk_request() {
    std::lock_guard<std::mutex> guard(mutex_);
    return next_chunk_request_locked();
}

ChunkRequest HandoffQueue::next_chunk_request_locked() {
    ChunkRequest request;
    // A row limit below one would never end a chunk.
    request.row_limit = std::max<int32_t>(requested_rows_, 1);
    request.sparse = sparse_strings_;
    if (!spare_chunks_.empty()) {
        request.spare = std::move(spare_chunks_.back());
        spare_chunks_.pop_back();
    }
    return request;
}

bool HandoffQueue::hand_off(std::unique_ptr<ColumnChunk> &chunk, ChunkRequest &next) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return !ready_ || cancel_requested_.load(); });
    if (cancel_requested_.load()) {
        return false;
    }
    ready_ = std::move(chunk);
    next = next_chunk_request_locked();
    lock.unlock();
    cond_.notify_all();
    return true;
}

void HandoffQueue::finish(std::unique_ptr<ColumnChunk> last, ErrorState outcome) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A chunk without rows must not reach the slot: take_rows reads row_end_bytes at end - 1,
    // which would be out of range for zero rows.
    if (last && last->row_count > 0 && !cancel_requested_.load()) {
        cond_.wait(lock, [this] { return !ready_ || cancel_requested_.load(); });
        if (!cancel_requested_.load()) {
            ready_ = std::move(last);
        }
    }
    final_error_ = std::move(outcome);
    // Set after `last` went into the slot. take_rows tests the slot before finished_, so it
    // delivers those rows before it reports the end or the error.
    finished_ = true;
    lock.unlock();
    cond_.notify_all();
    // `last`, when not handed over, is freed here, outside the lock.
}

// ---- consumer thread -----------------------------------------------------------------

FileMetadata HandoffQueue::wait_for_metadata(const std::function<void()> &between_waits) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (metadata_ready_) {
            if (final_error_.failed) {
                final_error_.rethrow();
            }
            // The metadata is moved out while metadata_ready_ stays true, so it can be taken only
            // once.
            return std::move(metadata_);
        }
        if (finished_) {
            if (final_error_.failed) {
                final_error_.rethrow();
            }
            throw NativeError(ErrorKind::format, "SAS metadata was not available.", reason_only("no_metadata"));
        }
        cond_.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS));
        // The callback runs unlocked because the mutex is not recursive: a cancel() or status()
        // from inside it would otherwise deadlock. The loop tests everything afresh afterwards.
        lock.unlock();
        between_waits();
        lock.lock();
    }
}

void HandoffQueue::require_idle_consumer() const {
    if (consumer_busy_) {
        throw std::logic_error(REENTERED_MESSAGE);
    }
}

SliceBatch HandoffQueue::take_rows(int32_t max_rows, bool sparse,
                                   const std::function<void()> &between_waits, bool hold_error) {
    require_idle_consumer();
    // Must follow the idle test: a refused nested call would otherwise clear the flag of the call
    // still running. The destructor resets the flag when an error is thrown, too.
    ConsumerCall call(consumer_busy_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
        throw NativeError(ErrorKind::closed, "The SAS reader is closed.");
    }
    if (open_batch_ != 0) {
        throw std::logic_error(REENTERED_MESSAGE);
    }
    // The request is stored before max_rows is tested, so a call with max_rows 0 returns an empty
    // batch yet still sets the layout and wakes the parked decode thread.
    sparse_strings_ = sparse;
    consumer_started_ = true;
    requested_rows_ = max_rows;
    cond_.notify_all();  // releases a decode thread parked after the metadata

    SliceBatch batch;
    if (max_rows < 1) {
        return batch;
    }

    int32_t start = front_offset_;
    uint64_t gathered_bytes = 0;
    size_t position = 0;
    while (chunk_bytes_ == 0 || gathered_bytes < chunk_bytes_) {
        // Chunks left over from an earlier batch are used first; the slot is needed only when
        // `position` runs past them.
        if (taken_.size() == position) {
            bool exhausted = false;
            while (!ready_) {
                if (finished_) {
                    // With rows already gathered the error is kept back and the batch ends short;
                    // a later call that finds no rows raises it.
                    if (final_error_.failed && batch.row_count == 0 && !hold_error) {
                        final_error_.rethrow();
                    }
                    exhausted = true;
                    break;
                }
                cond_.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS));
                lock.unlock();
                between_waits();
                lock.lock();
                if (closed_) {
                    // Closed from inside the wait: the chunks gathered so far are gone.
                    throw NativeError(ErrorKind::closed, "The SAS reader is closed.");
                }
            }
            if (exhausted) {
                break;
            }
            // Only the owning pointer moves, so the chunk keeps its address and the slices can
            // point to it. Emptying the slot is what hand_off waits for.
            taken_.push_back(std::move(ready_));
            cond_.notify_all();
        }

        const ColumnChunk &chunk = *taken_[position];
        int32_t end = start + std::min(max_rows - batch.row_count, chunk.row_count - start);
        const uint64_t before = start == 0 ? 0 : chunk.row_end_bytes[static_cast<size_t>(start) - 1];
        if (chunk_bytes_ != 0) {
            // The row whose cumulative size reaches the budget is included, so every chunk
            // touched gives at least one row.
            const uint64_t remaining = chunk_bytes_ - gathered_bytes;
            const uint64_t target = before > UINT64_MAX - remaining ? UINT64_MAX : before + remaining;
            const auto first = chunk.row_end_bytes.begin() + start;
            const auto last = chunk.row_end_bytes.begin() + end;
            // row_end_bytes holds running totals, so the budget is shifted by the bytes before
            // `start`. With a budget of 100, totals 40, 90, 130, 170 and start 1, `before` is 40
            // and the target 140; the first total reaching it is 170, so `end` becomes 4 and the
            // slice holds 130 bytes.
            const auto reaching = std::lower_bound(first, last, target);
            if (reaching != last) {
                end = static_cast<int32_t>(reaching - chunk.row_end_bytes.begin()) + 1;
            }
        }
        batch.slices.push_back(ChunkSlice{&chunk, start, end});
        batch.row_count += end - start;
        if (batch.row_count >= max_rows) {
            break;
        }
        gathered_bytes += chunk.row_end_bytes[static_cast<size_t>(end) - 1] - before;
        start = 0;
        ++position;
    }
    if (batch.row_count > 0) {
        // Counting up before use keeps generation 0 free to mean that no batch is open.
        open_batch_ = ++batch_generations_;
        batch.lease = BatchLease(lease_target_, open_batch_);
    }
    return batch;
}

void HandoffQueue::consume_rows(int32_t n) {
    require_idle_consumer();
    ConsumerCall call(consumer_busy_);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Closing the batch here turns the later release of its lease into a no-op, since
        // end_batch compares generations.
        open_batch_ = 0;
        if (closed_) {
            // Closed while the batch was converted: its chunks were kept only for it.
            taken_.clear();
            front_offset_ = 0;
            return;
        }
        if (n <= 0) {
            return;
        }
        rows_delivered_ += static_cast<uint64_t>(n);
        // Rows may span chunks. With 60 of 100 rows already used in the front chunk and n = 50,
        // the first pass takes 40 and retires the chunk, the second takes 10 and leaves
        // front_offset_ at 10.
        while (n > 0 && !taken_.empty()) {
            const ColumnChunk &chunk = *taken_.front();
            const int32_t k = std::min(n, chunk.row_count - front_offset_);
            front_offset_ += k;
            n -= k;
            if (front_offset_ == chunk.row_count) {
                // spare_chunks_ has room reserved for MAX_SPARE_CHUNKS, so keeping one never
                // allocates; a chunk beyond that is freed with its queue entry.
                if (spare_chunks_.size() < MAX_SPARE_CHUNKS) {
                    spare_chunks_.push_back(std::move(taken_.front()));
                }
                taken_.pop_front();
                front_offset_ = 0;
            }
        }
    }
    cond_.notify_all();
}

void HandoffQueue::end_batch(uint64_t generation) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    // A lease may outlive its batch; without this test it could close a newer one.
    if (open_batch_ != generation) {
        return;
    }
    open_batch_ = 0;
    if (closed_) {
        taken_.clear();
        front_offset_ = 0;
    }
}

void HandoffQueue::cancel() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Setting the flag under the mutex keeps a waiter from testing its condition, missing the
        // change and then sleeping through the notify.
        cancel_requested_.exchange(true);
    }
    cond_.notify_all();
}

void HandoffQueue::release_chunks() {
    std::lock_guard<std::mutex> guard(mutex_);
    ready_.reset();
    spare_chunks_.clear();
    // Slices of an open batch point into these chunks, so they stay until consume_rows or
    // end_batch sees closed_.
    if (open_batch_ == 0) {
        taken_.clear();
        front_offset_ = 0;
    }
    closed_ = true;
}

const char *HandoffQueue::status() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
        return "closed";
    }
    // An error is reported as soon as the decode thread publishes it, even while rows decoded
    // before it still wait to be taken.
    if (final_error_.failed) {
        return "error";
    }
    if (finished_ && !ready_ && taken_.empty()) {
        return "eof";
    }
    return "open";
}

bool HandoffQueue::closed() {
    std::lock_guard<std::mutex> guard(mutex_);
    return closed_;
}

uint64_t HandoffQueue::rows_delivered() {
    std::lock_guard<std::mutex> guard(mutex_);
    return rows_delivered_;
}
