// The outcome record of a decode: a failed flag and the error the consumer sees.
#ifndef VORLIQ_ENGINE_ERROR_STATE_H
#define VORLIQ_ENGINE_ERROR_STATE_H

#include "engine/native_error.h"

#include <string>

struct ErrorState {
    bool failed = false;
    ErrorKind kind = ErrorKind::other;
    std::string message;
    int code = -1;  // the decoder's error code, -1 for none
    ErrorFacts facts;

    // Raises a NativeError with this record's kind, code and facts, and `message` or
    // "Unknown native SAS reader error." when the message is empty.
    [[noreturn]] void rethrow() const;
};

// Called inside a catch handler: marks `state` failed and, for a standard exception,
// takes over its text (and, for a NativeError, its kind, code and facts). Never throws.
void record_current_exception(ErrorState &state) noexcept;

#endif
