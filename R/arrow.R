# Arrow record batches of a reader, handed to nanoarrow.
#
# The native routines return each batch as an ArrowArray and its ArrowSchema in two
# external pointers that own them. Importing moves the structures into nanoarrow
# objects (the native pointers keep released shells, which their finalizers free).

require_optional <- function(pkg, what, version = NULL) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    vorliq_abort(sprintf("%s needs the package '%s'; install it with install.packages(\"%s\").",
                         what, pkg, pkg), class = "vorliq_error_dependency", package = pkg)
  }
  if (!is.null(version) && utils::packageVersion(pkg) < version) {
    vorliq_abort(sprintf("%s needs '%s' %s or later (%s is installed); update it with install.packages(\"%s\").",
                         what, pkg, version, utils::packageVersion(pkg), pkg),
                 class = "vorliq_error_dependency", package = pkg)
  }
}

# Runs a native Arrow routine on `reader` and re-raises its errors as vorliq errors as
# the reader's other routines do; a value the export cannot hold as asked (a failure of
# kind "value") becomes a "vorliq_error_arrow" naming the file.
with_arrow_errors <- function(expr, reader, call = NULL) {
  path <- reader_path(reader)
  with_native_errors(expr, path, reader_encoding(reader), call)
}

# One tag-column name per selected column: empty for none. With `missing_tags`, every
# numeric column gets a text column "<name>_sas_missing" (made unique against the
# other names) holding the letter of each SAS special missing value.
sas_tag_columns <- function(columns, missing_tags) {
  if (!isTRUE(missing_tags)) return(rep("", nrow(columns)))
  taken <- columns$name
  vapply(seq_len(nrow(columns)), function(i) {
    if (columns$type[i] == "character") return("")
    candidate <- paste0(columns$name[i], "_sas_missing")
    k <- 1L
    while (candidate %in% taken) {
      k <- k + 1L
      candidate <- paste0(columns$name[i], "_sas_missing", k)
    }
    taken <<- c(taken, candidate)
    candidate
  }, character(1))
}

reader_tag_columns <- function(reader, missing_tags) {
  sas_tag_columns(sas7bdat_info(reader)$columns, missing_tags)
}

import_schema <- function(pointer) {
  schema <- nanoarrow::nanoarrow_allocate_schema()
  nanoarrow::nanoarrow_pointer_move(pointer, schema)
  schema
}

import_batch <- function(batch) {
  schema <- import_schema(batch$schema)
  array <- nanoarrow::nanoarrow_allocate_array()
  nanoarrow::nanoarrow_pointer_move(batch$array, array)
  nanoarrow::nanoarrow_array_set_schema(array, schema, validate = TRUE)
  array
}

# Arrow record batches of a SAS7BDAT reader
#
# `sas7bdat_arrow_next()` returns the reader's next rows as one Arrow record batch (a
# `nanoarrow_array` of a struct type, one child per selected column); `NULL` at the
# end of the data. `sas7bdat_arrow_schema()` returns the schema those batches have.
# Both need the package nanoarrow.
#
# Columns keep their SAS metadata as Arrow field metadata: "sas.label", "sas.format",
# "sas.type" ("numeric", "character", "date", "datetime" or "time"), "sas.units" and
# "sas.missing_tags"; the table's name, label and encoding are schema metadata
# ("sas.table_name", "sas.label", "sas.encoding"). With `dates = TRUE`, date columns
# are Arrow dates (date32) and datetime columns UTC timestamps in microseconds; time
# columns stay seconds since midnight (float64). With `dates = FALSE` every number
# keeps its SAS value. Missing values are nulls; with `missing_tags = TRUE` every
# numeric column gets a text column named "<column>_sas_missing" holding the letter
# ("a" to "z" or "_") of each special missing value (.A to .Z, ._) and null elsewhere,
# so that `.A` can be told from a plain missing value. A batch owns its memory: it stays
# valid after later batches and after the reader is closed.
#
# @param reader A reader from [sas7bdat_open()].
# @param n The largest number of rows in the batch.
# @param dates Export date and datetime columns as Arrow dates and timestamps.
# @param missing_tags Add a tag column per numeric column.
# @return A `nanoarrow_array`, a `nanoarrow_schema`, or `NULL`.
# @examples
# if (requireNamespace("nanoarrow", quietly = TRUE)) {
#   reader <- sas7bdat_open(system.file("extdata", "sample.sas7bdat", package = "vorliq"))
#   batch <- sas7bdat_arrow_next(reader, n = 10)
#   as.data.frame(batch)
#   sas7bdat_close(reader)
# }
# @export
sas7bdat_arrow_next <- function(reader, n = 65536L, dates = TRUE, missing_tags = FALSE) {
  call <- sys.call()
  require_optional("nanoarrow", "sas7bdat_arrow_next()")
  batch <- arrow_batch(reader, n, dates, missing_tags, call)
  if (is.null(batch)) return(NULL)
  import_batch(batch)
}

