// The consumer side of the hand-off, on R's thread: gathering rows from the decode
// thread's chunks without releasing them, releasing them once converted, and the
// interrupt poll every wait uses.
#include "engine/interrupts.h"
#include "engine/parser_hooks.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

SliceBatch Reader::take_rows(int32_t max_rows, bool sparse) {
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) {
        throw std::runtime_error("The SAS reader is closed.");
    }
    sparse_strings = sparse;
    consumer_started = true;
    requested_rows = max_rows;
    cond.notify_all();  // releases a decode thread parked after the metadata

    SliceBatch batch;
    if (max_rows < 1) {
        return batch;
    }

    int32_t start = front_offset;
    uint64_t gathered_bytes = 0;
    size_t position = 0;
    while (chunk_bytes == 0 || gathered_bytes < chunk_bytes) {
        if (taken.size() == position) {
            bool exhausted = false;
            while (!ready) {
                if (finished) {
                    if (final_error.failed && batch.row_count == 0) {
                        final_error.rethrow();
                    }
                    exhausted = true;
                    break;
                }
                cond.wait_for(lock, std::chrono::milliseconds(WAIT_SLICE_MS));
                lock.unlock();
                check_interrupt();
                lock.lock();
            }
            if (exhausted) {
                break;
            }
            taken.push_back(std::move(ready));
            cond.notify_all();
        }

        const ColumnChunk &chunk = *taken[position];
        int32_t end = start + std::min(max_rows - batch.row_count, chunk.row_count - start);
        const uint64_t before = start == 0 ? 0 : chunk.row_end_bytes[static_cast<size_t>(start) - 1];
        if (chunk_bytes != 0) {
            // The row whose cumulative size reaches the budget is included, so every chunk
            // touched gives at least one row.
            const uint64_t remaining = chunk_bytes - gathered_bytes;
            const uint64_t target = before > UINT64_MAX - remaining ? UINT64_MAX : before + remaining;
            const auto first = chunk.row_end_bytes.begin() + start;
            const auto last = chunk.row_end_bytes.begin() + end;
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
    return batch;
}

void Reader::consume_rows(int32_t n) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (n <= 0) {
            return;
        }
        rows_delivered += static_cast<uint64_t>(n);
        while (n > 0 && !taken.empty()) {
            const ColumnChunk &chunk = *taken.front();
            const int32_t k = std::min(n, chunk.row_count - front_offset);
            front_offset += k;
            n -= k;
            if (front_offset == chunk.row_count) {
                // spare_chunks has room reserved for MAX_SPARE_CHUNKS, so keeping one never
                // allocates; a chunk beyond that is freed with its queue entry.
                if (spare_chunks.size() < MAX_SPARE_CHUNKS) {
                    spare_chunks.push_back(std::move(taken.front()));
                }
                taken.pop_front();
                front_offset = 0;
            }
        }
    }
    cond.notify_all();
}

void Reader::check_interrupt() {
    Rboolean completed;
    try {
        InterruptsAllowed allowed;
        completed = R_ToplevelExec(interrupt_probe, nullptr);
    } catch (...) {
        stop();
        throw;
    }
    if (completed) {
        return;
    }
    stop();
    throw Rcpp::internal::InterruptedException();
}
