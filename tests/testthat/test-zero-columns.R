# A data set without columns (SAS writes one, e.g. from a step that keeps no variable):
# its rows hold no bytes, and the file need not store them, but it has them all the same.
# A read gives a data frame without columns and with the rows the file declares, whole
# or chunked, with or without a progress bar; Arrow batches are struct arrays of that
# length; the information list gives the same count. (Parquet: test-parquet-readback.R.)

zero_column_file <- function(rows) {
  build_sas(list(layout = 32, page_size = 4096, columns = list(), generate = list(rows = rows)))
}

zero_column_frame <- function(rows) {
  structure(list(), names = character(),
            row.names = if (rows > 0) c(NA_integer_, -as.integer(rows)) else integer(),
            class = "data.frame")
}

test_that("a data set without columns reads whole with its rows", {
  for (rows in c(0, 1, 7)) {
    path <- zero_column_file(rows)
    for (progress in c(FALSE, TRUE)) {
      expect_identical(read_sas7bdat(path, progress = progress), zero_column_frame(rows),
                       info = paste(rows, "rows, progress", progress))
    }
    expect_identical(read_sas7bdat(path, skip = 2), zero_column_frame(max(rows - 2, 0)), info = rows)
    expect_identical(read_sas7bdat(path, n_max = 3), zero_column_frame(min(rows, 3)), info = rows)
    expect_identical(read_sas7bdat(path, skip = 1, n_max = 3),
                     zero_column_frame(min(max(rows - 1, 0), 3)), info = rows)

    info <- sas7bdat_info(path)
    expect_identical(info$rows_total, rows, info = rows)
    expect_identical(nrow(info$columns), 0L, info = rows)
  }
})

test_that("a data set without columns reads chunk by chunk with its rows", {
  path <- zero_column_file(7)
  reader <- sas7bdat_open(path)
  on.exit(sas7bdat_close(reader))
  sizes <- integer()
  while (!is.null(df <- sas7bdat_next(reader, 3))) {
    expect_identical(df, zero_column_frame(nrow(df)))
    sizes <- c(sizes, nrow(df))
  }
  expect_identical(sizes, c(3L, 3L, 1L))
  info <- sas7bdat_info(reader)
  expect_identical(info$status, "eof")
  expect_identical(info$rows_delivered, 7)

  seen <- list()
  total <- read_sas7bdat_chunked(path, function(df, pos) {
    seen[[length(seen) + 1]] <<- c(pos = pos, rows = nrow(df), cols = ncol(df))
  }, chunk_rows = 5, progress = FALSE)
  expect_identical(total, 7)
  expect_identical(seen, list(c(pos = 1, rows = 5, cols = 0), c(pos = 6, rows = 2, cols = 0)))

  reader <- sas7bdat_open(zero_column_file(0))
  on.exit(sas7bdat_close(reader), add = TRUE)
  expect_null(sas7bdat_next(reader))
  expect_identical(sas7bdat_info(reader)$status, "eof")
})

test_that("a data set without columns gives Arrow struct arrays of its rows", {
  skip_without_arrow()
  path <- zero_column_file(7)
  reader <- sas7bdat_open(path)
  on.exit(sas7bdat_close(reader))
  expect_identical(length(sas7bdat_arrow_schema(reader)$children), 0L)
  lengths <- numeric()
  while (!is.null(batch <- sas7bdat_arrow_next(reader, 4))) {
    expect_length(batch$children, 0)
    lengths <- c(lengths, batch$length)
  }
  expect_identical(lengths, c(4, 3))

  stream <- nanoarrow::as_nanoarrow_array_stream(sas7bdat_open(path))
  frame <- as.data.frame(stream)
  expect_identical(dim(frame), c(7L, 0L))
})
