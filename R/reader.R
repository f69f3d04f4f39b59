# The user-facing reader: thin wrappers around the registered routines. A reader is a
# list holding the native handle, the file's path as the user gave it and, for a
# compressed file or a URL, the input whose temporary file the handle reads (removed by
# sas7bdat_close, or when the reader is collected); every function also accepts the
# bare handle.

new_sas7bdat_reader <- function(handle, path, encoding = "", input = NULL) {
  structure(list(handle = handle, path = path, encoding = encoding, input = input),
            class = "sas7bdat_reader")
}

reader_handle <- function(reader) {
  if (inherits(reader, "sas7bdat_reader")) reader$handle else reader
}

# The path a reader reads, for messages; NULL when the argument is no reader at all.
reader_path <- function(reader) {
  if (inherits(reader, "sas7bdat_reader")) return(reader$path)
  if (typeof(reader) == "externalptr") {
    info <- tryCatch(.Call(`_vorliq_native_info`, reader), error = function(e) NULL)
    if (!is.null(info)) return(info$path)
  }
  NULL
}

reader_encoding <- function(reader) {
  if (inherits(reader, "sas7bdat_reader") && !is.null(reader$encoding)) reader$encoding else ""
}

# `window` is c(skip, n_max) as the native reader takes them: n_max 0 means all rows.
# `name` is the path errors name: the one the user gave when `path` is a temporary file.
open_native_reader <- function(path, columns, encoding, chunk_bytes, call, window = c(0, 0),
                               name = path) {
  with_native_errors(
    .Call(`_vorliq_native_open`, path, columns, encoding, chunk_bytes, sas_format_kind,
          window[1], window[2]),
    name, encoding, call)
}

# The decoder's row window for `skip` rows left out and at most `n_max` delivered. The
# decoder counts rows in 64 bits; whole numbers up to 2^53 (the most a double holds
# exactly, and more rows than a file may declare) reach it as they are.
row_window <- function(skip, n_max, call) {
  skip <- check_row_count(skip, "skip", allow_inf = FALSE, call = call)
  n_max <- check_row_count(n_max, "n_max", call = call)
  limit <- 2^53
  # no rows at all: skip past every row (the decoder's limit 0 means no limit)
  if (n_max == 0) return(c(limit, 0))
  c(min(skip, limit), if (n_max >= limit) 0 else n_max)
}

# The names of every column of a file, read from its metadata only.
file_column_names <- function(path, encoding, call, name = path) {
  handle <- open_native_reader(path, character(), encoding, 0, call, name = name)
  on.exit(.Call(`_vorliq_native_close`, handle))
  .Call(`_vorliq_native_info`, handle)$columns$name
}

