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

SEXP _vorliq_native_parquet_part(SEXP footerSEXP, SEXP shiftSEXP, SEXP first_ordinalSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    double shift = Rcpp::as<double>(shiftSEXP);
    double first_ordinal = Rcpp::as<double>(first_ordinalSEXP);
    rcpp_result_gen = native_parquet_part(footerSEXP, shift, first_ordinal);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_parquet_footer(SEXP first_footerSEXP, SEXP num_rowsSEXP, SEXP row_group_countSEXP,
                                   SEXP row_groupsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    double num_rows = Rcpp::as<double>(num_rowsSEXP);
    double row_group_count = Rcpp::as<double>(row_group_countSEXP);
    rcpp_result_gen = native_parquet_footer(first_footerSEXP, num_rows, row_group_count, row_groupsSEXP);
    return rcpp_result_gen;
    END_RCPP
}
