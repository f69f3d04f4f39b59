// Construction, opening, stop and destruction of a Reader, and its interrupt check.
#include "engine/reader.h"

#include "engine/quiet_thread.h"

#include <utility>

Reader::Reader(ReaderOptions options)
    : options_(std::move(options)),
      queue_(options_.chunk_bytes),
      session_(options_, queue_, counters_),
      interrupt_check_([this] { check_interrupt(); }) {}

Reader::~Reader() {
    try {
        stop();
    } catch (...) {
        // stop() only fails if joining fails; the thread's destructor then ends the
        // process, as destroying a running thread must.
    }
}

// The decode thread runs with asynchronous signals blocked: the consumer's handlers (R's)
// only ever run on the consumer's thread.
void Reader::start_thread() {
    decode_thread_ = start_quiet_thread([this] { session_.run(); });
}

void Reader::open() {
    start_thread();
    FileMetadata metadata = queue_.wait_for_metadata(interrupt_check_);
    columns = std::move(metadata.columns);
    file_encoding = std::move(metadata.file_encoding);
    table_name = std::move(metadata.table_name);
    file_label = std::move(metadata.file_label);
    compression = std::move(metadata.compression);
    rows_total = metadata.rows_total;
}

void Reader::stop() {
    queue_.cancel();
    if (decode_thread_.joinable()) {
        decode_thread_.join();
    }
    queue_.release_chunks();
}

SliceBatch Reader::take_rows(int32_t max_rows, bool sparse, bool hold_error) {
    return queue_.take_rows(max_rows, sparse, interrupt_check_, hold_error);
}

void Reader::check_interrupt() {
    if (!options_.interrupt_probe) {
        return;
    }
    try {
        options_.interrupt_probe();
    } catch (...) {
        stop();
        throw;
    }
}