#' Read a SAS7BDAT file chunk by chunk
#'
#' @description
#' \code{sas7bdat_open} opens a reader whose background thread decodes the file;
#' \code{sas7bdat_next} returns the next rows as a data frame, or \code{NULL} once every
#' row was delivered; \code{sas7bdat_close} stops the reader and releases the file. A
#' reader that is no longer referenced is closed by the garbage collector. Readers cannot
#' be saved and restored in another session.
#'
#' @param path,columns,encoding,chunk_bytes,n_max,skip As for \code{\link{read_sas7bdat}}; with a
#'   non-zero \code{chunk_bytes} a call to \code{sas7bdat_next} returns fewer rows once
#'   their estimated size reaches the budget (always at least one row). \code{path} may be
#'   a compressed file, a zip archive or a URL, as for \code{read_sas7bdat}; the reader
#'   keeps its temporary file until \code{sas7bdat_close} or until the reader is
#'   garbage-collected.
#' @param reader,x A reader from \code{sas7bdat_open}.
#' @param n Most rows to return: a positive whole number, or \code{Inf} for every
#'   remaining row (within the reader's \code{chunk_bytes} budget, if it has one).
#' @param dates As for \code{\link{read_sas7bdat}}.
#' @param ... Ignored.
#' @return
#' \code{sas7bdat_open}: a reader. \code{sas7bdat_next}: a data frame of 1 to \code{n}
#' rows, or \code{NULL} at the end. \code{sas7bdat_close}: \code{NULL}, invisibly.
#'
#' @section Interrupts:
#' A read can be interrupted (Ctrl-C, Esc) while it waits for the decode thread or
#' converts rows. The interrupt stops the reader: its decode thread ends, the file is
#' closed and the reader's status becomes \code{"closed"}. A stopped reader cannot resume;
#' a later \code{sas7bdat_next} fails with an error of class \code{vorliq_error_closed}.
#' Open the file again to read it. An interrupted read never returns \code{NULL} or part of
#' the rows. Inside \code{\link{suspendInterrupts}} a read is not stopped: it runs to
#' completion and R acts on the interrupt afterwards.
#'
#' @section Errors:
#' A file that fails part-way (for example a truncated file) first delivers every row
#' decoded before the failure, then raises the error on each later call; the reader's
#' status is then \code{"error"}. Error classes are listed in \code{\link{read_sas7bdat}}.
#'
#' @seealso \code{\link{sas7bdat_info}} for what a reader knows,
#' \code{\link{read_sas7bdat_chunked}} for a callback per chunk.
#' @examples
#' path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
#' reader <- sas7bdat_open(path, columns = c("name", "visit_date"))
#' reader
#' while (!is.null(rows <- sas7bdat_next(reader, n = 4))) print(rows)
#' sas7bdat_info(reader)$status      # "eof"
#' sas7bdat_close(reader)
#'
#' # the rest of a file in one call
#' reader <- sas7bdat_open(path)
#' first <- sas7bdat_next(reader, n = 2)
#' rest <- sas7bdat_next(reader, n = Inf)
#' nrow(rest)
#' sas7bdat_close(reader)
#'
#' # a closed reader cannot be read again
#' tryCatch(sas7bdat_next(reader), vorliq_error_closed = function(e) conditionMessage(e))
#' @export
sas7bdat_open <- function(path, columns = NULL, encoding = NULL, chunk_bytes = 0,
                          n_max = Inf, skip = 0) {
  open_reader(path, columns, encoding, chunk_bytes, n_max = n_max, skip = skip,
              call = sys.call())
}

open_reader <- function(path, columns = NULL, encoding = NULL, chunk_bytes = 0,
                        n_max = Inf, skip = 0, call = NULL) {
  path <- check_path(path, call)
  window <- row_window(skip, n_max, call)
  columns <- check_columns(columns, call)
  encoding <- check_encoding(encoding, call)
  chunk_bytes <- check_chunk_bytes(chunk_bytes, call)
  # A compressed file or a URL becomes a temporary plain file; until the reader holds it,
  # any failure removes it.
  input <- resolve_input(path, call)
  opened <- FALSE
  on.exit(if (!opened) release_input(input))
  file <- input$file
  names_in_file <- function() file_column_names(file, encoding, call, name = path)
  if (is.numeric(columns)) {
    columns <- resolve_columns(columns, names_in_file(), path, call)
  }
  handle <- tryCatch(
    open_native_reader(file, columns, encoding, chunk_bytes, call, window, name = path),
    vorliq_error_column = function(e) {
      # A name the file lacks may differ only in case from one it holds.
      resolved <- resolve_columns(columns, names_in_file(), path, call)
      if (identical(resolved, columns)) stop(e)
      open_native_reader(file, resolved, encoding, chunk_bytes, call, window, name = path)
    })
  opened <- TRUE
  new_sas7bdat_reader(handle, path, encoding, if (length(input$temporary)) input)
}

#' @rdname sas7bdat_open
#' @export
sas7bdat_next <- function(reader, n = 65536L, dates = TRUE) {
  call <- sys.call()
  n <- check_row_count(n, "n", positive = TRUE, call = call)
  dates <- check_flag(dates, "dates", call)
  with_native_errors(
    .Call(`_vorliq_native_next`, reader_handle(reader), as_native_rows(n), dates),
    reader_path(reader), reader_encoding(reader), call)
}

