// The R side of the zstd inputs: R's own connections decompress gzip, bzip2 and xz, but
// not zstd, so a .zst input is streamed into its temporary plain file here. Each routine
// returns NULL on success or the failure's text, which the R function words for the user.
#include "engine/zstd_file.h"
#include "interrupts.h"
#include "path_argument.h"
#include "rcpp_api.h"

#include <stdexcept>
#include <string>

// [[Rcpp::export]]
bool native_zstd_supported() {
    return zstd_files_supported();
}

// Decompresses the zstd file `from` into `to`. An interrupt stops it between blocks
// (the caller removes what was written).
// [[Rcpp::export]]
SEXP native_zstd_decompress(SEXP from, SEXP to) {
    const std::string source = native_path_string(from);
    const std::string target = native_path_string(to);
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
        zstd_compress_file(native_path_string(from), native_path_string(to), level);
    } catch (const std::runtime_error &error) {
        return Rf_mkString(error.what());
    }
    return R_NilValue;
}