# The next batch as the native list (array, schema), or NULL at the end of the data.
arrow_batch <- function(reader, n, dates, missing_tags, call) {
  n <- check_row_count(n, "n", positive = TRUE, call = call)
  dates <- check_flag(dates, "dates", call)
  missing_tags <- check_flag(missing_tags, "missing_tags", call)
  with_arrow_errors(
    .Call(`_vorliq_native_arrow_next`, reader_handle(reader), as_native_rows(n), dates,
          reader_tag_columns(reader, missing_tags)),
    reader, call)
}

# @rdname sas7bdat_arrow_next
# @export
sas7bdat_arrow_schema <- function(reader, dates = TRUE, missing_tags = FALSE) {
  call <- sys.call()
  require_optional("nanoarrow", "sas7bdat_arrow_schema()")
  dates <- check_flag(dates, "dates", call)
  missing_tags <- check_flag(missing_tags, "missing_tags", call)
  import_schema(with_arrow_errors(
    .Call(`_vorliq_native_arrow_schema`, reader_handle(reader), dates,
          reader_tag_columns(reader, missing_tags)),
    reader, call))
}

# @rdname sas7bdat_arrow_next
# @param reset Set the count back to zero after reading it.
# @return `sas7bdat_arrow_allocated_bytes()`: the bytes of column buffers the reader's
#   batches have allocated since it was opened or since the last reset.
# @export
sas7bdat_arrow_allocated_bytes <- function(reader, reset = FALSE) {
  call <- sys.call()
  reset <- check_flag(reset, "reset", call)
  with_arrow_errors(.Call(`_vorliq_native_arrow_allocated_bytes`, reader_handle(reader), reset),
                    reader, call)
}

# An Arrow stream over a reader's remaining rows, for consumers that pull record
# batches: nanoarrow, and through it arrow and duckdb. Registered for nanoarrow's
# generic when nanoarrow is loaded (see NAMESPACE). The stream keeps the reader alive;
# its batches are those of sas7bdat_arrow_next() and consume the reader's rows.
# Help page: man/as_nanoarrow_array_stream.sas7bdat_reader.Rd.
as_nanoarrow_array_stream.sas7bdat_reader <- function(x, ..., schema = NULL, n = 65536L,
                                                      dates = TRUE, missing_tags = FALSE) {
  call <- sys.call()
  n <- check_row_count(n, "n", positive = TRUE, call = call)
  dates <- check_flag(dates, "dates", call)
  missing_tags <- check_flag(missing_tags, "missing_tags", call)
  pointer <- with_arrow_errors(
    .Call(`_vorliq_native_arrow_stream`, x$handle, as_native_rows(n), dates,
          reader_tag_columns(x, missing_tags)),
    x, call)
  stream <- nanoarrow::nanoarrow_allocate_array_stream()
  nanoarrow::nanoarrow_pointer_move(pointer, stream)
  nanoarrow::nanoarrow_pointer_set_protected(stream, x)
  if (!is.null(schema)) {
    vorliq_abort("schema must be NULL: the stream has the reader's own schema (see sas7bdat_arrow_schema()).",
                 class = "vorliq_error_argument", call = call, argument = "schema")
  }
  stream
}
