// Construction, status, stop and destruction of a Reader.
#include "engine/reader.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace {

uint64_t double_bits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double bits_double(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Truncates toward zero. A budget beyond the 64-bit range is no limit at all; negative
// and NaN budgets have no meaning and would be undefined to convert.
uint64_t chunk_bytes_from_double(double budget) {
    if (std::isnan(budget) || budget < 0.0) {
        throw std::invalid_argument("Chunk byte limit must be a non-negative number.");
    }
    if (budget >= 18446744073709551616.0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(budget);
}

// Lower-cases A to Z only, whatever locale R runs in.
int ascii_lower(int code) {
    return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
}

}  // namespace

Reader::Reader(std::string path_, std::vector<std::string> requested_columns_,
               std::string encoding, double chunk_bytes_)
    : path(std::move(path_)),
      encoding_override(std::move(encoding)),
      requested_columns(std::move(requested_columns_)),
      chunk_bytes(chunk_bytes_from_double(chunk_bytes_)) {
    spare_chunks.reserve(MAX_SPARE_CHUNKS);
    // A SAS special missing value travels as R's NA with its lower-case tag letter in bits
    // 32 to 39, so it stays NA in R while the tag remains readable.
    const uint64_t na_bits = double_bits(NA_REAL);
    missing_values[0] = NA_REAL;
    missing_values[1] = NA_REAL;
    for (int code = 2; code < 256; ++code) {
        const uint64_t tag = static_cast<uint64_t>(ascii_lower(code));
        missing_values[code] = bits_double(na_bits | (tag << 32));
    }
}

Reader::~Reader() {
    try {
        stop();
    } catch (...) {
        // stop() only fails if joining fails; the thread's destructor then ends the
        // process, as destroying a running thread must.
    }
}

#ifdef _WIN32

void Reader::start() {
    decode_thread = std::thread(&Reader::decode_main, this);
}

#else

// The decode thread is started with asynchronous signals blocked (it inherits the mask),
// so that R's signal handlers, which may call into R, only ever run on R's thread.
// Faults stay deliverable.
void Reader::start() {
    sigset_t blocked;
    sigset_t previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        decode_thread = std::thread(&Reader::decode_main, this);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

#endif

void Reader::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        cancel_requested.exchange(true);
    }
    cond.notify_all();
    if (decode_thread.joinable()) {
        decode_thread.join();
    }
    std::lock_guard<std::mutex> guard(mutex);
    ready.reset();
    taken.clear();
    front_offset = 0;
    spare_chunks.clear();
    filling.reset();
    closed = true;
}

const char *Reader::status() {
    std::lock_guard<std::mutex> guard(mutex);
    if (closed) {
        return "closed";
    }
    if (final_error.failed) {
        return "error";
    }
    if (finished && !ready && taken.empty()) {
        return "eof";
    }
    return "open";
}