#' What a reader knows about its file
#'
#' Describes a SAS7BDAT file and how far a reader has come. Given a path, opens the file,
#' reads its metadata (no rows) and closes it again; given a reader, reports its current
#' state, also after the end of the data, an error or \code{\link{sas7bdat_close}}.
#'
#' @param x A reader from \code{\link{sas7bdat_open}}, or the path of a file.
#' @param columns,encoding With a path: as for \code{\link{read_sas7bdat}}. Ignored for
#'   a reader.
#' @return
#' A list:
#' \describe{
#'   \item{path}{The file's path.}
#'   \item{status}{\code{"open"} (rows may remain), \code{"eof"} (every row was
#'     delivered), \code{"error"} (decoding failed; the next read raises the error) or
#'     \code{"closed"} (stopped by \code{sas7bdat_close}, an interrupt, or, for a path,
#'     after its metadata was read).}
#'   \item{rows_total}{The number of rows the reader will deliver: the number the file
#'     declares, or the rows within the window of \code{skip} and \code{n_max}.}
#'   \item{rows_delivered}{Rows handed to R so far.}
#'   \item{rows_decoded}{Rows the decode thread has completed so far (it runs at most
#'     one chunk ahead of R).}
#'   \item{estimation_rows, estimated_row_bytes}{The estimated size of a row in R, in
#'     bytes, and the number of rows it rests on (at most 256); \code{chunk_bytes}
#'     budgets are counted in these bytes.}
#'   \item{compression}{\code{"none"}, \code{"RLE"} or \code{"RDC"}: how the file stores
#'     its rows.}
#'   \item{encoding}{The character encoding the file declares; empty when none.}
#'   \item{table_name}{The data-set name stored in the file.}
#'   \item{label}{The data-set label; empty when none.}
#'   \item{columns}{A data frame with one row per selected column: \code{name},
#'     \code{type} (\code{"double"} or \code{"character"}; dates and times are doubles
#'     in the file), \code{width} (storage width in bytes), \code{format} and
#'     \code{label} (empty when none).}
#'   \item{file_opens, file_closes, bytes_read, seeks}{The reader's file operations so
#'     far.}
#' }
#' @examples
#' path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
#' info <- sas7bdat_info(path)      # metadata only, no rows read
#' info$rows_total
#' info$columns
#'
#' reader <- sas7bdat_open(path)
#' invisible(sas7bdat_next(reader, n = 4))
#' str(sas7bdat_info(reader))
#' sas7bdat_close(reader)
#' sas7bdat_info(reader)$status     # "closed"
#' @export
sas7bdat_info <- function(x, columns = NULL, encoding = NULL) {
  call <- sys.call()
  if (is.character(x)) {
    reader <- open_reader(x, columns = columns, encoding = encoding, call = call)
    on.exit(sas7bdat_close(reader))
    x <- reader
  }
  info <- with_native_errors(.Call(`_vorliq_native_info`, reader_handle(x)), reader_path(x),
                             call = call)
  # The path as the user gave it, not the temporary file of a compressed input.
  if (inherits(x, "sas7bdat_reader")) info$path <- x$path
  info
}

#' @rdname sas7bdat_open
#' @export
sas7bdat_close <- function(reader) {
  if (inherits(reader, "sas7bdat_reader") && is.environment(reader$input)) {
    on.exit(release_input(reader$input))
  }
  with_native_errors(.Call(`_vorliq_native_close`, reader_handle(reader)),
                     reader_path(reader), call = sys.call())
  invisible(NULL)
}

