# The Arrow export read back through nanoarrow: schema and metadata, record batches of
# every column kind against read_sas7bdat, tag columns, ownership and failures.

test_that("the schema describes the columns with their SAS metadata", {
  skip_without_arrow()
  reader <- sas7bdat_open(fixture_path("arrow_types"))
  on.exit(sas7bdat_close(reader))
  for (dates in c(TRUE, FALSE)) {
    schema <- sas7bdat_arrow_schema(reader, dates = dates)
    expect_identical(schema$format, "+s")
    expect_identical(schema$flags, 0L)
    expect_identical(schema$metadata, list(sas.table_name = "KINDS",
                                           sas.label = "every column kind",
                                           sas.encoding = "UTF-8"))
    fields <- schema$children
    expect_identical(names(fields), c("id", "visit", "stamp", "clock", "score", "rare", "name", "blank"))
    formats <- vapply(fields, `[[`, character(1), "format")
    expect_identical(unname(formats), c("g", if (dates) c("tdD", "tsu:UTC") else c("g", "g"),
                                        "g", "g", "u", "u", "u"))
    expect_true(all(vapply(fields, `[[`, integer(1), "flags") == 2L))
    meta <- lapply(fields, `[[`, "metadata")
    expect_identical(names(meta$visit), c("sas.label", "sas.format", "sas.type",
                                          "sas.missing_tags", "sas.units"))
    expect_identical(vapply(meta, `[[`, character(1), "sas.type"),
                     c(id = "numeric", visit = "date", stamp = "datetime", clock = "time",
                       score = "numeric", rare = "character", name = "character",
                       blank = "character"))
    units <- vapply(meta, `[[`, character(1), "sas.units")
    if (dates) {
      expect_identical(unname(units), c("original", "days since 1970-01-01",
                                        "microseconds since 1970-01-01 UTC", "seconds",
                                        "original", "original", "original", "original"))
    } else {
      expect_true(all(units == "original"))
    }
    expect_identical(meta$visit[["sas.label"]], "Visit day")
    expect_identical(meta$visit[["sas.format"]], "DATE9.")
    # empty texts are present with length 0, not left out
    expect_identical(meta$blank[["sas.label"]], "")
    expect_identical(meta$blank[["sas.format"]], "")
    expect_true(all(vapply(meta, `[[`, character(1), "sas.missing_tags") == ""))
  }
})

test_that("tag columns follow the selected columns, one per non-empty entry", {
  skip_without_arrow()
  reader <- sas7bdat_open(fixture_path("arrow_types"), columns = c("score", "rare", "id"))
  on.exit(sas7bdat_close(reader))
  schema <- sas7bdat_arrow_schema(reader, missing_tags = TRUE)
  expect_identical(names(schema$children), c("score", "rare", "id", "score_sas_missing",
                                             "id_sas_missing"))
  expect_identical(schema$children$score$metadata[["sas.missing_tags"]], "score_sas_missing")
  expect_identical(schema$children$rare$metadata[["sas.missing_tags"]], "")
  expect_identical(schema$children$score_sas_missing$format, "u")
  expect_identical(schema$children$score_sas_missing$metadata, list(sas.missing_for = "score"))

  # the native routine accepts a tag column for a text column too: all its rows are null
  tags <- c("", "rare_tag", "")
  s <- nanoarrow::nanoarrow_allocate_schema()
  nanoarrow::nanoarrow_pointer_move(.Call(routine("arrow_schema"), reader$handle, TRUE, tags), s)
  expect_identical(names(s$children), c("score", "rare", "id", "rare_tag"))
  batch <- .Call(routine("arrow_next"), reader$handle, 50L, TRUE, tags)
  array <- vorliq:::import_batch(batch)
  expect_identical(array$children$rare_tag$null_count, 50L)

  for (bad in list(character(), c("", ""), c("", "", "", ""))) {
    expect_error(.Call(routine("arrow_schema"), reader$handle, TRUE, bad),
                 "Invalid SAS tag-column mapping.", fixed = TRUE)
    expect_error(.Call(routine("arrow_next"), reader$handle, 10L, TRUE, bad),
                 "Invalid SAS tag-column mapping.", fixed = TRUE)
  }
  # the refused calls took no rows: the next batch starts at row 51
  frame <- as.data.frame(sas7bdat_arrow_next(reader, 5))
  expect_identical(frame$id, as.double(50:54))
})

test_that("batches equal read_sas7bdat for every column kind, dates on and off", {
  skip_without_arrow()
  for (name in c("arrow_types", "arrow_empty")) {
    path <- fixture_path(name)
    for (dates in c(TRUE, FALSE)) {
      want <- read_sas7bdat(path, dates = dates)
      for (n in c(1000L, 64L, 9L)) {
        batches <- arrow_batches(path, n, dates = dates)
        what <- paste(name, "dates", dates, "n", n)
        expect_identical(length(batches), as.integer(ceiling(nrow(want) / n)), info = what)
        if (!length(batches)) next
        expect_same_values(batches_frame(batches), want, what)
      }
    }
  }
  want <- read_sas7bdat(sample_path())
  expect_same_values(batches_frame(arrow_batches(sample_path(), 4L)), want, "sample")
})

