# The user-facing reader: thin wrappers around the registered routines. A reader is a
# list holding the native handle and the file's path; every function also accepts the
# bare handle.

new_sas7bdat_reader <- function(handle, path, encoding = "") {
  structure(list(handle = handle, path = path, encoding = encoding),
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
open_native_reader <- function(path, columns, encoding, chunk_bytes, call, window = c(0, 0)) {
  with_native_errors(
    .Call(`_vorliq_native_open`, path, columns, encoding, chunk_bytes, sas_format_kind,
          window[1], window[2]),
    path, encoding, call)
}

# The decoder's row window for `skip` rows left out and at most `n_max` delivered.
row_window <- function(skip, n_max, call) {
  skip <- check_row_count(skip, "skip", allow_inf = FALSE, call = call)
  n_max <- check_row_count(n_max, "n_max", call = call)
  limit <- .Machine$integer.max
  # no rows at all: skip past every row (the decoder's limit 0 means no limit)
  if (n_max == 0) return(c(limit, 0))
  c(min(skip, limit), if (n_max >= limit) 0 else n_max)
}

# The names of every column of a file, read from its metadata only.
file_column_names <- function(path, encoding, call) {
  handle <- open_native_reader(path, character(), encoding, 0, call)
  on.exit(.Call(`_vorliq_native_close`, handle))
  .Call(`_vorliq_native_info`, handle)$columns$name
}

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
  if (is.numeric(columns)) {
    columns <- resolve_columns(columns, file_column_names(path, encoding, call), path, call)
  }
  handle <- tryCatch(
    open_native_reader(path, columns, encoding, chunk_bytes, call, window),
    vorliq_error_column = function(e) {
      # A name the file lacks may differ only in case from one it holds.
      resolved <- resolve_columns(columns, file_column_names(path, encoding, call), path, call)
      if (identical(resolved, columns)) stop(e)
      open_native_reader(path, resolved, encoding, chunk_bytes, call, window)
    })
  new_sas7bdat_reader(handle, path, encoding)
}

sas7bdat_next <- function(reader, n = 65536L, dates = TRUE) {
  call <- sys.call()
  n <- check_row_count(n, "n", positive = TRUE, call = call)
  dates <- check_flag(dates, "dates", call)
  with_native_errors(
    .Call(`_vorliq_native_next`, reader_handle(reader), as_native_rows(n), dates),
    reader_path(reader), reader_encoding(reader), call)
}

sas7bdat_info <- function(x, columns = NULL, encoding = NULL) {
  call <- sys.call()
  if (is.character(x)) {
    reader <- open_reader(x, columns = columns, encoding = encoding, call = call)
    on.exit(sas7bdat_close(reader))
    x <- reader
  }
  with_native_errors(.Call(`_vorliq_native_info`, reader_handle(x)), reader_path(x),
                     call = call)
}

sas7bdat_close <- function(reader) {
  with_native_errors(.Call(`_vorliq_native_close`, reader_handle(reader)),
                     reader_path(reader), call = sys.call())
  invisible(NULL)
}

read_sas7bdat <- function(path, columns = NULL, encoding = NULL, dates = TRUE,
                          n_max = Inf, skip = 0, chunk_rows = 65536L, chunk_bytes = 0,
                          progress = interactive()) {
  call <- sys.call()
  chunk_rows <- check_row_count(chunk_rows, "chunk_rows", positive = TRUE, call = call)
  dates <- check_flag(dates, "dates", call)
  progress <- check_progress(progress, call)
  reader <- open_reader(path, columns = columns, encoding = encoding,
                        chunk_bytes = chunk_bytes, n_max = n_max, skip = skip, call = call)
  on.exit(sas7bdat_close(reader), add = TRUE)
  if (progress) return(read_all_with_progress(reader, as_native_rows(chunk_rows), dates, call))
  with_native_errors(
    .Call(`_vorliq_native_read_all`, reader$handle, as_native_rows(chunk_rows), dates),
    reader$path, reader$encoding, call)
}

print.sas7bdat_reader <- function(x, ...) {
  info <- sas7bdat_info(x)
  cat("<sas7bdat_reader> ", info$path, "\n", sep = "")
  cat("  status: ", info$status, "; rows delivered ", format(info$rows_delivered),
      " of ", format(info$rows_total), "; ", nrow(info$columns), " columns\n", sep = "")
  invisible(x)
}
