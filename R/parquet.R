# Conversion of SAS7BDAT files to Parquet by the native writer: the rows go from the
# decode thread's chunks straight into encoded, compressed pages, with no R object per
# row or cell. Each output is written to a temporary file in its directory; only once
# every output of the call is complete are they moved into place, and a call that fails
# leaves none of them behind.

#' Convert SAS7BDAT files to Parquet
#'
#' Writes each SAS file to a Parquet file without reading it whole. The native writer
#' takes the decoded rows batch by batch, straight from the decode thread, and encodes and
#' compresses them on worker threads while the next rows are decoded; no R object is made
#' per row or value. Memory stays at about one row group of encoded data whatever the
#' size of the file. No other package is needed.
#'
#' @param path One or more SAS7BDAT files: paths, compressed files, zip archives or
#'   URLs, as for \code{\link{read_sas7bdat}}.
#' @param parquet_path The Parquet file to write for a single input; a directory (which
#'   must exist) for several inputs, or when it names an existing directory: each input
#'   then becomes \code{<base name>.parquet} in it (without \code{.sas7bdat} and a
#'   \code{.gz}, \code{.bz2}, \code{.xz}, \code{.zst} or \code{.zip} ending), a folder that DuckDB, Arrow or Spark open
#'   as one dataset.
#' @param columns Columns to keep, as in \code{\link{sas7bdat_open}}.
#' @param dates \code{TRUE}: date columns become Parquet \code{DATE} and datetime columns
#'   \code{TIMESTAMP} in microseconds, with the SAS clock value and no time zone
#'   (\code{isAdjustedToUTC = false}; see Details). \code{FALSE}: SAS values as doubles. Time
#'   columns are seconds since midnight (double) either way.
#' @param missing_tags \code{TRUE}: one text column \code{"<column>_sas_missing"} per
#'   numeric column holding the letter of each special missing value (\code{"a"} for
#'   \code{.A}, \dots, \code{"_"} for \code{._}), null for a plain missing value or a number.
#' @param encoding Forces the character encoding of the SAS file, as in
#'   \code{\link{sas7bdat_open}}.
#' @param chunk_rows Rows taken from the decoder at a time. It does not decide the row
#'   groups.
#' @param compression \code{"snappy"} (the default), \code{"zstd"}, \code{"gzip"} or
#'   \code{"uncompressed"}, through the system's compression libraries. A codec this build
#'   of vorliq was made without is an error of class \code{"vorliq_error_argument"}.
#' @param compression_level \code{NULL} for the codec's default (zstd 3, gzip 6), or a
#'   level: zstd 1 to 22, gzip 1 to 9; snappy has none.
#' @param row_group_rows,row_group_bytes A row group ends once it holds
#'   \code{row_group_rows} rows or its columns take \code{row_group_bytes} bytes encoded,
#'   whichever comes first. Parquet readers read and skip whole row groups; the defaults
#'   (a million rows or 128 MB) suit DuckDB, Arrow and Spark.
#' @param overwrite Replace existing target files. Without it an existing target is an
#'   error and nothing is written, and a target that another process creates meanwhile is
#'   never replaced.
#' @details
#' Every target is checked before anything is written: a missing target directory, an
#' existing target file without \code{overwrite = TRUE}, or a target that is one of the
#' SAS files (also through a link) is an error of class \code{"vorliq_error_target"}.
#' Each file is written under a temporary name in the target directory, every write
#' checked; only when every output of the call is complete are they moved to their
#' targets. An error (a damaged input, a full disk, a read-only directory), or an
#' interrupt, leaves no temporary file and none of the call's outputs: a call with
#' several inputs either writes them all or none, and its error names the input that
#' failed. Paths are used as given, also non-ASCII ones in a C locale.
#'
#' Text columns are dictionary-encoded, falling back to plain encoding for columns with
#' too many distinct texts; pages and row groups carry minimum, maximum and null count,
#' so readers can skip row groups. Blank SAS texts are empty strings, missing numbers
#' nulls.
#'
#' SAS datetimes carry no time zone, and neither do the Parquet timestamps: a reader shows
#' the SAS clock value whatever its session's time zone (DuckDB reads them as
#' \code{TIMESTAMP}, not \code{TIMESTAMPTZ}; nanoparquet as \code{POSIXct} without a
#' \code{tzone}, printed in the session's zone with the same numbers as
#' \code{read_sas7bdat()}'s UTC values). The microseconds are exactly those of the Arrow
#' export.
#'
#' A value the chosen Parquet type cannot hold
#' exactly (a fractional date, a datetime out of the timestamp range) fails the conversion
#' with an error of class \code{"vorliq_error_arrow"} naming the column; \code{dates = FALSE}
#' converts such files.
#'
#' The SAS metadata is stored as the Parquet key-value metadata \code{"sas"}, one JSON
#' document:
#' \preformatted{
#' {"table_name": "...", "label": "...", "encoding": "...", "dates": true,
#'  "columns": [{"name": "...", "label": "...", "format": "...",
#'               "type": "numeric|character|date|datetime|time",
#'               "units": "...", "missing_tags": "..."}, ...],
#'  "missing_tags": {"<tag column>": "<column>", ...}}
#' }
#' \code{"units"} says what the stored numbers count (\code{"original"} for SAS values);
#' \code{"missing_tags"} of a column names its tag column (empty for none). The key
#' \code{"ARROW:schema"} holds the Arrow schema of \code{\link{sas7bdat_arrow_schema}}
#' (datetimes as timestamps without a zone), with
#' the same metadata as table and field metadata (\code{"sas.label"}, \code{"sas.format"},
#' \code{"sas.type"}, \code{"sas.units"}, \code{"sas.missing_tags"} or
#' \code{"sas.missing_for"}), so Arrow readers of the file see them too.
#' @return The path(s) of the written Parquet file(s), invisibly.
#' @seealso \code{\link{sas7bdat_arrow_next}}, \code{\link{read_sas7bdat}}
#' @examples
#' sas <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
#' out <- tempfile(fileext = ".parquet")
#' sas7bdat_to_parquet(sas, out, missing_tags = TRUE, row_group_rows = 1e6)
#' if (requireNamespace("nanoparquet", quietly = TRUE)) {
#'   nanoparquet::read_parquet(out)
#'   nanoparquet::read_parquet_metadata(out)$file_meta_data$key_value_metadata
#' }
#' unlink(out)
#' @export
sas7bdat_to_parquet <- function(path, parquet_path, columns = NULL, dates = TRUE,
                                missing_tags = FALSE, encoding = NULL, chunk_rows = 65536L,
                                compression = "snappy", compression_level = NULL,
                                row_group_rows = 1e6, row_group_bytes = 128 * 2^20,
                                overwrite = FALSE) {
  call <- sys.call()
  if (!is.character(path) || length(path) < 1L || anyNA(path) || !all(nzchar(path))) {
    vorliq_abort_argument("path", "one or more SAS file paths (non-empty strings)", call)
  }
  if (!is.character(parquet_path) || length(parquet_path) != 1L || is.na(parquet_path) ||
      !nzchar(parquet_path)) {
    vorliq_abort_argument("parquet_path", "a single file or directory path", call)
  }
  codec <- check_compression(compression, compression_level, call)
  dates <- check_flag(dates, "dates", call)
  missing_tags <- check_flag(missing_tags, "missing_tags", call)
  overwrite <- check_flag(overwrite, "overwrite", call)
  chunk_rows <- as_native_rows(check_row_count(chunk_rows, "chunk_rows", positive = TRUE,
                                               call = call))
  row_group_rows <- check_row_count(row_group_rows, "row_group_rows", positive = TRUE,
                                    allow_inf = FALSE, call = call)
  if (!is.numeric(row_group_bytes) || length(row_group_bytes) != 1L ||
      !isTRUE(row_group_bytes >= 1) || !is.finite(row_group_bytes)) {
    vorliq_abort_argument("row_group_bytes", "a single number of bytes, at least 1", call)
  }
  columns <- check_columns(columns, call)
  encoding <- check_encoding(encoding, call)
  dictionary_bytes <- getOption("vorliq.parquet_dictionary_bytes", 2^20)

  path <- native_path(path)
  targets <- parquet_targets(path, native_path(parquet_path), overwrite, call)
  options <- list(columns = columns, dates = dates, missing_tags = missing_tags,
                  encoding = encoding, chunk_rows = chunk_rows, codec = codec,
                  row_group_rows = row_group_rows, row_group_bytes = as.double(row_group_bytes),
                  dictionary_bytes = as.double(dictionary_bytes),
                  created_by = paste("vorliq version", utils::packageVersion("vorliq")))

  # Every output is written before any is moved into place; what is not committed is
  # removed on the way out (an error, an interrupt), and R's finalizers back that up.
  pending <- vector("list", length(path))
  on.exit(for (file in pending) if (!is.null(file)) .Call(`_vorliq_native_parquet_discard`, file),
          add = TRUE)
  for (i in seq_along(path)) {
    pending[i] <- list(in_dataset(i, path, write_parquet_file(path[i], targets[i], options, call)))
  }
  committed <- character()
  for (i in seq_along(path)) {
    failure <- .Call(`_vorliq_native_parquet_commit`, pending[[i]], overwrite)
    pending[i] <- list(NULL)
    if (!is.null(failure)) {
      for (done in committed) .Call(`_vorliq_native_remove_file`, done)
      if (length(path) > 1L) {
        failure <- paste0(failure, "\nNone of the ", length(path), " Parquet files was written.")
      }
      vorliq_abort(failure, class = "vorliq_error_target", file = targets[i], call = call)
    }
    committed <- c(committed, targets[i])
  }
  invisible(targets)
}

