// The engine functions behind the registered .Call routines, with plain C++ arguments.
// The call frames in this folder convert R's arguments to these types, call the
// function, and turn every exception into an R error or interrupt.
#ifndef VORLIQ_ENTRY_ROUTINES_H
#define VORLIQ_ENTRY_ROUTINES_H

#include "entry/rcpp_api.h"

#include <cstdint>
#include <string>
#include <vector>

// Opens a reader and returns its handle once the file's columns are known. The reader
// delivers the rows after the first `skip`, at most `n_max` of them (0: all).
SEXP native_open(std::string path, std::vector<std::string> columns, std::string encoding,
                 double chunk_bytes, Rcpp::Function classify, double skip, double n_max);

// The next rows as a data frame, or R NULL at the end of the data.
SEXP native_next(SEXP handle, int32_t chunk_rows, bool dates);

// Every row of a newly opened reader as one data frame.
SEXP native_read_all(SEXP handle, int32_t chunk_rows, bool dates);

// The reader's Arrow schema (an external pointer owning an ArrowSchema).
SEXP native_arrow_schema(SEXP handle, bool dates, std::vector<std::string> tag_columns);

// The next rows as a list of an ArrowArray and its ArrowSchema in external pointers, or
// R NULL at the end of the data.
SEXP native_arrow_next(SEXP handle, int32_t chunk_rows, bool dates, std::vector<std::string> tag_columns);

// Bytes of column buffers the reader's batches have allocated (since open or the last
// reset); `reset` sets the count back to 0 after reading it.
double native_arrow_allocated_bytes(SEXP handle, bool reset);

// The footer of a Parquet part file whose pages move by `shift` bytes and whose row
// groups are numbered from `first_ordinal`: list(schema, num_rows, row_groups (the
// re-encoded row groups back to back), row_group_count).
SEXP native_parquet_part(SEXP footer, double shift, double first_ordinal);

// The footer of the joined file: the first part's footer with `num_rows` rows and the
// `row_group_count` row groups in `row_groups`.
SEXP native_parquet_footer(SEXP first_footer, double num_rows, double row_group_count, SEXP row_groups);

// Stops the reader; the handle stays valid for native_info.
void native_close(SEXP handle);

// The reader's information list.
SEXP native_info(SEXP handle);

#endif
