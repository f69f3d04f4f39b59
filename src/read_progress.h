// A cli progress bar over the rows of a whole-file read, updated between chunks on R's
// thread.
//
// cli's C API evaluates R code (its bar lives in an R environment and its handlers are R
// functions), so any of its calls may raise an R error. Creating and updating the bar
// run under R's unwind protection (r_unwind.h); a bar left unfinished, because the read
// failed or was interrupted, is cleared from the screen when the object goes, with
// cli's call run under R_ToplevelExec so that nothing can longjmp out of a destructor.
#ifndef VORLIQ_R_READ_PROGRESS_H
#define VORLIQ_R_READ_PROGRESS_H

#include "rcpp_api.h"

class ReadProgress {
public:
    // A bar named `label` (a character string) counting up to `total` rows, shown only
    // once cli's delay (option cli.progress_show_after) has passed; no bar at all when
    // `label` is NULL.
    ReadProgress(SEXP label, double total);
    ~ReadProgress();
    ReadProgress(const ReadProgress &) = delete;
    ReadProgress &operator=(const ReadProgress &) = delete;

    // Sets the bar to `rows` when cli's timer says an update is due (cheap otherwise).
    void set(double rows);
    // Ends the bar after a successful read.
    void done();

private:
    SEXP bar_ = R_NilValue;  // preserved while the bar is active
};

#endif