# One input into a finished, not yet committed, Parquet file (a handle the commit or
# the discard takes).
write_parquet_file <- function(path, target, options, call) {
  # Decoded chunks of at most about 16 MB: a few of them are in flight (filled, ready,
  # being encoded), and the encoded row group is what should take the memory.
  reader <- open_reader(path, columns = if (length(options$columns)) options$columns else NULL,
                        encoding = if (nzchar(options$encoding)) options$encoding else NULL,
                        chunk_bytes = 16 * 2^20, call = call)
  on.exit(sas7bdat_close(reader), add = TRUE)
  tags <- reader_tag_columns(reader, options$missing_tags)
  result <- with_arrow_errors(
    .Call(`_vorliq_native_parquet_write`, reader$handle, target, options$dates, tags,
          options$codec$name, options$codec$level, options$chunk_rows,
          options$row_group_rows, options$row_group_bytes, options$dictionary_bytes,
          options$created_by),
    reader, call)
  if (!is.null(result$error)) {
    vorliq_abort(result$error, class = "vorliq_error_target", file = target, call = call)
  }
  result$file
}

# In a call with several inputs, an error says which input failed and that nothing was
# written; its class stays.
in_dataset <- function(i, path, expr) {
  if (length(path) == 1L) return(expr)
  withCallingHandlers(expr, vorliq_error = function(e) {
    e$message <- paste0(conditionMessage(e), "\nInput ", i, " of ", length(path), " (",
                        quote_path(path[i]), ") failed; none of the ", length(path),
                        " Parquet files was written.")
    stop(e)
  })
}

