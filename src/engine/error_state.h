// The outcome record of a decode: a failed flag and the message the consumer sees.
#ifndef VORLIQ_ENGINE_ERROR_STATE_H
#define VORLIQ_ENGINE_ERROR_STATE_H

#include <string>

struct ErrorState {
    bool failed = false;
    std::string message;

    // Raises a std::runtime_error with `message`, or with
    // "Unknown native SAS reader error." when the message is empty.
    [[noreturn]] void rethrow() const;
};

// Called inside a catch handler: marks `state` failed and, for a standard exception,
// takes over its text. Never throws.
void record_current_exception(ErrorState &state) noexcept;

#endif
