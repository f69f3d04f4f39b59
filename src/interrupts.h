// Where R may act on a user interrupt during a read.
//
// R also acts on a pending interrupt at the end of a garbage collection, so any R
// allocation made while rows are converted could unwind the read with R's interrupt
// while the reader stays open. During a read, interrupts are therefore held back and
// acted on only by the reader's interrupt check, which closes the reader before R's
// interrupt is raised. The check honours the caller's own state: a caller that
// suspended interrupts (suspendInterrupts()) gets its read run to completion, and R acts
// on the interrupt once the caller resumes them.
#ifndef VORLIQ_R_INTERRUPTS_H
#define VORLIQ_R_INTERRUPTS_H

#include "rcpp_api.h"

// Holds R's interrupts back for the lifetime of the scope, remembering the caller's
// state for the interrupt probe (R thread only; scopes nest).
class DeferredInterrupts {
public:
    DeferredInterrupts();
    ~DeferredInterrupts();
    DeferredInterrupts(const DeferredInterrupts &) = delete;
    DeferredInterrupts &operator=(const DeferredInterrupts &) = delete;

    // Whether the code that called into the library had interrupts suspended.
    static bool caller_suspended();

private:
    Rboolean saved_;
    DeferredInterrupts *outer_;
};

// The interrupt probe every reader is opened with (R thread only). Returns when R has no
// pending interrupt, or when the caller suspended interrupts; otherwise throws Rcpp's
// interrupt exception, which the call frame turns into R's interrupt condition. R's
// event processing runs inside it, under R_ToplevelExec.
void r_interrupt_probe();

#endif
