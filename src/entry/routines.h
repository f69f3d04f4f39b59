// The engine functions behind the registered .Call routines, with plain C++ arguments.
// The call frames in this folder convert R's arguments to these types, call the
// function, and turn every exception into an R error or interrupt. The functions that
// read a file run their bodies in with_native_conditions (native_condition.h), so that
// their failures reach R as conditions that carry the failure as data.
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

// A path argument as the bytes to hand the file system: what R holds (UTF-8 on Windows).
std::string native_path_string(SEXP path);

// Writes every row of a newly opened reader as a Parquet file next to `target`, not yet
// in its place: list(file = a handle of the finished temporary file, error = NULL), or
// list(file = NULL, error = <message>) when the target cannot be written (nothing is
// left behind then). Other failures raise R errors.
SEXP native_parquet_write(SEXP handle, SEXP target, bool dates, std::vector<std::string> tag_columns,
                          std::string codec, int level, int batch_rows, double row_group_rows,
                          double row_group_bytes, double dictionary_bytes, std::string created_by);

// Moves a written file to its target: NULL, or the message of why not (the temporary file
// is removed then).
SEXP native_parquet_commit(SEXP file, bool overwrite);

// Removes a written file that will not be committed.
void native_parquet_discard(SEXP file);

// The compressions: list(name, built_in, min_level, max_level, default_level).
SEXP native_parquet_codecs();

// "directory", "file", "none" or "other".
std::string native_path_kind(SEXP path);
bool native_same_file(SEXP a, SEXP b);
bool native_remove_file(SEXP path);

// Stops the reader; the handle stays valid for native_info.
void native_close(SEXP handle);

// The reader's information list.
SEXP native_info(SEXP handle);

#endif
