# Reading a file chunk by chunk into a user's callback, readr style.

#' Process a SAS7BDAT file chunk by chunk with a callback
#'
#' Reads the file chunk by chunk and calls \code{callback(df, pos)} for each chunk,
#' where \code{df} is a data frame of up to \code{chunk_rows} rows and \code{pos} the
#' position (from 1) of its first row among the rows read (after \code{skip}). The read stops early when the
#' callback returns \code{FALSE}; any other value continues. The reader is closed when
#' the function returns, also on error.
#'
#' @param path,columns,encoding,dates,n_max,skip,chunk_bytes,progress As for
#'   \code{\link{read_sas7bdat}}.
#' @param callback A function of two arguments, the chunk and the position of its
#'   first row.
#' @param chunk_rows Most rows per chunk.
#' @return The number of rows handed to the callback, invisibly.
#' @examples
#' path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
#' # the mean score, two rows at a time
#' total <- 0
#' read_sas7bdat_chunked(path, function(df, pos) {
#'   total <<- total + sum(df$score, na.rm = TRUE)
#' }, chunk_rows = 2)
#' total
#'
#' # stop after the first chunk
#' read_sas7bdat_chunked(path, function(df, pos) {
#'   print(df[, c("id", "name")])
#'   FALSE
#' }, chunk_rows = 3)
#' @export
read_sas7bdat_chunked <- function(path, callback, chunk_rows = 10000L, columns = NULL,
                                  encoding = NULL, dates = TRUE, n_max = Inf, skip = 0,
                                  chunk_bytes = 0, progress = interactive()) {
  call <- sys.call()
  if (!is.function(callback)) {
    vorliq_abort_argument("callback", "a function of two arguments (the data frame and the position of its first row)", call)
  }
  chunk_rows <- check_row_count(chunk_rows, "chunk_rows", positive = TRUE, call = call)
  dates <- check_flag(dates, "dates", call)
  progress <- check_progress(progress, call)
  reader <- open_reader(path, columns = columns, encoding = encoding,
                        chunk_bytes = chunk_bytes, n_max = n_max, skip = skip, call = call)
  on.exit(sas7bdat_close(reader), add = TRUE)
  total <- sas7bdat_info(reader)$rows_total
  bar <- progress_start(progress, total, paste("Reading", basename(reader$path)))
  position <- 1
  repeat {
    df <- with_native_errors(
      .Call(`_vorliq_native_next`, reader$handle, as_native_rows(chunk_rows), dates),
      reader$path, reader$encoding, call)
    if (is.null(df)) break
    keep_going <- callback(df, position)
    position <- position + nrow(df)
    progress_set(bar, position - 1)
    if (isFALSE(keep_going)) break
  }
  progress_done(bar)
  invisible(position - 1)
}

# The whole-file read with a progress bar: the rows come chunk by chunk and are copied
# into columns allocated once at the declared length, so the result is the same as
# that of the one-call read.
read_all_with_progress <- function(reader, chunk_rows, dates, call) {
  total <- sas7bdat_info(reader)$rows_total
  bar <- progress_start(TRUE, total, paste("Reading", basename(reader$path)))
  take <- function() with_native_errors(
    .Call(`_vorliq_native_next`, reader$handle, chunk_rows, dates),
    reader$path, reader$encoding, call)
  first <- take()
  if (is.null(first) || total > .Machine$integer.max) {
    # nothing to count (or more rows than one data frame holds): the one-call read
    # gives the empty frame or the error
    return(with_native_errors(
      .Call(`_vorliq_native_read_all`, reader$handle, chunk_rows, dates, FALSE),
      reader$path, reader$encoding, call))
  }
  columns <- lapply(first, function(v) vector(typeof(v), total))
  copied <- 0
  df <- first
  while (!is.null(df)) {
    rows <- nrow(df)
    if (copied + rows > total) break
    at <- copied + seq_len(rows)
    for (j in seq_along(columns)) columns[[j]][at] <- unclass(df[[j]])
    copied <- copied + rows
    progress_set(bar, copied)
    df <- take()
  }
  if (copied != total || !is.null(df)) {
    vorliq_abort(sprintf("%s holds a different number of rows than it declares.",
                         quote_path(reader$path)),
                 class = "vorliq_error_format", file = reader$path, call = call,
                 detail = "SAS observation count does not match the declared row count.")
  }
  progress_done(bar)
  for (j in seq_along(columns)) {
    attributes(columns[[j]]) <- attributes(first[[j]])
  }
  attributes(columns) <- attributes(first)
  attr(columns, "row.names") <- if (total > 0) c(NA_integer_, -as.integer(total)) else integer()
  columns
}
