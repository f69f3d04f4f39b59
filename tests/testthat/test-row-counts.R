# Files that declare more rows than an R data frame holds (2,147,483,647). Such a file is
# built here: one text column of one byte, a thousand rows held on data pages, and the
# declared rows' pages as a zero-filled sparse extension (a few kilobytes on disk).
# Nothing here reads past the rows held.

long_file <- function(declared) {
  page_size <- 65536
  build_sas(list(page_size = page_size, columns = list(chr_col("x", 1)),
                 generate = list(rows = 1000), declared_rows = declared, mix_rows = 0,
                 padding_pages = ceiling(declared / page_size)),
            name = paste0("declares-", format(declared, scientific = FALSE)), large = TRUE)
}

# The generated text of 0-based row i: blank every tenth row from 3 on.
text_of_rows <- function(i) ifelse(i %% 10 == 3, "", "r")

declared <- 2^33 + 5

test_that("the information list gives a count past 2^31 exactly, also for a window", {
  path <- long_file(declared)
  expect_identical(sas7bdat_info(path)$rows_total, declared)
  cases <- list(list(skip = 0, n_max = Inf, total = declared),
                list(skip = 2^31 + 3, n_max = Inf, total = declared - 2^31 - 3),
                list(skip = 2^32 + 1, n_max = 7, total = 7),
                list(skip = 0, n_max = 2^31 + 1, total = 2^31 + 1),
                list(skip = 2^53, n_max = Inf, total = 0),
                list(skip = 2^60, n_max = Inf, total = 0))
  for (case in cases) {
    reader <- sas7bdat_open(path, skip = case$skip, n_max = case$n_max)
    info <- sas7bdat_info(reader)
    sas7bdat_close(reader)
    expect_identical(info$rows_total, case$total, info = paste("skip", case$skip, "n_max", case$n_max))
    expect_identical(info$rows_delivered, 0)
  }
})

test_that("a whole read of more rows than a data frame holds fails at open, naming the ways that work", {
  path <- long_file(declared)
  for (window in list(list(skip = 0, n_max = Inf), list(skip = 10, n_max = Inf),
                      list(skip = 0, n_max = 2^31))) {
    err <- expect_error(read_sas7bdat(path, skip = window$skip, n_max = window$n_max),
                        class = "vorliq_error_limit")
    expect_s3_class(err, "vorliq_error")
    expect_identical(err$file, path)
    for (way in c("read_sas7bdat_chunked()", "sas7bdat_next()", "sas7bdat_to_parquet()")) {
      expect_true(grepl(way, conditionMessage(err), fixed = TRUE), info = conditionMessage(err))
    }
  }
  # A window of at most 2,147,483,647 rows is read as any other.
  df <- read_sas7bdat(path, skip = 990, n_max = 10)
  expect_identical(df$x, text_of_rows(990:999))
})

test_that("chunked reading of a file past 2^31 rows delivers its first rows", {
  path <- long_file(declared)
  reader <- sas7bdat_open(path)
  on.exit(sas7bdat_close(reader))
  first <- sas7bdat_next(reader, n = 25)
  expect_identical(first$x, text_of_rows(0:24))
  info <- sas7bdat_info(reader)
  expect_identical(info$rows_delivered, 25)
  expect_identical(info$rows_total, declared)
  # the callback reader stops when asked, whatever the declared count
  seen <- list()
  handed <- read_sas7bdat_chunked(path, function(df, pos) {
    seen[[length(seen) + 1L]] <<- list(pos = pos, x = df$x)
    FALSE
  }, chunk_rows = 4, skip = 990)
  expect_identical(handed, 4)
  expect_identical(seen, list(list(pos = 1, x = text_of_rows(990:993))))
})

test_that("a data set without columns declaring more than 2^32 rows converts to Parquet with its exact count", {
  skip_without_parquet_readers()
  # its rows hold no bytes: the file stores none, and the conversion reads none
  path <- build_sas(list(columns = list(), generate = list(rows = declared)),
                    name = "no-columns-past-2-32", large = TRUE)
  expect_identical(sas7bdat_info(path)$rows_total, declared)
  expect_error(read_sas7bdat(path), class = "vorliq_error_limit")
  out <- file.path(fresh_dir(), "none.parquet")
  sas7bdat_to_parquet(path, out)
  expect_identical(nanoparquet::read_parquet_info(out)$num_rows, declared)
  expect_identical(sum(nanoparquet::read_parquet_metadata(out)$row_groups$num_rows), declared)
})
