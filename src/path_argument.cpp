/*
 * Turns a length-one, non-NA R character vector into path bytes; off Windows, only strings marked
 * Latin-1 are translated.
 */
#include "path_argument.h"

std::string native_path_string(SEXP path) {
    if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING) {
        Rcpp::stop("A path must be a single string.");
    }
#ifdef _WIN32
    return Rf_translateCharUTF8(STRING_ELT(path, 0));
#else
    SEXP text = STRING_ELT(path, 0);
    return Rf_getCharCE(text) == CE_LATIN1 ? Rf_translateCharUTF8(text) : CHAR(text);
#endif
}
