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

#' Arrow record batches of a SAS7BDAT reader
#'
#' \code{sas7bdat_arrow_next()} returns the next rows of a reader as one Arrow record
#' batch: a \code{nanoarrow_array} of a struct type with one child per selected column.
#' \code{sas7bdat_arrow_schema()} returns the schema those batches have. Both need the
#' package \pkg{nanoarrow}.
#'
#' @param reader A reader from \code{\link{sas7bdat_open}}.
#' @param n The largest number of rows in the batch (a byte budget given to
#'   \code{sas7bdat_open} may make batches smaller).
#' @param dates \code{TRUE}: date columns become Arrow dates (date32) and datetime
#'   columns UTC timestamps in microseconds. \code{FALSE}: every number keeps its SAS value
#'   (days or seconds since 1960-01-01).
#' @param missing_tags \code{TRUE}: every numeric column gets a text column named
#'   \code{"<column>_sas_missing"} holding the letter (\code{"a"} to \code{"z"}, \code{"_"})
#'   of each SAS special missing value (\code{.A} to \code{.Z}, \code{._}) and null
#'   elsewhere.
#' @details
#' Every SAS missing value is an Arrow null; the tag columns keep what kind of missing
#' value it was. Time columns are seconds since midnight (float64) either way.
#'
#' The SAS metadata travels as Arrow metadata. Schema: \code{"sas.table_name"},
#' \code{"sas.label"}, \code{"sas.encoding"}. Each column: \code{"sas.label"},
#' \code{"sas.format"}, \code{"sas.type"} (\code{"numeric"}, \code{"character"},
#' \code{"date"}, \code{"datetime"} or \code{"time"}), \code{"sas.units"} (what the numbers
#' count: \code{"original"} for SAS values, \code{"days since 1970-01-01"},
#' \code{"microseconds since 1970-01-01 UTC"} or \code{"seconds"}) and
#' \code{"sas.missing_tags"} (the name of its tag column, or empty). A tag column has
#' \code{"sas.missing_for"}, the column it belongs to.
#'
#' A batch owns its memory: it stays valid after later batches and after the reader is
#' closed. A date that is not a whole number of days, or a datetime beyond the range of
#' a microsecond timestamp, fails the batch with an error of class
#' \code{"vorliq_error_arrow"} naming the column; the rows of a failed batch are not
#' consumed, so the next call (for example with \code{dates = FALSE}) offers them again.
#' @return
#' \code{sas7bdat_arrow_next()}: a \code{nanoarrow_array}, or \code{NULL} at the end of
#' the data. \code{sas7bdat_arrow_schema()}: a \code{nanoarrow_schema}.
#' @seealso \code{\link{sas7bdat_to_parquet}}, \code{\link{as_nanoarrow_array_stream.sas7bdat_reader}}
#' @examples
#' if (requireNamespace("nanoarrow", quietly = TRUE)) {
#'   reader <- sas7bdat_open(system.file("extdata", "sample.sas7bdat", package = "vorliq"))
#'   batch <- sas7bdat_arrow_next(reader, n = 4, missing_tags = TRUE)
#'   as.data.frame(batch)
#'   sas7bdat_arrow_schema(reader)$children$visit_date$metadata
#'   sas7bdat_close(reader)
#' }
#' @export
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

#' @rdname sas7bdat_arrow_next
#' @export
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

# The bytes of column buffers the reader's Arrow batches have allocated since it was
# opened or since the last reset (a double); `reset` sets the count back to zero after
# reading it. Internal: the tests use it to see that batches allocate what they hold.
sas7bdat_arrow_allocated_bytes <- function(reader, reset = FALSE) {
  call <- sys.call()
  reset <- check_flag(reset, "reset", call)
  with_arrow_errors(.Call(`_vorliq_native_arrow_allocated_bytes`, reader_handle(reader), reset),
                    reader, call)
}

# nanoarrow is suggested, not imported: the method is registered for its generic when
# nanoarrow is loaded. The stream keeps the reader alive.
#' A SAS7BDAT reader as an Arrow array stream
#'
#' The method of \code{nanoarrow::as_nanoarrow_array_stream()} for a reader from
#' \code{\link{sas7bdat_open}}: an Arrow stream of record batches over the reader's
#' remaining rows, so that \pkg{nanoarrow}, \pkg{arrow} or \pkg{duckdb} consume a SAS file
#' batch by batch without a data frame in between.
#'
#' @param x A reader from \code{\link{sas7bdat_open}}.
#' @param ... Unused.
#' @param schema Must be \code{NULL}: the stream has the reader's own schema (see
#'   \code{\link{sas7bdat_arrow_schema}}).
#' @param n Rows per batch.
#' @param dates,missing_tags As in \code{\link{sas7bdat_arrow_next}}.
#' @details
#' The batches are those \code{\link{sas7bdat_arrow_next}} returns, with the same schema
#' and SAS metadata; reading them consumes the reader's rows. The stream keeps the reader
#' alive. Batches are pulled on R's main thread (as nanoarrow, arrow and duckdb do when
#' called from R); a pull from another thread fails with an error. An interrupt while a
#' batch is read closes the reader and ends the stream with an error.
#' @return A \code{nanoarrow_array_stream}.
#' @examples
#' if (requireNamespace("nanoarrow", quietly = TRUE)) {
#'   reader <- sas7bdat_open(system.file("extdata", "sample.sas7bdat", package = "vorliq"))
#'   stream <- nanoarrow::as_nanoarrow_array_stream(reader, n = 4)
#'   stream$get_next()   # the first 4 rows
#'   as.data.frame(stream) # the rest
#'   sas7bdat_close(reader)
#' }
#' @usage
#' \method{as_nanoarrow_array_stream}{sas7bdat_reader}(x, ..., schema = NULL, n = 65536L,
#'   dates = TRUE, missing_tags = FALSE)
#' @exportS3Method nanoarrow::as_nanoarrow_array_stream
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
