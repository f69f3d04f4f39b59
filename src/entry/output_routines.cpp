// .Call entry points of the data-frame and information routines. They share the
// export frame of the other routines (call_frames.cpp): R's RNG scope, Rcpp's
// argument conversions with their standard messages, the result kept protected
// until return, and every exception turned into R's interrupt, a resumed R
// unwind, or an R error carrying its text.
#include "entry/call_frames.h"
#include "entry/routines.h"
#include "entry/interrupts.h"

#include <cstdint>

namespace {

// native_next and native_read_all take the same arguments and share one frame.
template <SEXP (*read_rows)(SEXP, int32_t, bool)>
SEXP read_frame(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    int32_t chunk_rows = Rcpp::as<int32_t>(chunk_rowsSEXP);
    bool dates = Rcpp::as<bool>(datesSEXP);
    DeferredInterrupts deferred;  // acted on only where the reader can be closed first
    rcpp_result_gen = read_rows(handleSEXP, chunk_rows, dates);
    return rcpp_result_gen;
    END_RCPP
}

}  // namespace

SEXP _vorliq_native_next(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP) {
    return read_frame<native_next>(handleSEXP, chunk_rowsSEXP, datesSEXP);
}

SEXP _vorliq_native_read_all(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP) {
    return read_frame<native_read_all>(handleSEXP, chunk_rowsSEXP, datesSEXP);
}

SEXP _vorliq_native_info(SEXP handleSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = native_info(handleSEXP);
    return rcpp_result_gen;
    END_RCPP
}
