// What the decode thread counts while it works: written only by the decode thread and
// read by any thread at any time, hence atomics and never a lock.
#ifndef VORLIQ_ENGINE_COUNTERS_H
#define VORLIQ_ENGINE_COUNTERS_H

#include <atomic>
#include <cstdint>

struct ReaderCounters {
    std::atomic<uint64_t> file_opens{0};
    std::atomic<uint64_t> file_closes{0};
    std::atomic<uint64_t> bytes_read{0};
    std::atomic<uint64_t> seeks{0};
    std::atomic<uint64_t> rows_decoded{0};
    std::atomic<uint64_t> estimation_rows{0};
    std::atomic<double> estimated_row_bytes{0.0};
    std::atomic<uint64_t> chunks_allocated{0};  // chunks made new rather than recycled
};

#endif
