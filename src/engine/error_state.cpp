// The error record shared by the decode thread and the consumer.
#include "engine/error_state.h"

#include <exception>
#include <stdexcept>

void ErrorState::rethrow() const {
    if (message.empty()) {
        throw std::runtime_error("Unknown native SAS reader error.");
    }
    throw std::runtime_error(message);
}

void record_current_exception(ErrorState &state) noexcept {
    state.failed = true;
    try {
        throw;
    } catch (const std::exception &error) {
        try {
            state.message = error.what();
        } catch (...) {
            // Keep the previous text when even copying the message fails.
        }
    } catch (...) {
        // An exception of unknown type leaves the message as it was.
    }
}
