# Arrow record batches of a reader, handed to nanoarrow.
#
# The native routines return each batch as an ArrowArray and its ArrowSchema in two
# external pointers that own them. Importing moves the structures into nanoarrow
# objects (the native pointers keep released shells, which their finalizers free).

require_optional <- function(pkg, what) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop(sprintf("%s needs the package '%s'; install it with install.packages(\"%s\").",
                 what, pkg, pkg), call. = FALSE)
  }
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
#' `sas7bdat_arrow_next()` returns the reader's next rows as one Arrow record batch (a
#' `nanoarrow_array` of a struct type, one child per selected column); `NULL` at the
#' end of the data. `sas7bdat_arrow_schema()` returns the schema those batches have.
#' Both need the package nanoarrow.
#'
#' Columns keep their SAS metadata as Arrow field metadata: "sas.label", "sas.format",
#' "sas.type" ("numeric", "character", "date", "datetime" or "time"), "sas.units" and
#' "sas.missing_tags"; the table's name, label and encoding are schema metadata
#' ("sas.table_name", "sas.label", "sas.encoding"). With `dates = TRUE`, date columns
#' are Arrow dates (date32) and datetime columns UTC timestamps in microseconds; time
#' columns stay seconds since midnight (float64). With `dates = FALSE` every number
#' keeps its SAS value. Missing values are nulls; with `missing_tags = TRUE` every
#' numeric column gets a text column named "<column>_sas_missing" holding the letter
#' ("a" to "z" or "_") of each special missing value (.A to .Z, ._) and null elsewhere,
#' so that `.A` can be told from a plain missing value. A batch owns its memory: it stays
#' valid after later batches and after the reader is closed.
#'
#' @param reader A reader from [sas7bdat_open()].
#' @param n The largest number of rows in the batch.
#' @param dates Export date and datetime columns as Arrow dates and timestamps.
#' @param missing_tags Add a tag column per numeric column.
#' @return A `nanoarrow_array`, a `nanoarrow_schema`, or `NULL`.
#' @examples
#' if (requireNamespace("nanoarrow", quietly = TRUE)) {
#'   reader <- sas7bdat_open(system.file("extdata", "sample.sas7bdat", package = "vorliq"))
#'   batch <- sas7bdat_arrow_next(reader, n = 10)
#'   as.data.frame(batch)
#'   sas7bdat_close(reader)
#' }
#' @export
sas7bdat_arrow_next <- function(reader, n = 65536L, dates = TRUE, missing_tags = FALSE) {
  require_optional("nanoarrow", "sas7bdat_arrow_next()")
  batch <- .Call(`_vorliq_native_arrow_next`, reader_handle(reader), n, dates,
                 reader_tag_columns(reader, missing_tags))
  if (is.null(batch)) return(NULL)
  import_batch(batch)
}

#' @rdname sas7bdat_arrow_next
#' @export
sas7bdat_arrow_schema <- function(reader, dates = TRUE, missing_tags = FALSE) {
  require_optional("nanoarrow", "sas7bdat_arrow_schema()")
  import_schema(.Call(`_vorliq_native_arrow_schema`, reader_handle(reader), dates,
                      reader_tag_columns(reader, missing_tags)))
}

#' @rdname sas7bdat_arrow_next
#' @param reset Set the count back to zero after reading it.
#' @return `sas7bdat_arrow_allocated_bytes()`: the bytes of column buffers the reader's
#'   batches have allocated since it was opened or since the last reset.
#' @export
sas7bdat_arrow_allocated_bytes <- function(reader, reset = FALSE) {
  .Call(`_vorliq_native_arrow_allocated_bytes`, reader_handle(reader), reset)
}
