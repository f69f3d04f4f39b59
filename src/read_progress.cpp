#include "read_progress.h"
#include "r_unwind.h"

#include <cli/progress.h>

namespace {

// Bodies run under unwind protection: they own nothing and throw nothing.
struct CreateBar {
    SEXP label;
    double total;
    SEXP operator()() {
        SEXP config = PROTECT(Rf_allocVector(VECSXP, 1));
        SET_VECTOR_ELT(config, 0, label);
        Rf_setAttrib(config, R_NamesSymbol, Rf_mkString("name"));
        SEXP bar = PROTECT(cli_progress_bar(total, config));
        R_PreserveObject(bar);
        UNPROTECT(2);
        return bar;
    }
};

struct SetBar {
    SEXP bar;
    double rows;
    SEXP operator()() {
        cli_progress_set(bar, rows);
        return R_NilValue;
    }
};

struct FinishBar {
    SEXP bar;
    SEXP operator()() {
        cli_progress_done(bar);
        return R_NilValue;
    }
};

// Clears an abandoned bar: a failed read shows no finished bar.
void abandon_bar(void *bar) {
    cli_progress_set_clear(static_cast<SEXP>(bar), 1);
    cli_progress_done(static_cast<SEXP>(bar));
}

}  // namespace

ReadProgress::ReadProgress(SEXP label, double total) {
    if (Rf_isNull(label)) {
        return;
    }
    CreateBar body{label, total > 0 ? total : NA_REAL};
    bar_ = run_unwind_protected(body);
}

ReadProgress::~ReadProgress() {
    if (bar_ == R_NilValue) {
        return;
    }
    R_ToplevelExec(abandon_bar, bar_);
    R_ReleaseObject(bar_);
}

void ReadProgress::set(double rows) {
    if (bar_ != R_NilValue && CLI_SHOULD_TICK) {
        SetBar body{bar_, rows};
        run_unwind_protected(body);
    }
}

void ReadProgress::done() {
    if (bar_ == R_NilValue) {
        return;
    }
    FinishBar body{bar_};
    run_unwind_protected(body);  // on an R error the destructor clears the bar
    R_ReleaseObject(bar_);
    bar_ = R_NilValue;
}
