// Native failures as R conditions. A routine's body runs inside with_native_conditions;
// an exception that leaves it becomes an R condition of class
// c("vorliq_native_error", "error", "condition") that carries the failure as data:
//   message  the native text
//   kind     "open", "read", "format", "truncated", "encoding", "column", "argument",
//            "closed", "state", "limit", "value", "target" or "other"
//   code     the decoder's error code (integer, NA when none)
//   reason, file, column, compression, charset_name, system_message (strings, NA when
//   not known) and file_size, charset_code, header_size, page_size, pages_declared,
//   pages_present (numbers, NA when not known).
// The condition is raised with stop() under R's unwind protection: R's jump becomes a
// C++ exception that unwinds the routine's frames and is resumed by the call frame's
// END_RCPP. Interrupts and R errors already unwinding pass through unchanged.
#ifndef VORLIQ_NATIVE_CONDITION_H
#define VORLIQ_NATIVE_CONDITION_H

#include "engine/native_error.h"
#include "rcpp_api.h"

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

// A failure copied out of its exception, so that it outlives the catch handler.
struct NativeFailure {
    ErrorKind kind = ErrorKind::other;
    std::string message;
    int code = -1;
    ErrorFacts facts;
};

// Raises `failure` as an R condition (see above); never returns.
[[noreturn]] void raise_native_condition(const NativeFailure &failure);

// The R condition object for `failure` (unprotected; may allocate and so jump).
SEXP native_condition_object(const NativeFailure &failure);

// Runs `body` and returns what it returns; an exception becomes an R condition.
template <typename Body>
auto with_native_conditions(Body &&body) -> decltype(body()) {
    NativeFailure failure;
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            return;
        } else {
            return body();
        }
    } catch (const Rcpp::LongjumpException &) {
        throw;
    } catch (const Rcpp::internal::InterruptedException &) {
        throw;
    } catch (const NativeError &error) {
        failure.kind = error.kind();
        failure.message = error.what();
        failure.code = error.code();
        failure.facts = error.facts();
    } catch (const std::exception &error) {
        failure.message = error.what();
    }
    // Raised outside the handler: the exception is destroyed before R's jump is taken.
    raise_native_condition(failure);
}

#endif
