#include "interrupts.h"

#include <R_ext/GraphicsEngine.h>  // R_interrupts_suspended

namespace {

// The innermost DeferredInterrupts scope; R's thread is the only one that touches it.
DeferredInterrupts *innermost = nullptr;

void check_user_interrupt(void *) {
    R_CheckUserInterrupt();
}

// Sets R's interrupt state for the lifetime of the scope.
class InterruptState {
public:
    explicit InterruptState(Rboolean state) : saved_(R_interrupts_suspended) {
        R_interrupts_suspended = state;
    }
    ~InterruptState() {
        R_interrupts_suspended = saved_;
    }
    InterruptState(const InterruptState &) = delete;
    InterruptState &operator=(const InterruptState &) = delete;

private:
    Rboolean saved_;
};

}  // namespace

DeferredInterrupts::DeferredInterrupts() : saved_(R_interrupts_suspended), outer_(innermost) {
    innermost = this;
    R_interrupts_suspended = TRUE;
}

DeferredInterrupts::~DeferredInterrupts() {
    R_interrupts_suspended = saved_;
    innermost = outer_;
}

bool DeferredInterrupts::caller_suspended() {
    return (innermost != nullptr ? innermost->saved_ : R_interrupts_suspended) != FALSE;
}

void r_interrupt_probe() {
    if (DeferredInterrupts::caller_suspended()) {
        // R would not act on the interrupt for this caller; it stays pending until the
        // caller resumes interrupts.
        return;
    }
    Rboolean completed;
    {
        InterruptState callers_state(FALSE);
        completed = R_ToplevelExec(check_user_interrupt, nullptr);
    }
    if (!completed) {
        throw Rcpp::internal::InterruptedException();
    }
}
