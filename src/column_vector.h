// R vectors for selected columns and the data-frame attributes of a result.
#ifndef VORLIQ_R_COLUMN_VECTOR_H
#define VORLIQ_R_COLUMN_VECTOR_H

#include "rcpp_api.h"
#include "engine/reader.h"

#include <cstdint>

// Allocates the vector of one column (character for a string column, double
// otherwise, uninitialised) of `length` rows, with its SAS label and format and,
// when `dates` is set, the R classes of its kind.
//
// Calls R's allocating API directly: call it only inside an unwind-protected body
// (r_unwind.h). The result is not protected; store it (for example with
// SET_VECTOR_ELT into a protected list) before allocating again.
SEXP make_column_vector(const ColumnSpec &spec, int32_t length, bool dates);

// Sets the attributes make_column_vector gives a vector of `spec`'s column. Calls R's
// allocating API: only inside an unwind-protected body; `vector` must be protected.
void set_column_attributes(SEXP vector, const ColumnSpec &spec, bool dates);

// Makes `list` (one filled vector per selected column) a data frame of `rows` rows
// with the columns' names and the file's label.
void finish_data_frame(const Reader &reader, SEXP list, int32_t rows);

#endif
