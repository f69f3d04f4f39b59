/*
 * Turns doubles given by a caller into integer limits for a read, refusing NaN and negatives
 * before the cast, because casting a double outside the target's range is undefined.
 */
#include "engine/reader_options.h"
#include "engine/native_error.h"

#include <cmath>
#include <stdexcept>

uint64_t chunk_bytes_from_double(double budget) {
    // Negative and NaN budgets have no meaning and would be undefined to convert.
    if (std::isnan(budget) || budget < 0.0) {
        throw NativeError(ErrorKind::argument, "Chunk byte limit must be a non-negative number.");
    }
    if (budget >= 18446744073709551616.0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(budget);
}

int64_t row_window_count(double count, const char *message) {
    // Negated so that NaN, which fails the comparison, is refused too.
    if (!(count >= 0.0)) {
        throw std::invalid_argument(message);
    }
    constexpr double most = 9007199254740992.0;  // 2^53
    return static_cast<int64_t>(count < most ? count : most);
}