#' Read a whole SAS7BDAT file into a data frame
#'
#' Opens the file, decodes it on a background thread and returns every row as one data
#' frame; the reader is closed before the function returns, also on failure.
#'
#' @param path Path of the file (\code{~} is expanded), or a URL (\code{http://},
#'   \code{https://}, \code{ftp://}, \code{file://}), which is downloaded first. A file
#'   compressed with gzip, bzip2, xz or zstd, or a zip archive holding exactly one
#'   \code{.sas7bdat} file, is recognised by its content (whatever its name) and
#'   decompressed to a temporary file in \code{tempdir()}, block by block, before it is
#'   read. Temporary files are removed when the call returns, also on error or interrupt;
#'   messages and the \code{file} field of errors name \code{path} as given.
#' @param columns The columns to read, in the order wanted: names, or positions in the
#'   file (1 is the first column); \code{NULL} for all columns in file order. A name the
#'   file does not hold exactly is matched without regard to case, as SAS does.
#' @param encoding Character encoding of the file's text (an iconv name such as
#'   \code{"BIG-5"} or \code{"latin1"}), overriding the one the file declares;
#'   \code{NULL} to use the file's own.
#' @param dates \code{TRUE} to turn columns with SAS date, datetime and time formats
#'   (see \code{\link{sas_format_kind}}) into \code{Date}, \code{POSIXct} (UTC) and
#'   \code{hms} vectors; \code{FALSE} to keep every number as stored (days or seconds
#'   since 1960-01-01, seconds since midnight).
#' @param n_max Most rows to read: a non-negative whole number, or \code{Inf} for
#'   all.
#' @param skip Rows to leave out at the start of the file. Skipped rows are passed
#'   over by the decoder without being converted. Both count rows in 64 bits: whole
#'   numbers up to 2^53 are taken as they are (larger ones as 2^53).
#' @param chunk_rows Most rows handed over from the decode thread per step. Changes
#'   memory use and responsiveness, not the result.
#' @param chunk_bytes Byte budget per handed-over chunk; 0 for no limit.
#' @param progress Show a progress bar when the read runs for more than a few
#'   seconds. On by default only in interactive sessions.
#' @param altrep \code{TRUE} to return character columns as lazy vectors (R's
#'   ALTREP): the texts stay in one compact buffer per column and an R string is made
#'   only for an element R code uses (most operations, such as \code{sort},
#'   \code{unique} or \code{match}, go element by element and keep it lazy). Code
#'   that needs the whole vector's memory (\code{order}, changing an element) turns
#'   it into an ordinary character vector once, as an eager read would have made it;
#'   the buffer is freed with the last vector that uses it. Saved with \code{saveRDS}
#'   it is an ordinary character vector, readable without vorliq. \code{FALSE} makes
#'   every string while reading. The result's values are the same either way.
#' @return
#' A data frame. Columns carry the SAS variable label in attribute \code{"label"} and
#' the SAS format name in \code{"format.sas"}; the data frame carries the file label in
#' \code{"label"}.
#'
#' SAS missing values are \code{NA}. The special missing values \code{.A} to \code{.Z}
#' and \code{._} are \code{NA} too, but keep their tag: the lower-case letter (or
#' \code{_}) is stored in bits 32 to 39 of the double, where ordinary R arithmetic
#' ignores it; \code{\link{sas_missing_tag}} reads it back.
#'
#' @section Memory:
#' On Linux, a result column of 2 MiB or more (262,144 rows and up) gets memory of its
#' own, aligned and advised for transparent huge pages when the system offers them, so
#' that filling it takes one page fault per 2 MiB instead of one per 4 KiB. R frees such
#' a column like any other vector and \code{object.size()} counts it, but R's own heap
#' figures (\code{gc()}, and the limit set by \code{mem.maxVSize()}) leave it out.
#' vorliq counts these columns itself and runs R's garbage collector before a new one
#' once they have doubled since the last collection, so results no longer referenced are
#' given back as they would be on R's own heap.
#'
#' @section Errors:
#' Every error is a condition of class \code{"vorliq_error"} with a subclass that says
#' what went wrong, and a message that names the file:
#' \describe{
#'   \item{\code{vorliq_error_open}}{the file cannot be opened (missing, a directory, not
#'     a regular file, no permission), or a URL cannot be downloaded.}
#'   \item{\code{vorliq_error_format}}{the file is not a SAS7BDAT file, is empty,
#'     damaged or uses features the reader does not support, its compressed data is
#'     damaged, or a zip archive does not hold exactly one SAS7BDAT file; a truncated
#'     file has the further class \code{vorliq_error_truncated}.}
#'   \item{\code{vorliq_error_encoding}}{an unknown \code{encoding}, or text that cannot
#'     be converted; pass \code{encoding} to override the file's own.}
#'   \item{\code{vorliq_error_column}}{a requested column does not exist or is asked for
#'     twice.}
#'   \item{\code{vorliq_error_argument}}{an argument of the wrong type or value; the
#'     message names the argument.}
#'   \item{\code{vorliq_error_closed}}{a read from a closed reader.}
#'   \item{\code{vorliq_error_read}}{the operating system failed to read the file.}
#'   \item{\code{vorliq_error_limit}}{the file, or the window of \code{skip} and
#'     \code{n_max}, holds more rows than a data frame can (2,147,483,647), raised when the
#'     file is opened, before any row is decoded: read such a file in chunks
#'     (\code{\link{read_sas7bdat_chunked}}, \code{\link{sas7bdat_next}}) or convert it
#'     with \code{\link{sas7bdat_to_parquet}}; or a string is longer than R allows.}
#' }
#' The condition's \code{file} field holds the path and its \code{detail} field the
#' native library's own message.
#'
#' @seealso \code{\link{sas7bdat_open}} and \code{\link{read_sas7bdat_chunked}} to read
#' a file chunk by chunk, \code{\link{sas7bdat_info}} for a file's columns without reading
#' its rows.
#' @examples
#' path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
#' df <- read_sas7bdat(path)
#' str(df)
#' df$appointment           # a time of day, printed as hh:mm:ss
#' attr(df$visit_date, "format.sas")
#'
#' # columns by name (any case) or position; numbers as stored
#' read_sas7bdat(path, columns = c("ID", "visit_date"), dates = FALSE)
#' read_sas7bdat(path, columns = c(2, 1))
#'
#' # rows 3 and 4 only
#' read_sas7bdat(path, skip = 2, n_max = 2)
#'
#' # errors are classed conditions
#' tryCatch(read_sas7bdat("no-such-file.sas7bdat"),
#'          vorliq_error_open = function(e) conditionMessage(e))
#' @export
read_sas7bdat <- function(path, columns = NULL, encoding = NULL, dates = TRUE,
                          n_max = Inf, skip = 0, chunk_rows = 65536L, chunk_bytes = 0,
                          progress = interactive(), altrep = TRUE) {
  call <- sys.call()
  chunk_rows <- check_row_count(chunk_rows, "chunk_rows", positive = TRUE, call = call)
  dates <- check_flag(dates, "dates", call)
  progress <- check_progress(progress, call)
  altrep <- check_flag(altrep, "altrep", call)
  reader <- open_reader(path, columns = columns, encoding = encoding,
                        chunk_bytes = chunk_bytes, n_max = n_max, skip = skip, call = call)
  on.exit(sas7bdat_close(reader), add = TRUE)
  with_native_errors(
    .Call(`_vorliq_native_read_all`, reader$handle, as_native_rows(chunk_rows), dates,
          progress_name(progress, reader$path), altrep),
    reader$path, reader$encoding, call)
}

#' @rdname sas7bdat_open
#' @export
print.sas7bdat_reader <- function(x, ...) {
  info <- sas7bdat_info(x)
  cat("<sas7bdat_reader> ", info$path, "\n", sep = "")
  cat("  status: ", info$status, "; rows delivered ", format(info$rows_delivered),
      " of ", format(info$rows_total), "; ", nrow(info$columns), " columns\n", sep = "")
  invisible(x)
}
