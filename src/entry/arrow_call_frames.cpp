// .Call entry points of the Arrow routines, in the export frame every routine shares
// (see call_frames.cpp): RNG scope, Rcpp's argument conversions and messages, the
// result kept protected, every exception turned into an R outcome.
#include "entry/call_frames.h"
#include "entry/routines.h"
#include "entry/interrupts.h"
#include "arrow/stream.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

SEXP _vorliq_native_arrow_schema(SEXP handleSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    bool dates = Rcpp::as<bool>(datesSEXP);
    std::vector<std::string> tag_columns = Rcpp::as<std::vector<std::string>>(tag_columnsSEXP);
    rcpp_result_gen = native_arrow_schema(handleSEXP, dates, std::move(tag_columns));
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_arrow_next(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    int32_t chunk_rows = Rcpp::as<int32_t>(chunk_rowsSEXP);
    bool dates = Rcpp::as<bool>(datesSEXP);
    std::vector<std::string> tag_columns = Rcpp::as<std::vector<std::string>>(tag_columnsSEXP);
    DeferredInterrupts deferred;  // acted on only where the reader can be closed first
    rcpp_result_gen = native_arrow_next(handleSEXP, chunk_rows, dates, std::move(tag_columns));
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_arrow_allocated_bytes(SEXP handleSEXP, SEXP resetSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    bool reset = Rcpp::as<bool>(resetSEXP);
    rcpp_result_gen = Rcpp::wrap(native_arrow_allocated_bytes(handleSEXP, reset));
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_arrow_stream(SEXP handleSEXP, SEXP chunk_rowsSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    int32_t chunk_rows = Rcpp::as<int32_t>(chunk_rowsSEXP);
    bool dates = Rcpp::as<bool>(datesSEXP);
    std::vector<std::string> tag_columns = Rcpp::as<std::vector<std::string>>(tag_columnsSEXP);
    rcpp_result_gen = native_arrow_stream(handleSEXP, chunk_rows, dates, std::move(tag_columns));
    return rcpp_result_gen;
    END_RCPP
}
