// Rcpp and R's API for the R side of the library (entry, data frames, Arrow export,
// diagnostics). Rcpp's own headers cast the callables it looks up in R to their function
// types, which -Wextra reports; that warning is silenced for those headers only.
#ifndef VORLIQ_R_RCPP_API_H
#define VORLIQ_R_RCPP_API_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
#endif
#include <Rcpp.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
