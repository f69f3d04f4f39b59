// Calling R's allocating API from C++ frames without letting an R error longjmp
// over live destructors.
//
// Any R allocation can fail with an R error (out of memory, protection stack
// overflow, an embedded nul in a string), and R reports errors with longjmp. A
// longjmp that crosses a C++ frame skips that frame's destructors, so the code
// here never calls such an R function directly from a frame that owns C++
// objects. Instead the R work is written as a small body that owns nothing with
// a destructor and throws nothing, and the body runs under R's unwind
// protection: an R error inside it stops the body, the R unwind is parked, and
// a C++ exception (Rcpp's long-jump exception) carries it through the C++
// frames, running their destructors; the routine's call frame then resumes the
// parked R unwind.
//
// Vectors that must outlive one body are protected inside the body and
// released by a ProtectedValues scope, which counts a protection only once the
// body has returned (if the body fails, R has already dropped everything the
// body protected).
#ifndef VORLIQ_R_R_UNWIND_H
#define VORLIQ_R_R_UNWIND_H

#include "rcpp_api.h"

namespace vorliq_unwind_detail {

template <typename Body>
SEXP call_body(void *body) {
    return (*static_cast<Body *>(body))();
}

} // namespace vorliq_unwind_detail

// Runs `body` (a callable returning SEXP) under R's unwind protection. The body
// must not throw and must not own objects with non-trivial destructors.
template <typename Body>
SEXP run_unwind_protected(Body &body) {
    return Rcpp::unwindProtect(&vorliq_unwind_detail::call_body<Body>, &body);
}

// Releases, when the scope ends, the values that unwind-protected bodies left
// protected on R's protection stack. Scopes must end in the reverse order of
// their creation, like any other use of that stack.
class ProtectedValues {
public:
    ProtectedValues() = default;
    ProtectedValues(const ProtectedValues &) = delete;
    ProtectedValues &operator=(const ProtectedValues &) = delete;
    ~ProtectedValues() {
        if (count_ > 0) {
            UNPROTECT(count_);
        }
    }

    // Runs a body that returns one value which it has PROTECTed as its last
    // protection; the value stays protected until this scope ends.
    template <typename Body>
    SEXP keep(Body &body) {
        SEXP value = run_unwind_protected(body);
        ++count_;
        return value;
    }

private:
    int count_ = 0;
};

#endif
