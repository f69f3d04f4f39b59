# Conversion of SAS7BDAT files to Parquet by the native writer: the rows go from the
# decode thread's chunks straight into encoded, compressed pages, with no R object per
# row or cell. Each output is written to a temporary file in its directory; only once
# every output of the call is complete are they moved into place, and a call that fails
# leaves none of them behind.

# Help page: man/sas7bdat_to_parquet.Rd.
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
    base <- sub("\\.sas7bdat$", "", path_name(path), ignore.case = TRUE)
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
