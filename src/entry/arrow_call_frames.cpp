// .Call entry points of the Arrow routines, in the export frame every routine shares
// (see call_frames.cpp): RNG scope, Rcpp's argument conversions and messages, the
// result kept protected, every exception turned into an R outcome.
#include "native_condition.h"
#include "entry/call_frames.h"
#include "entry/routines.h"
#include "entry/interrupts.h"
#include "arrow/stream.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Carries Arrow, Parquet and path calls from R into the C++ functions. Flags, numbers and strings
// become C++ values first, while reader handles, file handles and paths pass through as R objects
// for the called function to interpret. Schema, batches, stream and Parquet writing all start from
// a reader handle. Producing a Parquet file takes two calls: the write returns a handle of a
// finished temporary file, which then goes to either commit or discard.
SEXP _vorliq_native_arrow_schema(SEXP handleSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    // Declared after the result holder and therefore destroyed before it: storing R's RNG state on
    // exit can allocate and trigger a garbage collection, and the result must still be protected
    // at that moment.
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
    // Constructed after the conversions, so a wrong argument raises its error before this object
    // exists; it is also destroyed first, ahead of the RNG scope.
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
    // The count travels as a double because R's integers stop at 2147483647: 3 GiB, or 3221225472
    // bytes, would not fit, while a double is exact up to 2^53.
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
    // The lambda below moves this vector out, so it must run only once; a second run would pass on
    // a moved-from vector.
    std::vector<std::string> tag_columns = Rcpp::as<std::vector<std::string>>(tag_columnsSEXP);
    // The stream's routine lives with the stream; its failures while the stream is made
    // reach R as conditions like every other routine's.
    rcpp_result_gen = with_native_conditions(
        [&]() -> SEXP { return native_arrow_stream(handleSEXP, chunk_rows, dates, std::move(tag_columns)); });
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_parquet_write(SEXP handleSEXP, SEXP targetSEXP, SEXP datesSEXP, SEXP tag_columnsSEXP,
                                  SEXP codecSEXP, SEXP levelSEXP, SEXP batch_rowsSEXP, SEXP row_group_rowsSEXP,
                                  SEXP row_group_bytesSEXP, SEXP dictionary_bytesSEXP, SEXP created_bySEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    bool dates = Rcpp::as<bool>(datesSEXP);
    std::vector<std::string> tag_columns = Rcpp::as<std::vector<std::string>>(tag_columnsSEXP);
    std::string codec = Rcpp::as<std::string>(codecSEXP);
    int level = Rcpp::as<int>(levelSEXP);
    int batch_rows = Rcpp::as<int>(batch_rowsSEXP);
    // The row-group and dictionary limits arrive as doubles, since base R has no 64-bit integer
    // type and an int could not hold a limit above 2147483647. The batch size stays an int and is
    // bound by that range.
    double row_group_rows = Rcpp::as<double>(row_group_rowsSEXP);
    double row_group_bytes = Rcpp::as<double>(row_group_bytesSEXP);
    double dictionary_bytes = Rcpp::as<double>(dictionary_bytesSEXP);
    std::string created_by = Rcpp::as<std::string>(created_bySEXP);
    rcpp_result_gen = native_parquet_write(handleSEXP, targetSEXP, dates, std::move(tag_columns), std::move(codec),
                                           level, batch_rows, row_group_rows, row_group_bytes, dictionary_bytes,
                                           std::move(created_by));
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_parquet_commit(SEXP fileSEXP, SEXP overwriteSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    bool overwrite = Rcpp::as<bool>(overwriteSEXP);
    rcpp_result_gen = native_parquet_commit(fileSEXP, overwrite);
    return rcpp_result_gen;
    END_RCPP
}

// The called function returns nothing, so no result holder is needed: R_NilValue is a permanent
// object that the collector never frees.
SEXP _vorliq_native_parquet_discard(SEXP fileSEXP) {
    BEGIN_RCPP
    Rcpp::RNGScope rcpp_rngScope_gen;
    native_parquet_discard(fileSEXP);
    return R_NilValue;
    END_RCPP
}

SEXP _vorliq_native_parquet_codecs() {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = native_parquet_codecs();
    return rcpp_result_gen;
    END_RCPP
}

// The path stays an R object because converting it to std::string here would drop the encoding
// mark R keeps with each string.
SEXP _vorliq_native_path_kind(SEXP pathSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = Rcpp::wrap(native_path_kind(pathSEXP));
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_same_file(SEXP aSEXP, SEXP bSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = Rcpp::wrap(native_same_file(aSEXP, bSEXP));
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_remove_file(SEXP pathSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    rcpp_result_gen = Rcpp::wrap(native_remove_file(pathSEXP));
    return rcpp_result_gen;
    END_RCPP
}
