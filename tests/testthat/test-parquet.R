# sas7bdat_to_parquet read back with nanoparquet: values, types and SAS metadata against
# read_sas7bdat, one and several row groups, tag columns, datasets of several files,
# and the failures that must leave no file behind.

skip_without_parquet <- function() {
  skip_if_not_installed("nanoarrow")
  skip_if_not_installed("nanoparquet")
}

read_back <- function(file) as.data.frame(nanoparquet::read_parquet(file))

parquet_sas_metadata <- function(file) {
  kv <- nanoparquet::read_parquet_metadata(file)$file_meta_data$key_value_metadata[[1]]
  jsonlite::fromJSON(kv$value[kv$key == "sas"], simplifyVector = FALSE)
}

test_that("a converted file holds the rows, types and metadata of the SAS file", {
  skip_without_parquet()
  skip_if_not_installed("jsonlite")
  path <- fixture_path("arrow_types")
  dir <- fresh_dir()
  rows <- sas7bdat_info(path)$rows_total
  # Row groups follow row_group_rows, whatever the read batches.
  for (case in list(list(dates = TRUE, chunk_rows = 65536L, group_rows = 1e6),
                    list(dates = TRUE, chunk_rows = 150L, group_rows = 200),
                    list(dates = FALSE, chunk_rows = 333L, group_rows = 1e6))) {
    out <- file.path(dir, sprintf("kinds-%s-%d.parquet", case$dates, case$chunk_rows))
    result <- withVisible(sas7bdat_to_parquet(path, out, dates = case$dates,
                                              chunk_rows = case$chunk_rows,
                                              row_group_rows = case$group_rows))
    expect_false(result$visible)
    expect_identical(result$value, out)
    what <- paste("dates", case$dates, "chunk_rows", case$chunk_rows)
    expect_identical(nanoparquet::read_parquet_info(out)$num_row_groups,
                     as.integer(ceiling(rows / case$group_rows)), info = what)
    want <- read_sas7bdat(path, dates = case$dates)
    expect_same_values(read_back(out), want, what, tzone = NULL)

    schema <- nanoparquet::read_parquet_schema(out)
    types <- setNames(schema$type, schema$name)
    expect_identical(unname(types[c("id", "clock", "score")]), rep("DOUBLE", 3), info = what)
    expect_identical(unname(types[c("rare", "name", "blank")]), rep("BYTE_ARRAY", 3), info = what)
    expect_true(all(schema$repetition_type[-1] == "OPTIONAL"), info = what)
    if (case$dates) {
      expect_identical(unname(types[c("visit", "stamp")]), c("INT32", "INT64"), info = what)
      logical <- setNames(schema$logical_type, schema$name)
      expect_identical(logical$visit$type, "DATE")
      expect_identical(logical$stamp$type, "TIMESTAMP")
      expect_false(logical$stamp$is_adjusted_to_utc)  # SAS clock time, no zone
      expect_identical(logical$stamp$unit, "MICROS")
    } else {
      expect_identical(unname(types[c("visit", "stamp")]), c("DOUBLE", "DOUBLE"), info = what)
    }

    meta <- parquet_sas_metadata(out)
    expect_identical(meta$table_name, "KINDS")
    expect_identical(meta$label, "every column kind")
    expect_identical(meta$encoding, "UTF-8")
    expect_identical(meta$dates, case$dates)
    info <- sas7bdat_info(path)$columns
    expect_identical(vapply(meta$columns, `[[`, "", "name"), info$name)
    expect_identical(vapply(meta$columns, `[[`, "", "label"), info$label)
    expect_identical(vapply(meta$columns, `[[`, "", "format"), info$format)
    expect_identical(vapply(meta$columns, `[[`, "", "type"),
                     c("numeric", "date", "datetime", "time", "numeric", "character",
                       "character", "character"))
    expect_identical(meta$columns[[2]]$units,
                     if (case$dates) "days since 1970-01-01" else "original")
    expect_identical(length(meta$missing_tags), 0L)
  }
})

test_that("missing_tags adds a tag column per numeric column that tells .A from .Z from missing", {
  skip_without_parquet()
  skip_if_not_installed("jsonlite")
  path <- fixture_path("arrow_types")
  out <- file.path(fresh_dir(), "tags.parquet")
  sas7bdat_to_parquet(path, out, missing_tags = TRUE, chunk_rows = 200L,
                      columns = c("score", "name", "visit"))
  got <- read_back(out)
  expect_identical(names(got), c("score", "name", "visit", "score_sas_missing",
                                 "visit_sas_missing"))
  want <- read_sas7bdat(path, columns = c("score", "visit"), dates = FALSE)
  expect_identical(got$score_sas_missing, tag_letters(want$score))
  expect_identical(got$visit_sas_missing, tag_letters(want$visit))
  expect_true(all(c("a", "z", "_") %in% got$score_sas_missing))
  expect_true(any(is.na(want$score) & is.na(got$score_sas_missing)))
  meta <- parquet_sas_metadata(out)
  expect_identical(meta$missing_tags, list(score_sas_missing = "score", visit_sas_missing = "visit"))
  expect_identical(meta$columns[[1]]$missing_tags, "score_sas_missing")
  expect_identical(meta$columns[[2]]$missing_tags, "")
})

