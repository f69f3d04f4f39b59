# The user-facing reader: thin wrappers around the registered routines. A reader is a
# list holding the native handle; every function also accepts the bare handle.

new_sas7bdat_reader <- function(handle, path) {
  structure(list(handle = handle, path = path), class = "sas7bdat_reader")
}

reader_handle <- function(reader) {
  if (inherits(reader, "sas7bdat_reader")) reader$handle else reader
}

normalise_sas_path <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("The SAS file path must be a single string.", call. = FALSE)
  }
  enc2utf8(path.expand(path))
}

normalise_columns <- function(columns) {
  if (is.null(columns)) return(character())
  if (!is.character(columns) || anyNA(columns)) {
    stop("SAS column names must be a character vector without NA.", call. = FALSE)
  }
  enc2utf8(columns)
}

normalise_encoding <- function(encoding) {
  if (is.null(encoding)) return("")
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding)) {
    stop("The encoding must be a single string or NULL.", call. = FALSE)
  }
  encoding
}

normalise_chunk_bytes <- function(chunk_bytes) {
  if (!is.numeric(chunk_bytes) || length(chunk_bytes) != 1L || is.na(chunk_bytes) ||
      !is.finite(chunk_bytes) || chunk_bytes < 0) {
    stop("The chunk byte budget must be a single non-negative number (0 for no limit).",
         call. = FALSE)
  }
  as.double(chunk_bytes)
}

sas7bdat_open <- function(path, columns = NULL, encoding = NULL, chunk_bytes = 0) {
  path <- normalise_sas_path(path)
  handle <- .Call(`_vorliq_native_open`, path, normalise_columns(columns),
                  normalise_encoding(encoding), normalise_chunk_bytes(chunk_bytes),
                  sas_format_kind)
  new_sas7bdat_reader(handle, path)
}

sas7bdat_next <- function(reader, n = 65536L, dates = TRUE) {
  .Call(`_vorliq_native_next`, reader_handle(reader), n, dates)
}

sas7bdat_info <- function(reader) {
  .Call(`_vorliq_native_info`, reader_handle(reader))
}

sas7bdat_close <- function(reader) {
  .Call(`_vorliq_native_close`, reader_handle(reader))
  invisible(NULL)
}

read_sas7bdat <- function(path, columns = NULL, encoding = NULL, dates = TRUE,
                          chunk_rows = 65536L, chunk_bytes = 0) {
  reader <- sas7bdat_open(path, columns = columns, encoding = encoding,
                          chunk_bytes = chunk_bytes)
  on.exit(sas7bdat_close(reader), add = TRUE)
  .Call(`_vorliq_native_read_all`, reader$handle, chunk_rows, dates)
}

print.sas7bdat_reader <- function(x, ...) {
  info <- sas7bdat_info(x)
  cat("<sas7bdat_reader> ", info$path, "\n", sep = "")
  cat("  status: ", info$status, "; rows delivered ", format(info$rows_delivered),
      " of ", format(info$rows_total), "; ", nrow(info$columns), " columns\n", sep = "")
  invisible(x)
}