# The codec and its level: NULL takes the codec's default.
check_compression <- function(compression, level, call) {
  codecs <- as.data.frame(.Call(`_vorliq_native_parquet_codecs`), stringsAsFactors = FALSE)
  if (!is.character(compression) || length(compression) != 1L ||
      !compression %in% codecs$name) {
    vorliq_abort_argument("compression", paste0("one of ", paste0('"', codecs$name, '"', collapse = ", ")), call)
  }
  codec <- codecs[codecs$name == compression, ]
  if (!codec$built_in) {
    vorliq_abort(sprintf("This build of vorliq has no %s compression; use one of %s.",
                         compression, paste0('"', codecs$name[codecs$built_in], '"', collapse = ", ")),
                 class = c("vorliq_error_argument"), call = call, argument = "compression")
  }
  if (is.null(level)) return(list(name = compression, level = codec$default_level))
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level != floor(level) ||
      level < codec$min_level || level > codec$max_level) {
    range <- if (codec$min_level == codec$max_level) {
      paste0("NULL for ", compression, " (it has no levels)")
    } else {
      sprintf("NULL or a whole number from %d to %d for %s", codec$min_level, codec$max_level, compression)
    }
    vorliq_abort_argument("compression_level", range, call)
  }
  list(name = compression, level = as.integer(level))
}

path_kind <- function(path) .Call(`_vorliq_native_path_kind`, path)

# The directory part of a path ("." for a bare name), by its separators.
path_directory <- function(path) {
  directory <- sub("[/\\\\]+[^/\\\\]*$", "", path)
  if (identical(directory, path)) "." else if (!nzchar(directory)) "/" else directory
}

path_name <- function(path) sub("^.*[/\\\\]", "", path)

# One output path per input: `parquet_path` itself for a single input, else (or when it
# is an existing directory) "<base name>.parquet" inside it. Every target is checked
# before anything is written; none may be one of the inputs.
parquet_targets <- function(path, parquet_path, overwrite, call) {
  target_error <- function(message, file) {
    vorliq_abort(message, class = "vorliq_error_target", file = file, call = call)
  }
  into_directory <- length(path) > 1L || path_kind(parquet_path) == "directory"
  if (into_directory) {
    if (path_kind(parquet_path) != "directory") {
      target_error(sprintf("Cannot write %d Parquet files: the directory %s does not exist.",
                           length(path), quote_path(parquet_path)), parquet_path)
    }
    base <- sub("\\.sas7bdat$", "", sub(.container_suffix, "", path_name(path), ignore.case = TRUE),
                ignore.case = TRUE)
    targets <- file.path(parquet_path, paste0(base, ".parquet"))
    twice <- unique(targets[duplicated(targets)])
    if (length(twice)) {
      target_error(sprintf("Two inputs would both be written to %s; convert them into different directories.",
                           quote_path(twice[1])), twice[1])
    }
  } else {
    targets <- parquet_path
    if (path_kind(path_directory(parquet_path)) != "directory") {
      target_error(sprintf("Cannot write %s: the directory %s does not exist.",
                           quote_path(parquet_path), quote_path(path_directory(parquet_path))),
                   parquet_path)
    }
  }
  for (target in targets) {
    kind <- path_kind(target)
    if (kind == "directory") {
      target_error(sprintf("Cannot write %s: it is a directory.", quote_path(target)), target)
    }
    if (kind == "none") next
    for (input in path) {
      if (.Call(`_vorliq_native_same_file`, target, input)) {
        target_error(sprintf("Cannot write %s: it is the SAS file %s being converted.",
                             quote_path(target), quote_path(input)), target)
      }
    }
    if (!overwrite) {
      target_error(sprintf("%s already exists; pass overwrite = TRUE to replace it.",
                           quote_path(target)), target)
    }
  }
  targets
}
