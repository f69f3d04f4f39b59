# A reader as a nanoarrow array stream: the record batches of sas7bdat_arrow_next()
# pulled by the consumer, the reader kept alive by the stream, errors reported through
# the stream.

test_that("a reader streams its record batches with their schema", {
  skip_without_arrow()
  path <- fixture_path("arrow_types")
  want <- read_sas7bdat(path)
  reader <- sas7bdat_open(path)
  on.exit(sas7bdat_close(reader))
  stream <- nanoarrow::as_nanoarrow_array_stream(reader, n = 300, missing_tags = TRUE)
  expect_s3_class(stream, "nanoarrow_array_stream")
  schema <- stream$get_schema()
  expect_identical(schema$metadata[["sas.table_name"]], "KINDS")
  expect_identical(schema$children$visit$format, "tdD")
  expect_identical(schema$children$score_sas_missing$metadata, list(sas.missing_for = "score"))
  first <- stream$get_next()
  expect_identical(first$length, 300L)
  rest <- nanoarrow::collect_array_stream(stream)
  expect_identical(vapply(rest, function(b) b$length, integer(1)), c(300L, 100L))
  batches <- c(list(first), rest)
  for (b in batches) for (child in names(b$children)) expect_column_buffers(b$children[[child]], child)
  got <- batches_frame(batches)
  expect_same_values(got, want, "stream")
  expect_identical(got$score_sas_missing, tag_letters(read_sas7bdat(path, dates = FALSE)$score))
  expect_null(stream$get_next())
  expect_identical(sas7bdat_info(reader)$status, "eof")
  stream$release()
})

test_that("the stream keeps its reader alive and shares its rows", {
  skip_without_arrow()
  path <- fixture_path("arrow_types")
  want <- read_sas7bdat(path)
  reader <- sas7bdat_open(path)
  head <- sas7bdat_next(reader, 50)
  stream <- nanoarrow::as_nanoarrow_array_stream(reader, n = 64)
  rm(reader)
  gc()
  got <- as.data.frame(stream)
  expect_identical(nrow(got), 650L)
  expect_same_values(got, want[51:700, ], "after 50 rows")
})

test_that("a failing batch ends the stream with its message and no rows are lost", {
  skip_without_arrow()
  reader <- sas7bdat_open(fixture_path("arrow_lossy"), columns = "d")
  on.exit(sas7bdat_close(reader))
  stream <- nanoarrow::as_nanoarrow_array_stream(reader, n = 1)
  expect_identical(stream$get_next()$length, 1L)
  expect_error(stream$get_next(),
               "Column 'd' contains a date that cannot be stored losslessly; use dates = FALSE.",
               fixed = TRUE)
  rest <- sas7bdat_next(reader, 10, dates = FALSE)
  expect_identical(as.vector(rest$d), c(3653.5, 3654, 3655))

  expect_error(nanoarrow::as_nanoarrow_array_stream(reader, schema = nanoarrow::na_int32()),
               class = "vorliq_error_argument")
  sas7bdat_close(reader)
  closed <- nanoarrow::as_nanoarrow_array_stream(reader)
  expect_error(closed$get_next(), "The SAS reader is closed.", fixed = TRUE)
})
