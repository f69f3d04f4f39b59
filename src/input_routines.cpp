// The R side of the zstd inputs: R's own connections decompress gzip, bzip2 and xz, but
// not zstd, so a .zst input is streamed into its temporary plain file here. Each routine
// returns NULL on success or the failure's text, which the R function words for the user.
#include "engine/zstd_file.h"
#include "interrupts.h"
#include "rcpp_api.h"

#include <stdexcept>
#include <string>

namespace {

std::string path_bytes(SEXP path) {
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

}  // namespace

// [[Rcpp::export]]
bool native_zstd_supported() {
    return zstd_files_supported();
}

// Decompresses the zstd file `from` into `to`. An interrupt stops it between blocks
// (the caller removes what was written).
// [[Rcpp::export]]
SEXP native_zstd_decompress(SEXP from, SEXP to) {
    const std::string source = path_bytes(from);
    const std::string target = path_bytes(to);
    try {
        DeferredInterrupts deferred;
        zstd_decompress_file(source, target, r_interrupt_probe);
    } catch (const std::runtime_error &error) {
        return Rf_mkString(error.what());
    }
    return R_NilValue;
}

// [[Rcpp::export]]
SEXP native_zstd_compress(SEXP from, SEXP to, int level) {
    try {
        zstd_compress_file(path_bytes(from), path_bytes(to), level);
    } catch (const std::runtime_error &error) {
        return Rf_mkString(error.what());
    }
    return R_NilValue;
}