test_that("several inputs become one Parquet file each in a directory", {
  skip_without_parquet()
  dir <- fresh_dir()
  inputs <- c(fixture_path("arrow_types"), sample_path(), fixture_path("arrow_empty"))
  outs <- sas7bdat_to_parquet(inputs, dir, chunk_rows = 100L)
  expect_identical(outs, file.path(dir, c("arrow_types.parquet", "sample.parquet", "arrow_empty.parquet")))
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), basename(outs))
  for (k in seq_along(inputs)) {
    expect_same_values(read_back(outs[k]), read_sas7bdat(inputs[k]), basename(inputs[k]),
                       tzone = NULL)
  }
  # a file without rows still has its columns and types
  empty <- nanoparquet::read_parquet_schema(outs[3])
  expect_identical(empty$name[-1], c("x", "s"))
  expect_identical(nanoparquet::read_parquet_info(outs[3])$num_rows, 0)
})

test_that("targets are checked first; a failed conversion leaves no file behind", {
  skip_without_parquet()
  dir <- fresh_dir()
  path <- fixture_path("arrow_lossy")
  missing_dir <- file.path(dir, "absent", "x.parquet")
  expect_error(sas7bdat_to_parquet(path, missing_dir), class = "vorliq_error_target",
               regexp = "does not exist")
  expect_error(sas7bdat_to_parquet(c(path, sample_path()), file.path(dir, "absent")),
               class = "vorliq_error_target", regexp = "does not exist")

  out <- file.path(dir, "lossy.parquet")
  err <- expect_error(sas7bdat_to_parquet(path, out, chunk_rows = 1L), class = "vorliq_error_arrow")
  expect_match(conditionMessage(err),
               "Column 'd' contains a date that cannot be stored losslessly; use dates = FALSE.",
               fixed = TRUE)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())

  sas7bdat_to_parquet(path, out, dates = FALSE)
  expect_identical(read_back(out)$d, c(3653, 3653.5, 3654, 3655))
  err <- expect_error(sas7bdat_to_parquet(sample_path(), out), class = "vorliq_error_target")
  expect_match(conditionMessage(err), "already exists")
  expect_identical(read_back(out)$d, c(3653, 3653.5, 3654, 3655))
  sas7bdat_to_parquet(sample_path(), out, overwrite = TRUE)
  expect_identical(nrow(read_back(out)), 6L)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "lossy.parquet")

  expect_error(sas7bdat_to_parquet(sample_path(), out, compression = "lz9"),
               class = "vorliq_error_argument")
  expect_error(sas7bdat_to_parquet(sample_path(), out, chunk_rows = 0),
               class = "vorliq_error_argument")
})

test_that("every corpus file round-trips through Parquet", {
  skip_without_parquet()
  dir <- corpus_dir()
  files <- list.files(file.path(dir, "files"), pattern = "[.]sas7bdat$", full.names = TRUE)
  manifest <- utils::read.delim(file.path(dir, "manifest.tsv"), stringsAsFactors = FALSE)
  out_dir <- fresh_dir()
  for (path in files) {
    enc <- encoding_for(manifest, basename(path))
    want <- tryCatch(read_sas7bdat(path, encoding = enc), error = function(e) e)
    if (inherits(want, "error")) next
    out <- file.path(out_dir, sub("[.]sas7bdat$", ".parquet", basename(path)))
    chunk <- max(1L, as.integer(ceiling(nrow(want) / 2)))
    sas7bdat_to_parquet(path, out, encoding = enc, chunk_rows = chunk)
    expect_same_values(read_back(out), want, basename(path), tzone = NULL)
  }
})

test_that("the file carries the export's Arrow schema, field metadata included", {
  skip_without_parquet()
  skip_if_not_installed("jsonlite")
  path <- fixture_path("arrow_types")
  dir <- fresh_dir()
  for (case in list(list(dates = TRUE, missing_tags = FALSE),
                    list(dates = FALSE, missing_tags = TRUE))) {
    out <- file.path(dir, sprintf("schema-%s.parquet", case$dates))
    sas7bdat_to_parquet(path, out, dates = case$dates, missing_tags = case$missing_tags,
                        chunk_rows = 250L)
    kv <- nanoparquet::read_parquet_metadata(out)$file_meta_data$key_value_metadata[[1]]
    expect_identical(sum(kv$key == "ARROW:schema"), 1L)
    # The value is an IPC schema message: an IPC reader takes it as a stream once the
    # end-of-stream marker follows.
    ipc <- c(jsonlite::base64_dec(kv$value[kv$key == "ARROW:schema"]),
             as.raw(c(255, 255, 255, 255, 0, 0, 0, 0)))
    got <- nanoarrow::infer_nanoarrow_schema(nanoarrow::read_nanoarrow(ipc))
    reader <- sas7bdat_open(path)
    want <- sas7bdat_arrow_schema(reader, dates = case$dates, missing_tags = case$missing_tags)
    sas7bdat_close(reader)
    what <- paste("dates", case$dates)
    expect_identical(got$metadata, want$metadata, info = what)
    expect_identical(names(got$children), names(want$children), info = what)
    for (name in names(want$children)) {
      # Datetimes are written as timestamps without a zone.
      want_format <- sub("^tsu:UTC$", "tsu:", want$children[[name]]$format)
      expect_identical(got$children[[name]]$format, want_format, info = name)
      expect_identical(got$children[[name]]$metadata, want$children[[name]]$metadata, info = name)
    }
    # nanoparquet reads the file with the types written.
    expect_same_values(read_back(out)[names(read_sas7bdat(path))],
                       read_sas7bdat(path, dates = case$dates), what, tzone = NULL)
  }
})
