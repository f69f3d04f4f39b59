# Conversion of SAS7BDAT files to Parquet by the native writer: the rows go from the
# decode thread's chunks straight into encoded, compressed pages, with no R object per
# row or cell. Each output is written to a temporary file in its directory; only once
# every output of the call is complete are they moved into place, and a call that fails
# leaves none of them behind.

#' Convert SAS7BDAT files to Parquet
#'
#' Writes each SAS file to a Parquet file, or with \code{rows_per_file} to a dataset
#' directory of Parquet files, without reading it whole. The native writer takes the
#' decoded rows batch by batch, straight from the decode thread, and encodes and
#' compresses them on worker threads while the next rows are decoded; no R object is made
#' per row or value. Several files, and the row ranges of a dataset, are converted at the
#' same time on \code{threads} threads. Memory stays at about one row group of encoded
#' data per conversion running, whatever the size of the files. No other package is
#' needed.
#'
#' @param path One or more SAS7BDAT files: paths, compressed files, zip archives or
#'   URLs, as for \code{\link{read_sas7bdat}}.
#' @param parquet_path The Parquet file to write for a single input; a directory (which
#'   must exist) for several inputs, or when it names an existing directory: each input
#'   then becomes \code{<base name>.parquet} in it (without \code{.sas7bdat} and a
#'   \code{.gz}, \code{.bz2}, \code{.xz}, \code{.zst} or \code{.zip} ending), a folder that DuckDB, Arrow or Spark open
#'   as one dataset. With \code{rows_per_file}, the dataset directory of a single input
#'   (made if it does not exist; its parent must), or for several inputs an existing
#'   directory in which each input gets the dataset directory \code{<base name>}.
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
#'   never replaced. A dataset directory that holds part files needs it too; the part
#'   files the new conversion does not replace are then removed.
#' @param rows_per_file \code{NULL} (the default) for one Parquet file per input, or a
#'   number of rows: each input becomes a dataset directory of the files
#'   \code{part-00000.parquet}, \code{part-00001.parquet}, \dots{} holding
#'   \code{rows_per_file} rows each (the last one the rest) in the order of the SAS file.
#'   The numbers are zero-padded to one width (five digits, more for 100,000 parts and
#'   up), so readers that take the files by name take the rows in order. Every part is a
#'   complete Parquet file with the same schema and the same key-value metadata; a file
#'   with fewer rows gives one part, a file without rows one part without rows that
#'   still carries the schema.
#' @param threads How many threads convert at once: \code{NULL} (the default) for the
#'   cores this R process may use, or a positive whole number. See Details.
#' @details
#' \strong{Threads.} The call splits its work into conversions: one per input, or with
#' \code{rows_per_file} one per run of consecutive parts, an input's parts being dealt out
#' as evenly as can be into at most \code{threads} runs. Each conversion opens the file
#' with a reader of its own (for a run, with the row window of its parts, reached through
#' the page headers as \code{skip} is) that fills the run's parts one after the other, so
#' every page is read once however many parts there are; it has one decode thread and
#' encode workers. At most
#' \code{threads} conversions run at once, and the \code{threads} encode workers are
#' shared among those running (at least one each, at most one per core each): two
#' conversions on \code{threads = 2} have one encode worker each, one conversion on
#' \code{threads = 2} has two. A
#' conversion's decode thread works at most one batch ahead of its encoders, so decoding
#' and encoding overlap: a conversion keeps one core busy and part of another (encoding
#' usually takes most of the time), and a call on \code{threads = 1} may use somewhat
#' more than one core. R's thread only starts the conversions, checks for interrupts
#' and collects their outcome. The first conversion that fails stops the others.
#'
#' Every target is checked before anything is written: a missing target directory, an
#' existing target file without \code{overwrite = TRUE}, or a target that is one of the
#' SAS files (also through a link) is an error of class \code{"vorliq_error_target"}.
#' Each file is written under a temporary name in the target directory, every write
#' checked; only when every output of the call is complete are they moved to their
#' targets. An error (a damaged input, a full disk, a read-only directory), or an
#' interrupt, leaves no temporary file and none of the call's outputs: a call with
#' several inputs either writes them all or none, and its error names the input that
#' failed. The same holds for datasets: every part file, and a dataset directory the
#' call made, is removed again. Paths are used as given, also non-ASCII ones in a C
#' locale.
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
#' @return The path(s) of the written Parquet file(s), or with \code{rows_per_file} of
#'   the dataset directories, invisibly.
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
#'
#' # a dataset of parts of 4 rows each, converted on two threads
#' dir <- file.path(tempdir(), "sample-dataset")
#' sas7bdat_to_parquet(sas, dir, rows_per_file = 4, threads = 2, overwrite = TRUE)
#' list.files(dir)
#' unlink(dir, recursive = TRUE)
#' @export
sas7bdat_to_parquet <- function(path, parquet_path, columns = NULL, dates = TRUE,
                                missing_tags = FALSE, encoding = NULL, chunk_rows = 65536L,
                                compression = "snappy", compression_level = NULL,
                                row_group_rows = 1e6, row_group_bytes = 128 * 2^20,
                                overwrite = FALSE, rows_per_file = NULL, threads = NULL) {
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
  if (!is.null(rows_per_file)) {
    rows_per_file <- check_row_count(rows_per_file, "rows_per_file", positive = TRUE,
                                     allow_inf = FALSE, call = call)
  }
  threads <- if (is.null(threads)) {
    .Call(`_vorliq_native_available_cores`)
  } else {
    as_native_rows(check_row_count(threads, "threads", positive = TRUE, allow_inf = FALSE,
                                   call = call))
  }
  columns <- check_columns(columns, call)
  encoding <- check_encoding(encoding, call)
  dictionary_bytes <- getOption("vorliq.parquet_dictionary_bytes", 2^20)

  path <- native_path(path)
  parquet_path <- native_path(parquet_path)
  datasets <- !is.null(rows_per_file)
  targets <- if (datasets) {
    dataset_targets(path, parquet_path, overwrite, call)
  } else {
    list(paths = parquet_targets(path, parquet_path, overwrite, call), stale = character())
  }

  # What is not committed is removed on the way out (an error, an interrupt), and so is
  # a dataset directory this call made; R's finalizers back that up.
  pending <- list()
  made <- character()
  inputs <- list()
  on.exit({
    for (file in pending) if (!is.null(file)) .Call(`_vorliq_native_parquet_discard`, file)
    for (dir in rev(made)) .Call(`_vorliq_native_remove_empty_directory`, dir)
    for (input in inputs) release_input(input)
  }, add = TRUE)

  # Each input's columns, their kinds and its rows, from its metadata; a compressed input
  # or a URL stays a temporary file until the call ends.
  plans <- vector("list", length(path))
  for (i in seq_along(path)) {
    plans[[i]] <- in_dataset(i, path, plan_input(path[i], columns, encoding, missing_tags, call))
    if (!is.null(plans[[i]]$input)) inputs <- c(inputs, list(plans[[i]]$input))
  }
  if (datasets) made <- make_dataset_directories(targets$paths, call)

  result <- .Call(`_vorliq_native_parquet_convert`, lapply(plans, `[[`, "file"),
                  lapply(plans, `[[`, "columns"), lapply(plans, `[[`, "kinds"),
                  vapply(plans, `[[`, 0, "rows_total"), as.list(targets$paths),
                  if (datasets) rows_per_file else NA_real_, threads, encoding, dates,
                  lapply(plans, `[[`, "tags"), codec$name, codec$level, chunk_rows,
                  row_group_rows, as.double(row_group_bytes), as.double(dictionary_bytes),
                  paste("vorliq version", utils::packageVersion("vorliq")))
  pending <- result$files
  if (!is.null(result$failed_input)) {
    i <- result$failed_input
    if (!is.null(result$target_error)) {
      in_dataset(i, path, vorliq_abort(result$target_error, class = "vorliq_error_target",
                                       file = result$failed_target, call = call))
    }
    in_dataset(i, path, with_native_errors(stop(result$failure), path[i], encoding, call))
  }

  committed <- character()
  for (k in seq_along(pending)) {
    failure <- .Call(`_vorliq_native_parquet_commit`, pending[[k]], overwrite)
    pending[k] <- list(NULL)
    if (!is.null(failure)) {
      for (done in committed) .Call(`_vorliq_native_remove_file`, done)
      if (length(result$targets) > 1L) {
        failure <- paste0(failure, "\nNone of the ", length(result$targets),
                          " Parquet files was written.")
      }
      vorliq_abort(failure, class = "vorliq_error_target", file = result$targets[k], call = call)
    }
    committed <- c(committed, result$targets[k])
  }
  made <- character()
  # Part files of an earlier conversion that this one did not replace would still be
  # read as part of the dataset.
  for (old in setdiff(targets$stale, committed)) .Call(`_vorliq_native_remove_file`, old)
  invisible(targets$paths)
}

