# Streaming conversion of SAS7BDAT files to Parquet: batch by batch through the Arrow
# export and nanoparquet, one row group per batch (assembled as in parquet-assemble.R),
# into a temporary file in the target directory that is renamed only once complete.

# Help page: man/sas7bdat_to_parquet.Rd.
sas7bdat_to_parquet <- function(path, parquet_path, columns = NULL, dates = TRUE,
                                missing_tags = FALSE, encoding = NULL, chunk_rows = 65536L,
                                compression = "snappy", overwrite = FALSE) {
  call <- sys.call()
  require_optional("nanoarrow", "sas7bdat_to_parquet()", version = "0.6.0")  # its IPC writer
  require_optional("nanoparquet", "sas7bdat_to_parquet()")
  if (!is.character(path) || length(path) < 1L || anyNA(path) || !all(nzchar(path))) {
    vorliq_abort_argument("path", "one or more SAS file paths (non-empty strings)", call)
  }
  if (!is.character(parquet_path) || length(parquet_path) != 1L || is.na(parquet_path) ||
      !nzchar(parquet_path)) {
    vorliq_abort_argument("parquet_path", "a single file or directory path", call)
  }
  compressions <- c("snappy", "gzip", "zstd", "uncompressed")
  if (!is.character(compression) || length(compression) != 1L ||
      !compression %in% compressions) {
    vorliq_abort_argument("compression", paste0("one of ", paste0('"', compressions, '"', collapse = ", ")), call)
  }
  dates <- check_flag(dates, "dates", call)
  missing_tags <- check_flag(missing_tags, "missing_tags", call)
  overwrite <- check_flag(overwrite, "overwrite", call)
  chunk_rows <- check_row_count(chunk_rows, "chunk_rows", positive = TRUE, call = call)
  columns <- check_columns(columns, call)
  encoding <- check_encoding(encoding, call)

  path <- enc2utf8(path.expand(path))
  targets <- parquet_targets(path, enc2utf8(path.expand(parquet_path)), overwrite, call)
  for (i in seq_along(path)) {
    convert_to_parquet(path[i], targets[i], columns, dates, missing_tags, encoding,
                       chunk_rows, compression, call)
  }
  invisible(targets)
}

# One output path per input: `parquet_path` itself for a single input, else (or when it
# is an existing directory) "<base name>.parquet" inside it. Every target is checked
# before anything is written.
parquet_targets <- function(path, parquet_path, overwrite, call) {
  target_error <- function(message, file) {
    vorliq_abort(message, class = "vorliq_error_target", file = file, call = call)
  }
  into_directory <- length(path) > 1L || dir.exists(parquet_path)
  if (into_directory) {
    if (!dir.exists(parquet_path)) {
      target_error(sprintf("Cannot write %d Parquet files: the directory %s does not exist.",
                           length(path), quote_path(parquet_path)), parquet_path)
    }
    base <- sub("\\.sas7bdat$", "", basename(path), ignore.case = TRUE)
    targets <- file.path(parquet_path, paste0(base, ".parquet"))
    twice <- unique(targets[duplicated(targets)])
    if (length(twice)) {
      target_error(sprintf("Two inputs would both be written to %s; convert them into different directories.",
                           quote_path(twice[1])), twice[1])
    }
  } else {
    targets <- parquet_path
    if (!dir.exists(dirname(parquet_path))) {
      target_error(sprintf("Cannot write %s: the directory %s does not exist.",
                           quote_path(parquet_path), quote_path(dirname(parquet_path))),
                   parquet_path)
    }
  }
  for (target in targets) {
    if (dir.exists(target)) {
      target_error(sprintf("Cannot write %s: it is a directory.", quote_path(target)), target)
    }
    if (file.exists(target) && !overwrite) {
      target_error(sprintf("%s already exists; pass overwrite = TRUE to replace it.",
                           quote_path(target)), target)
    }
  }
  targets
}

