# read_sas7bdat_chunked and the progress path of read_sas7bdat.

chunked_desc <- list(
  file_label = "chunked",
  columns = list(num_col("n", label = "number"), chr_col("s", 12),
                 num_col("d", format = "DATE", format_width = 9),
                 num_col("t", format = "TIME", format_width = 8), chr_col("u", 6)),
  generate = list(rows = 2500)
)

test_that("the callback gets every chunk with the position of its first row", {
  path <- build_sas(chunked_desc)
  whole <- read_sas7bdat(path)
  seen <- list()
  rows <- read_sas7bdat_chunked(path, function(df, pos) {
    seen[[length(seen) + 1L]] <<- list(df = df, pos = pos)
  }, chunk_rows = 1000)
  expect_identical(rows, 2500)
  expect_identical(vapply(seen, `[[`, numeric(1), "pos"), c(1, 1001, 2001))
  expect_identical(vapply(seen, function(x) nrow(x$df), integer(1)), c(1000L, 1000L, 500L))
  for (x in seen) {
    at <- x$pos - 1 + seq_len(nrow(x$df))
    for (name in names(whole)) {
      expect_identical(x$df[[name]], structure(whole[[name]][at], label = attr(whole[[name]], "label"),
                                               format.sas = attr(whole[[name]], "format.sas")),
                       info = paste(name, x$pos))
    }
  }
  # columns, dates and the window of the options reach the reader
  first <- NULL
  read_sas7bdat_chunked(path, function(df, pos) { first <<- df; FALSE },
                        chunk_rows = 7, columns = c(4, 1), dates = FALSE)
  expect_identical(names(first), c("t", "n"))
  expect_identical(nrow(first), 7L)
  expect_false(inherits(first$t, "hms"))
})

test_that("returning FALSE stops the read early; other values do not", {
  path <- build_sas(chunked_desc)
  calls <- 0
  rows <- read_sas7bdat_chunked(path, function(df, pos) { calls <<- calls + 1; calls < 2 },
                                chunk_rows = 100)
  expect_identical(calls, 2)
  expect_identical(rows, 200)
  calls <- 0
  read_sas7bdat_chunked(path, function(df, pos) { calls <<- calls + 1; NULL }, chunk_rows = 1000)
  expect_identical(calls, 3)
  # an error in the callback propagates and the reader is closed
  expect_error(read_sas7bdat_chunked(path, function(df, pos) stop("callback failed")),
               "callback failed")
  if (dir.exists("/proc/self/fd")) expect_false(holds_file_open(path))
  err <- tryCatch(read_sas7bdat_chunked(path, "f"), error = identity)
  expect_s3_class(err, "vorliq_error_argument")
  expect_match(conditionMessage(err), "^callback must be a function")
})

test_that("the whole-file read with a progress bar gives exactly the one-call result", {
  path <- build_sas(chunked_desc)
  for (dates in c(TRUE, FALSE)) {
    plain <- read_sas7bdat(path, dates = dates, progress = FALSE)
    for (chunk_rows in c(1000L, 2500L, 7L)) {
      shown <- read_sas7bdat(path, dates = dates, chunk_rows = chunk_rows, progress = TRUE)
      expect_identical(shown, plain, info = paste(dates, chunk_rows))
      expect_identical(double_bytes(shown$n), double_bytes(plain$n))
    }
  }
  # a file without rows
  empty <- build_sas(list(columns = list(num_col("a"), chr_col("b", 4)), rows = list()))
  expect_identical(read_sas7bdat(empty, progress = TRUE), read_sas7bdat(empty, progress = FALSE))
  expect_error(read_sas7bdat(path, progress = NA), "progress must be TRUE or FALSE", fixed = TRUE)
})
