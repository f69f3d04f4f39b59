// The consumer's view of taken rows: slices of handed-over chunks, borrowed from the
// hand-off queue between take_rows and consume_rows.
#ifndef VORLIQ_ENGINE_SLICE_BATCH_H
#define VORLIQ_ENGINE_SLICE_BATCH_H

#include "engine/column_model.h"

#include <cstdint>
#include <memory>
#include <vector>

class HandoffQueue;

// The rows [begin_row, end_row) of one taken chunk.
struct ChunkSlice {
    const ColumnChunk *chunk = nullptr;
    int32_t begin_row = 0;
    int32_t end_row = 0;
};

// Marks a batch as open on its queue until consume_rows or until the batch is dropped
// (a conversion that failed), so that a call made from inside a conversion, for example
// from an R event handler run during an interrupt check, is refused instead of taking or
// freeing the rows being converted. A lease that outlives its queue does nothing.
// Move-only; consumer thread only.
class BatchLease {
public:
    BatchLease() = default;
    BatchLease(std::weak_ptr<HandoffQueue *> queue, uint64_t generation)
        : queue_(std::move(queue)), generation_(generation) {}
    BatchLease(BatchLease &&other) noexcept = default;
    BatchLease &operator=(BatchLease &&other) noexcept;
    BatchLease(const BatchLease &) = delete;
    BatchLease &operator=(const BatchLease &) = delete;
    ~BatchLease() { release(); }

private:
    void release() noexcept;

    std::weak_ptr<HandoffQueue *> queue_;
    uint64_t generation_ = 0;
};

// The rows one consumer call converts, in row order. Valid until the next consume_rows
// or stop on the same reader.
struct SliceBatch {
    std::vector<ChunkSlice> slices;
    int32_t row_count = 0;
    BatchLease lease;
};

#endif
