// Where R may act on a user interrupt during a read.
//
// R also acts on a pending interrupt at the end of a garbage collection, so any R
// allocation made while rows are converted could unwind the read with R's interrupt
// while the reader stays open. During a read, interrupts are therefore held back and
// acted on only by Reader::check_interrupt, which closes the reader before R's
// interrupt is raised.
#ifndef VORLIQ_ENGINE_INTERRUPTS_H
#define VORLIQ_ENGINE_INTERRUPTS_H

#include "engine/rcpp_api.h"

#include <R_ext/GraphicsEngine.h>  // R_interrupts_suspended

// Holds R's interrupts back for the lifetime of the scope (R thread only).
class DeferredInterrupts {
public:
    DeferredInterrupts() : saved_(R_interrupts_suspended) {
        R_interrupts_suspended = TRUE;
    }
    ~DeferredInterrupts() {
        R_interrupts_suspended = saved_;
    }
    DeferredInterrupts(const DeferredInterrupts &) = delete;
    DeferredInterrupts &operator=(const DeferredInterrupts &) = delete;

private:
    Rboolean saved_;
};

// Lets R act on interrupts for the lifetime of the scope (R thread only).
class InterruptsAllowed {
public:
    InterruptsAllowed() : saved_(R_interrupts_suspended) {
        R_interrupts_suspended = FALSE;
    }
    ~InterruptsAllowed() {
        R_interrupts_suspended = saved_;
    }
    InterruptsAllowed(const InterruptsAllowed &) = delete;
    InterruptsAllowed &operator=(const InterruptsAllowed &) = delete;

private:
    Rboolean saved_;
};

#endif