test_that("dates and datetimes are exact Arrow dates and microsecond timestamps", {
  skip_without_arrow()
  reader <- sas7bdat_open(fixture_path("arrow_lossy"))
  on.exit(sas7bdat_close(reader))
  batch <- sas7bdat_arrow_next(reader, 10, dates = FALSE)
  frame <- as.data.frame(batch)
  expect_identical(frame$d, c(3653, 3653.5, 3654, 3655))
  expect_identical(frame$t, c(315619200, 315619200.5, 1e300, 315619199))

  reader2 <- sas7bdat_open(fixture_path("arrow_lossy"), columns = "t")
  on.exit(sas7bdat_close(reader2), add = TRUE)
  batch <- sas7bdat_arrow_next(reader2, 2)
  micros <- nanoarrow::convert_buffer(batch$children$t$buffers[[2]])
  expect_identical(as.double(micros), c(0, 500000))
  reader3 <- sas7bdat_open(fixture_path("arrow_lossy"), columns = "d")
  on.exit(sas7bdat_close(reader3), add = TRUE)
  days <- nanoarrow::convert_buffer(sas7bdat_arrow_next(reader3, 1)$children$d$buffers[[2]])
  expect_identical(days, 0L)
})

test_that("a value Arrow cannot hold fails the batch and leaves its rows unconsumed", {
  skip_without_arrow()
  cases <- list(
    list(column = "d", skip = 1L, message = "Column 'd' contains a date that cannot be stored losslessly; use dates = FALSE."),
    list(column = "t", skip = 2L, message = "Column 't' contains an out-of-range timestamp; use dates = FALSE.")
  )
  for (case in cases) {
    reader <- sas7bdat_open(fixture_path("arrow_lossy"), columns = case$column)
    expect_false(is.null(sas7bdat_arrow_next(reader, case$skip)))
    before <- vorliq:::sas7bdat_arrow_allocated_bytes(reader)
    for (attempt in 1:2) {
      err <- expect_error(sas7bdat_arrow_next(reader, 10), class = "vorliq_error_arrow")
      expect_identical(err$detail, case$message)
      expect_match(conditionMessage(err), case$message, fixed = TRUE)
    }
    # the same rows are offered again: dates = FALSE takes them all
    rest <- as.data.frame(sas7bdat_arrow_next(reader, 10, dates = FALSE))
    expect_identical(nrow(rest), 4L - case$skip)
    expect_null(sas7bdat_arrow_next(reader, 10))
    expect_identical(sas7bdat_info(reader)$status, "eof")
    sas7bdat_close(reader)
  }
})

test_that("tag columns name every special missing value and nothing else", {
  skip_without_arrow()
  path <- fixture_path("arrow_types")
  want <- read_sas7bdat(path, dates = FALSE)
  frame <- batches_frame(arrow_batches(path, 128L, dates = TRUE, missing_tags = TRUE))
  for (name in c("id", "visit", "stamp", "clock", "score")) {
    tags <- frame[[paste0(name, "_sas_missing")]]
    expect_identical(tags, tag_letters(want[[name]]), info = name)
    expect_identical(is.na(frame[[name]]), is.na(want[[name]]), info = name)
  }
  expect_setequal(na.omit(frame$score_sas_missing), c(letters, "_"))
  expect_false("rare_sas_missing" %in% names(frame))
})

test_that("text from sparse and dense chunks reads the same, offsets continue across chunks", {
  skip_without_arrow()
  path <- fixture_path("arrow_types")
  want <- read_sas7bdat(path)
  # data-frame reads make the decode thread start chunks in the sparse layout; the
  # Arrow batches that follow read those chunks, and batches span chunk boundaries
  reader <- sas7bdat_open(path, chunk_bytes = 20000)
  on.exit(sas7bdat_close(reader))
  frames <- list()
  repeat {
    df <- sas7bdat_next(reader, 33L)
    if (is.null(df)) break
    frames[[length(frames) + 1L]] <- lapply(df, plain_column)
    batch <- sas7bdat_arrow_next(reader, 151L)
    if (is.null(batch)) break
    for (child in names(batch$children)) expect_column_buffers(batch$children[[child]], child)
    frames[[length(frames) + 1L]] <- as.data.frame(nanoarrow::convert_array(batch))
  }
  got <- do.call(rbind, lapply(frames, as.data.frame))
  expect_same_values(got, want, "interleaved")
})

