# Row windows: skip rows and read at most n_max, through the decoder's own window.

window_desc <- list(
  page_size = 4096,
  columns = list(num_col("n"), chr_col("s", 12), num_col("d", format = "DATE", format_width = 9)),
  generate = list(rows = 1200)
)

test_that("skip and n_max select the same rows as subsetting the whole file", {
  path <- build_sas(window_desc)
  whole <- read_sas7bdat(path, dates = FALSE)
  total <- nrow(whole)
  cases <- rbind(c(0, Inf), c(0, 1), c(1, 1), c(5, 10), c(299, 300), c(1199, Inf),
                 c(1200, Inf), c(5000, 3), c(0, 1200), c(0, 1e12), c(700, 0), c(0, 0))
  for (k in seq_len(nrow(cases))) {
    skip <- cases[k, 1]
    n_max <- cases[k, 2]
    info <- paste("skip", skip, "n_max", n_max)
    rows <- seq_len(total)
    rows <- rows[rows > skip][seq_len(min(n_max, max(0, total - skip)))]
    got <- read_sas7bdat(path, dates = FALSE, skip = skip, n_max = n_max, chunk_rows = 97)
    expect_identical(nrow(got), length(rows), info = info)
    expect_identical(got$n, whole$n[rows], info = info)
    expect_identical(got$s, whole$s[rows], info = info)
    expect_identical(attributes(got$d), attributes(whole$d), info = info)
    # the chunked reader and its information list agree
    reader <- sas7bdat_open(path, skip = skip, n_max = n_max)
    expect_identical(sas7bdat_info(reader)$rows_total, as.double(length(rows)), info = info)
    frames <- list()
    while (!is.null(df <- sas7bdat_next(reader, 250, dates = FALSE))) frames[[length(frames) + 1L]] <- df
    expect_identical(sas7bdat_info(reader)$status, "eof", info = info)
    sas7bdat_close(reader)
    expect_identical(unlist(lapply(frames, `[[`, "n")), if (length(rows)) whole$n[rows] else NULL,
                     info = info)
  }
  # the chunked callback counts positions among the rows read
  positions <- numeric()
  read_sas7bdat_chunked(path, function(df, pos) positions <<- c(positions, pos),
                        chunk_rows = 40, skip = 10, n_max = 100)
  expect_identical(positions, c(1, 41, 81))
})

test_that("skipped rows are not converted: a bad string in them does not fail the read", {
  # row 2 holds bytes that are not UTF-8; only reading it fails
  rows <- lapply(0:5, function(i) list(i, if (i == 2) list(raw = "ff41ff4120202020") else paste0("ok", i)))
  path <- build_sas(list(charset_code = 20, columns = list(num_col("n"), chr_col("s", 8)),
                         rows = rows))
  expect_error(read_sas7bdat(path), class = "vorliq_error_encoding")
  expect_identical(read_sas7bdat(path, skip = 3)$s, c("ok3", "ok4", "ok5"))
  expect_identical(read_sas7bdat(path, n_max = 2)$s, c("ok0", "ok1"))
})

test_that("window arguments are checked", {
  path <- build_sas(window_desc)
  cases <- list(list(skip = -1), list(skip = Inf), list(skip = 1.5), list(skip = NA),
                list(skip = "1"), list(n_max = -1), list(n_max = 2.5), list(n_max = c(1, 2)))
  for (case in cases) {
    err <- tryCatch(do.call(read_sas7bdat, c(list(path), case)), error = identity)
    expect_s3_class(err, "vorliq_error_argument")
    expect_match(conditionMessage(err), paste0("^", names(case), " must be a single non-negative whole number"),
                 info = deparse(case))
  }
})
