// A path argument of a routine as the bytes to hand the file system.
#ifndef VORLIQ_R_PATH_ARGUMENT_H
#define VORLIQ_R_PATH_ARGUMENT_H

#include "rcpp_api.h"

#include <string>

// What R holds for a single string (UTF-8 on Windows, and for Latin-1 strings); anything
// else stops with "A path must be a single string."
std::string native_path_string(SEXP path);

#endif