test_that("a batch stays valid after later batches, after close and after collection", {
  skip_without_arrow()
  path <- fixture_path("arrow_types")
  want <- read_sas7bdat(path)
  reader <- sas7bdat_open(path)
  first <- sas7bdat_arrow_next(reader, 100)
  second <- sas7bdat_arrow_next(reader, 100)
  rest <- arrow_batches(path, 1000)  # another reader, unrelated
  sas7bdat_close(reader)
  rm(reader, rest)
  gc()
  expect_same_values(as.data.frame(nanoarrow::convert_array(first)), want[1:100, ], "first")
  got <- as.data.frame(nanoarrow::convert_array(second))
  expect_same_values(got, want[101:200, ], "second")

  # unimported native structures are released by their finalizers
  h <- native_open(path)
  raw <- .Call(routine("arrow_next"), h, 10L, TRUE, rep("", 8))
  expect_identical(names(raw), c("array", "schema"))
  expect_identical(typeof(raw$array), "externalptr")
  native_close(h)
  rm(raw, h)
  gc()
})

test_that("arrow_allocated_bytes counts column buffers and resets", {
  skip_without_arrow()
  reader <- sas7bdat_open(fixture_path("arrow_types"), columns = "id")
  on.exit(sas7bdat_close(reader))
  expect_identical(vorliq:::sas7bdat_arrow_allocated_bytes(reader), 0)
  sas7bdat_arrow_next(reader, 100)
  sas7bdat_arrow_next(reader, 100)
  expect_identical(vorliq:::sas7bdat_arrow_allocated_bytes(reader), 2 * (13 + 800))
  expect_identical(vorliq:::sas7bdat_arrow_allocated_bytes(reader, reset = TRUE), 2 * (13 + 800))
  expect_identical(vorliq:::sas7bdat_arrow_allocated_bytes(reader), 0)
  while (!is.null(sas7bdat_arrow_next(reader, 1000))) NULL
  total <- vorliq:::sas7bdat_arrow_allocated_bytes(reader)
  expect_identical(total, 63 + 4000)  # the other 500 rows in one batch
  expect_null(sas7bdat_arrow_next(reader, 10))
  expect_identical(vorliq:::sas7bdat_arrow_allocated_bytes(reader), total)
  expect_type(.Call(routine("arrow_allocated_bytes"), reader$handle, FALSE), "double")
})

test_that("routine arguments are checked before the handle and the rows", {
  expect_error(.Call(routine("arrow_next"), NULL, 0L, TRUE, character()),
               "Chunk row limit must be positive.", fixed = TRUE)
  expect_error(.Call(routine("arrow_next"), NULL, 10L, TRUE, character()),
               "Invalid SAS reader pointer.", fixed = TRUE)
  expect_error(.Call(routine("arrow_schema"), NULL, TRUE, character()),
               "Invalid SAS reader pointer.", fixed = TRUE)
  h <- native_open(sample_path())
  native_close(h)
  expect_error(.Call(routine("arrow_next"), h, 10L, TRUE, rep("", 8)),
               "The SAS reader is closed.", fixed = TRUE)
})

test_that("every corpus file round-trips through Arrow", {
  skip_without_arrow()
  dir <- corpus_dir()
  files <- list.files(file.path(dir, "files"), pattern = "[.]sas7bdat$", full.names = TRUE)
  manifest <- utils::read.delim(file.path(dir, "manifest.tsv"), stringsAsFactors = FALSE)
  expect_gt(length(files), 0)
  for (path in files) {
    enc <- encoding_for(manifest, basename(path))
    for (dates in c(TRUE, FALSE)) {
      want <- tryCatch(read_sas7bdat(path, dates = dates, encoding = enc), error = function(e) e)
      if (inherits(want, "error")) next  # files the reader refuses are tested elsewhere
      n <- max(1L, as.integer(ceiling(nrow(want) / 3)))
      got <- batches_frame(arrow_batches(path, n, dates = dates, encoding = enc))
      if (nrow(want) == 0) next
      expect_same_values(got, want, paste(basename(path), dates))
    }
  }
})

test_that("a missing or too old optional package is named with how to get it", {
  require_optional <- get("require_optional", envir = asNamespace("vorliq"))
  err <- tryCatch(require_optional("vorliq.no.such.package", "f()"), error = identity)
  expect_s3_class(err, "vorliq_error_dependency")
  expect_match(conditionMessage(err), "f() needs the package 'vorliq.no.such.package'", fixed = TRUE)
  # any installed package serves to show the version check
  err <- tryCatch(require_optional("testthat", "f()", version = "999.0"), error = identity)
  expect_s3_class(err, "vorliq_error_dependency")
  expect_match(conditionMessage(err), "f() needs 'testthat' 999.0 or later (", fixed = TRUE)
  expect_null(require_optional("testthat", "f()", version = "1.0"))
})