convert_to_parquet <- function(path, target, columns, dates, missing_tags, encoding,
                               chunk_rows, compression, call) {
  reader <- open_reader(path, columns = if (length(columns)) columns else NULL,
                        encoding = if (nzchar(encoding)) encoding else NULL, call = call)
  on.exit(sas7bdat_close(reader), add = TRUE)
  tags <- reader_tag_columns(reader, missing_tags)
  schema <- import_schema(with_arrow_errors(
    .Call(`_vorliq_native_arrow_schema`, reader$handle, dates, tags), reader, call))
  key_value <- c(sas = sas_metadata_json(schema, dates),
                 "ARROW:schema" = arrow_schema_metadata(schema))
  parquet_schema <- parquet_schema_for(schema)

  temporary <- file.path(dirname(target),
                         sprintf(".%s.%d-%s.tmp", basename(target), Sys.getpid(),
                                 paste(sample(c(0:9, letters[1:6]), 8, TRUE), collapse = "")))
  part <- paste0(temporary, ".part")
  on.exit(unlink(c(temporary, part)), add = TRUE)  # an error or an interrupt leaves no file behind

  # Each batch is written as a Parquet file of its own (one row group) and its pages are
  # moved into the target file at once, so memory stays that of one batch.
  writer <- parquet_parts_open(temporary)
  on.exit(parquet_parts_close(writer), add = TRUE, after = FALSE)
  add_part <- function(frame) {
    write_part(frame, part, parquet_schema, compression, key_value)
    assemble_step(parquet_parts_add(writer, part), target, call)
  }
  written <- FALSE
  repeat {
    batch <- arrow_batch(reader, chunk_rows, dates, missing_tags, call)
    if (is.null(batch)) break
    frame <- batch_frame(import_batch(batch))
    rm(batch)
    add_part(frame)
    written <- TRUE
    rm(frame)
    # The batch's Arrow buffers live outside R's heap and are freed only when a
    # collection finalizes them; R's collector does not see that memory and, left alone,
    # lets the garbage of many batches pile up. One collection per batch keeps the
    # conversion at about one batch of memory (it costs a few milliseconds a batch).
    invisible(gc(verbose = FALSE))
  }
  if (!written) add_part(batch_frame(schema))
  assemble_step(parquet_parts_finish(writer), target, call)
  if (!file.rename(temporary, target)) {
    vorliq_abort(sprintf("Cannot move the finished Parquet file to %s.", quote_path(target)),
                 class = "vorliq_error_target", file = target, call = call)
  }
  invisible(target)
}

# Runs one step of assembling the target file; a failure names the target.
assemble_step <- function(step, target, call) {
  tryCatch(step, error = function(e) {
    vorliq_abort(sprintf("Cannot write %s: %s.", quote_path(target), conditionMessage(e)),
                 class = "vorliq_error_target", file = target, call = call)
  })
}

# A batch (or, for a file without rows, the schema) as a data frame of its columns:
# Arrow dates become Date, timestamps POSIXct in UTC, texts character vectors.
batch_frame <- function(x) {
  frame <- if (inherits(x, "nanoarrow_schema")) {
    nanoarrow::infer_nanoarrow_ptype(x)
  } else {
    nanoarrow::convert_array(x)
  }
  as.data.frame(frame, stringsAsFactors = FALSE)
}

# One batch as a Parquet file of one row group.
write_part <- function(frame, file, parquet_schema, compression, key_value) {
  options <- nanoparquet::parquet_options(num_rows_per_row_group = max(nrow(frame), 1L))
  nanoparquet::write_parquet(frame, file, schema = parquet_schema, compression = compression,
                             metadata = key_value, options = options)
}

# The Parquet column types of an Arrow schema of the export: DOUBLE, STRING, DATE and
# TIMESTAMP (microseconds, UTC); every column may hold nulls, even when the first batch
# has none.
parquet_schema_for <- function(schema) {
  specs <- lapply(schema$children, function(field) {
    type <- switch(field$format,
                   g = list("DOUBLE"),
                   u = list("STRING"),
                   tdD = list("DATE"),
                   "tsu:UTC" = list("TIMESTAMP", is_adjusted_utc = TRUE, unit = "MICROS"))
    c(type, repetition_type = "OPTIONAL")
  })
  names(specs) <- names(schema$children)
  do.call(nanoparquet::parquet_schema, specs)
}

