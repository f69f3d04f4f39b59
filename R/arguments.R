# Checks of the user-facing arguments. Each failure is a "vorliq_error_argument" that
# names the argument and says what it must be, before anything is opened.

check_path <- function(path, call = NULL) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    vorliq_abort_argument("path", "a single file path (a non-empty string)", call)
  }
  native_path(path)
}

# A path as the native library takes it: "~" expanded and otherwise the bytes the user
# gave, not translated to the session's encoding (a C locale cannot hold non-ASCII
# names); Latin-1 strings and Windows paths in UTF-8, which those file systems take.
native_path <- function(path) {
  home <- startsWith(path, "~")
  path[home] <- path.expand(path[home])
  recode <- Encoding(path) == "latin1" | .Platform$OS.type == "windows"
  path[recode] <- enc2utf8(path[recode])
  path
}

check_encoding <- function(encoding, call = NULL) {
  if (is.null(encoding)) return("")
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding)) {
    vorliq_abort_argument("encoding", "NULL or a single encoding name", call)
  }
  if (nzchar(encoding) && !encoding_is_known(encoding)) {
    vorliq_abort(sprintf("Unknown encoding '%s'.", encoding), class = "vorliq_error_encoding",
                 call = call, encoding = encoding)
  }
  encoding
}

check_chunk_bytes <- function(chunk_bytes, call = NULL) {
  if (!is.numeric(chunk_bytes) || length(chunk_bytes) != 1L || is.na(chunk_bytes) ||
      chunk_bytes < 0) {
    vorliq_abort_argument("chunk_bytes", "a single non-negative number of bytes (0 for no limit)", call)
  }
  if (is.infinite(chunk_bytes)) 0 else as.double(chunk_bytes)
}

# A count of rows: a single non-negative whole number or Inf. `positive` excludes 0.
check_row_count <- function(value, name, positive = FALSE, allow_inf = TRUE, call = NULL) {
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) &&
    (if (positive) value >= 1 else value >= 0) &&
    (is.infinite(value) && allow_inf || is.finite(value) && value == floor(value))
  if (!ok) {
    what <- if (positive) "positive" else "non-negative"
    vorliq_abort_argument(name, paste0("a single ", what, " whole number",
                                       if (allow_inf) " or Inf" else ""), call)
  }
  as.double(value)
}

# Row counts handed to the native routines are signed 32-bit; larger requests are the
# same as "all".
as_native_rows <- function(n) {
  if (n >= .Machine$integer.max) .Machine$integer.max else as.integer(n)
}

check_flag <- function(value, name, call = NULL) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    vorliq_abort_argument(name, "TRUE or FALSE", call)
  }
  value
}

check_columns <- function(columns, call = NULL) {
  if (is.null(columns)) return(character())
  if (is.factor(columns)) columns <- as.character(columns)
  if (is.character(columns)) {
    if (anyNA(columns)) {
      vorliq_abort_argument("columns", "NULL, column names or column positions, without NA", call)
    }
    return(enc2utf8(columns))
  }
  if (is.numeric(columns)) {
    if (anyNA(columns) || any(columns < 1) || any(columns != floor(columns)) ||
        any(is.infinite(columns))) {
      vorliq_abort_argument("columns", "NULL, column names or positive column positions", call)
    }
    return(as.integer(columns))
  }
  vorliq_abort_argument("columns", "NULL, column names or column positions", call)
}

# Column names to hand to the reader: positions become the file's names; a name the
# file does not hold exactly is matched without regard to case (SAS treats names so).
resolve_columns <- function(columns, file_names, path, call = NULL) {
  file <- quote_path(path)
  if (is.numeric(columns)) {
    beyond <- columns[columns > length(file_names)]
    if (length(beyond)) {
      vorliq_abort(sprintf("%s has %d columns; there is no column %d.", file,
                           length(file_names), beyond[1]),
                   class = "vorliq_error_column", file = path, call = call, column = beyond[1])
    }
    return(file_names[columns])
  }
  vapply(columns, function(name) {
    if (name %in% file_names) return(name)
    folded <- file_names[tolower(file_names) == tolower(name)]
    if (length(folded) == 1L) return(folded)
    if (length(folded) > 1L) {
      vorliq_abort(sprintf("Column '%s' matches %s of %s, which differ only in case.",
                           name, paste0("'", folded, "'", collapse = " and "), file),
                   class = "vorliq_error_column", file = path, call = call, column = name)
    }
    vorliq_abort(sprintf("%s has no column '%s'.", file, name), class = "vorliq_error_column",
                 file = path, call = call, column = name)
  }, character(1), USE.NAMES = FALSE)
}
