// The .Call entry points. Each one runs the export frame every routine shares: R's RNG
// state is fetched on entry and stored back on exit, the R arguments are converted with
// Rcpp's conversions (and their standard messages), the engine function is called with
// its result kept protected, and every exception becomes an R outcome: Rcpp's interrupt
// exception R's interrupt, an R unwind that passed through C++ frames is resumed, and
// any other exception an R error carrying its text.
#include "entry/call_frames.h"
#include "entry/routines.h"

#include <utility>

SEXP _vorliq_native_open(SEXP pathSEXP, SEXP columnsSEXP, SEXP encodingSEXP, SEXP chunk_bytesSEXP,
                         SEXP classifySEXP, SEXP skipSEXP, SEXP n_maxSEXP) {
    BEGIN_RCPP
    Rcpp::RObject rcpp_result_gen;
    Rcpp::RNGScope rcpp_rngScope_gen;
    // Converted last argument first, so that with several wrong arguments the row window
    // is reported before the function, the number, the encoding, the columns and the path.
    double n_max = Rcpp::as<double>(n_maxSEXP);
    double skip = Rcpp::as<double>(skipSEXP);
    Rcpp::Function classify(classifySEXP);
    double chunk_bytes = Rcpp::as<double>(chunk_bytesSEXP);
    std::string encoding = Rcpp::as<std::string>(encodingSEXP);
    std::vector<std::string> columns = Rcpp::as<std::vector<std::string>>(columnsSEXP);
    std::string path = Rcpp::as<std::string>(pathSEXP);
    rcpp_result_gen = native_open(std::move(path), std::move(columns), std::move(encoding), chunk_bytes, classify,
                                  skip, n_max);
    return rcpp_result_gen;
    END_RCPP
}

SEXP _vorliq_native_close(SEXP handleSEXP) {
    BEGIN_RCPP
    Rcpp::RNGScope rcpp_rngScope_gen;
    native_close(handleSEXP);
    return R_NilValue;
    END_RCPP
}