# What the conversion of one input needs from its metadata: the local file, the
# selected columns (by their names in the file; empty for all), their kinds (0 plain,
# 1 date, 2 datetime, 3 time), the rows, the tag columns and, for a compressed input or
# a URL, the input holding its temporary file.
plan_input <- function(path, columns, encoding, missing_tags, call) {
  reader <- open_reader(path, columns = if (length(columns)) columns else NULL,
                        encoding = if (nzchar(encoding)) encoding else NULL, call = call)
  input <- reader$input
  closed <- FALSE
  on.exit(if (!closed) sas7bdat_close(reader))
  plan <- .Call(`_vorliq_native_parquet_plan`, reader$handle)
  # The handle goes; the temporary file of a compressed input stays until the call ends.
  .Call(`_vorliq_native_close`, reader$handle)
  closed <- TRUE
  info <- sas7bdat_info(reader$handle)
  list(file = if (is.null(input)) path else input$file,
       columns = if (length(columns)) info$columns$name else character(),
       kinds = plan$kinds, rows_total = plan$rows_total,
       tags = sas_tag_columns(info$columns, missing_tags), input = input)
}

# The dataset directory of each input with rows_per_file: `parquet_path` itself for a
# single input, else "<base name>" inside it. A directory that exists may hold part
# files of an earlier conversion only with `overwrite` (they are `stale`: removed once
# the new parts are in place); a path that is a file is refused.
dataset_targets <- function(path, parquet_path, overwrite, call) {
  target_error <- function(message, file) {
    vorliq_abort(message, class = "vorliq_error_target", file = file, call = call)
  }
  if (length(path) == 1L) {
    dirs <- parquet_path
  } else {
    if (path_kind(parquet_path) != "directory") {
      target_error(sprintf("Cannot write %d Parquet datasets: the directory %s does not exist.",
                           length(path), quote_path(parquet_path)), parquet_path)
    }
    dirs <- file.path(parquet_path, input_base_names(path))
    twice <- unique(dirs[duplicated(dirs)])
    if (length(twice)) {
      target_error(sprintf("Two inputs would both be written to %s; convert them into different directories.",
                           quote_path(twice[1])), twice[1])
    }
  }
  stale <- character()
  for (dir in dirs) {
    kind <- path_kind(dir)
    if (kind == "none") {
      if (path_kind(path_directory(dir)) != "directory") {
        target_error(sprintf("Cannot write the dataset %s: the directory %s does not exist.",
                             quote_path(dir), quote_path(path_directory(dir))), dir)
      }
      next
    }
    if (kind != "directory") {
      target_error(sprintf("Cannot write the dataset %s: it is a file, not a directory.",
                           quote_path(dir)), dir)
    }
    parts <- file.path(dir, list.files(dir, pattern = "^part-[0-9]+\\.parquet$"))
    for (part in parts) {
      for (input in path) {
        if (.Call(`_vorliq_native_same_file`, part, input)) {
          target_error(sprintf("Cannot write %s: it is the SAS file %s being converted.",
                               quote_path(part), quote_path(input)), part)
        }
      }
    }
    if (length(parts) && !overwrite) {
      target_error(sprintf("%s already holds Parquet part files; pass overwrite = TRUE to replace them.",
                           quote_path(dir)), dir)
    }
    stale <- c(stale, parts)
  }
  list(paths = dirs, stale = stale)
}

# Makes the dataset directories that do not exist; returns those it made (the call
# removes them again, if still empty, when it fails).
make_dataset_directories <- function(dirs, call) {
  made <- character()
  for (dir in dirs) {
    if (path_kind(dir) == "directory") next
    if (dir.create(dir, showWarnings = FALSE)) {
      made <- c(made, dir)
    } else if (path_kind(dir) != "directory") {
      for (done in rev(made)) .Call(`_vorliq_native_remove_empty_directory`, done)
      vorliq_abort(sprintf("Cannot write the dataset %s: the directory cannot be made.", quote_path(dir)),
                   class = "vorliq_error_target", file = dir, call = call)
    }
  }
  made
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

# An input's name without its directory, ".sas7bdat" and a container ending.
input_base_names <- function(path) {
  sub("\\.sas7bdat$", "", sub(.container_suffix, "", path_name(path), ignore.case = TRUE),
      ignore.case = TRUE)
}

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
    targets <- file.path(parquet_path, paste0(input_base_names(path), ".parquet"))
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
