// Construction, opening, stop and destruction of a Reader, and its interrupt check.
#include "engine/reader.h"

#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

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

#ifdef _WIN32

void Reader::start_thread() {
    decode_thread_ = std::thread([this] { session_.run(); });
}

#else

// The decode thread is started with asynchronous signals blocked (it inherits the mask),
// so that the consumer's signal handlers (R's among them) only ever run on the
// consumer's thread. Faults stay deliverable.
void Reader::start_thread() {
    sigset_t blocked;
    sigset_t previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        decode_thread_ = std::thread([this] { session_.run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

#endif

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
