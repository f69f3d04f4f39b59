// The error record shared by the decode thread and the consumer.
#include "engine/error_state.h"

#include <exception>
#include <stdexcept>

void ErrorState::rethrow() const {
    throw NativeError(kind, message.empty() ? "Unknown native SAS reader error." : message, facts, code);
}

void record_current_exception(ErrorState &state) noexcept {
    state.failed = true;
    try {
        throw;
    } catch (const NativeError &error) {
        try {
            state.message = error.what();
            state.kind = error.kind();
            state.code = error.code();
            state.facts = error.facts();
        } catch (...) {
            // Keep what was copied when copying the rest fails.
        }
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