# The Arrow schema of the export, with its table and field metadata, as Arrow readers of
# Parquet look for it under "ARROW:schema": the schema message of an Arrow IPC stream
# (written by nanoarrow), in base64. Given this, nanoparquet writes it instead of a schema
# of its own that would lack the SAS labels, formats and types of the fields.
arrow_schema_metadata <- function(schema) {
  con <- rawConnection(raw(), "wb")
  on.exit(close(con))
  nanoarrow::write_nanoarrow(nanoarrow::basic_array_stream(list(), schema = schema), con)
  ipc <- rawConnectionValue(con)
  # The stream starts with the schema message: a continuation marker, the length of its
  # metadata, then the metadata (a schema message has no body).
  length <- sum(as.integer(ipc[5:8]) * 256^(0:3))
  base64_text(ipc[seq_len(8 + length)])
}

base64_text <- function(bytes) {
  alphabet <- c(LETTERS, letters, 0:9, "+", "/")
  pad <- (3L - length(bytes) %% 3L) %% 3L
  v <- matrix(as.integer(c(bytes, as.raw(rep(0L, pad)))), nrow = 3L)
  triple <- v[1L, ] * 65536L + v[2L, ] * 256L + v[3L, ]
  sextets <- rbind(triple %/% 262144L, triple %/% 4096L %% 64L, triple %/% 64L %% 64L,
                   triple %% 64L)
  chars <- alphabet[as.vector(sextets) + 1L]
  if (pad) chars[length(chars) - seq_len(pad) + 1L] <- "="
  paste(chars, collapse = "")
}

# The SAS metadata of a converted file, as one JSON document stored under the Parquet
# key "sas":
#   {"table_name": ..., "label": ..., "encoding": ..., "dates": true|false,
#    "columns": [{"name", "label", "format", "type", "units", "missing_tags"}, ...],
#    "missing_tags": {"<tag column>": "<column>", ...}}
# "type" is "numeric", "character", "date", "datetime" or "time"; "units" says what the
# stored numbers count ("original" for SAS values); "missing_tags" names the column
# holding the letters of the column's special missing values ("" for none).
sas_metadata_json <- function(schema, dates) {
  table <- schema$metadata
  fields <- schema$children
  is_tag <- vapply(fields, function(f) !is.null(f$metadata[["sas.missing_for"]]), logical(1))
  column_json <- vapply(fields[!is_tag], function(f) {
    m <- f$metadata
    json_object(c(name = f$name, label = m[["sas.label"]], format = m[["sas.format"]],
                  type = m[["sas.type"]], units = m[["sas.units"]],
                  missing_tags = m[["sas.missing_tags"]]))
  }, character(1))
  tag_map <- vapply(fields[is_tag], function(f) f$metadata[["sas.missing_for"]], character(1))
  names(tag_map) <- vapply(fields[is_tag], function(f) f$name, character(1))
  paste0("{", json_text("table_name"), ":", json_text(table[["sas.table_name"]]),
         ",", json_text("label"), ":", json_text(table[["sas.label"]]),
         ",", json_text("encoding"), ":", json_text(table[["sas.encoding"]]),
         ",", json_text("dates"), ":", if (dates) "true" else "false",
         ",", json_text("columns"), ":[", paste(column_json, collapse = ","), "]",
         ",", json_text("missing_tags"), ":", json_object(tag_map), "}")
}

json_object <- function(values) {
  if (!length(values)) return("{}")
  paste0("{", paste0(json_text(names(values)), ":", json_text(unname(values)), collapse = ","), "}")
}

# A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
json_text <- function(x) {
  x <- enc2utf8(as.character(x))
  x <- gsub("\\", "\\\\", x, fixed = TRUE)
  x <- gsub("\"", "\\\"", x, fixed = TRUE)
  x <- vapply(x, function(s) {
    chars <- strsplit(s, "", useBytes = TRUE)[[1]]
    if (!length(chars)) return("")
    codes <- vapply(chars, function(ch) as.integer(charToRaw(ch))[1], integer(1))
    control <- codes < 32L
    chars[control] <- sprintf("\\u%04x", codes[control])
    paste(chars, collapse = "")
  }, character(1), USE.NAMES = FALSE)
  Encoding(x) <- "UTF-8"
  paste0("\"", x, "\"")
}
