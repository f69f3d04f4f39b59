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

# `got` holds rows `rows` of `whole`, column attributes (labels, formats) included.
expect_window_rows <- function(got, whole, rows, info) {
  expect_identical(names(got), names(whole), info = info)
  expect_identical(nrow(got), length(rows), info = info)
  for (k in seq_along(whole)) {
    x <- whole[[k]]
    y <- x[rows]
    attributes(y) <- attributes(x)
    expect_identical(got[[k]], y, info = paste(info, names(whole)[k]))
  }
}

# The decoder reaches a window's first row by counting the rows of the pages before it
# from their headers and pointer tables, whatever the layout: each layout's windows give
# the rows of the whole file, sliced, and skipping reads fewer bytes than reading all.
test_that("skip gives the rows of the whole file on every page layout, reading less", {
  cols <- list(num_col("n"), chr_col("s", 12), num_col("m", width = 4))
  deleted <- c(1, 2, 150, 151, 700, 1499)
  layouts <- list(
    mix_rows_64 = list(layout = 64),
    no_mix_rows_32_big = list(layout = 32, endian = "big", mix_rows = 0),
    entries_64_big = list(layout = 64, endian = "big", row_storage = "entries"),
    rle_32 = list(layout = 32, compression = "RLE"),
    rdc_64_big = list(layout = 64, endian = "big", compression = "RDC"),
    deleted_bitmap = list(layout = 32, deleted = list(rows = deleted, style = "bitmap")),
    deleted_code5_rle = list(layout = 64, compression = "RLE", deleted = list(rows = deleted, style = "code5")),
    references = list(layout = 32, references = list(rows = c(0, 1, 2))),
    references_same_page = list(layout = 64, compression = "RLE", row_storage = "entries",
                                references = list(rows = c(300, 301, 1200), same_page = TRUE)),
    skipped_pages = list(layout = 64, skipped_pages = c(2, 4), trailing_skipped_page = TRUE),
    late_text_rle = list(layout = 32, endian = "big", compression = "RLE", late_text = TRUE)
  )
  for (name in names(layouts)) {
    desc <- c(list(page_size = 4096, columns = cols, generate = list(rows = 1500)), layouts[[name]])
    path <- build_sas(desc, name = paste0("window-layout-", name))
    whole <- read_sas7bdat(path)
    total <- nrow(whole)
    expect_identical(total, 1500L - if (is.null(desc$deleted)) 0L else length(deleted), info = name)
    h <- native_open(path)
    invisible(native_read_all(h))
    all_bytes <- native_info(h)$bytes_read
    native_close(h)
    for (window in list(c(0, 10), c(1, Inf), c(173, 40), c(600, 300), c(total - 1, Inf), c(total, Inf),
                        c(total + 10, 5), c(total - 20, 7))) {
      skip <- window[[1]]
      n_max <- window[[2]]
      info <- paste(name, "skip", skip, "n_max", n_max)
      rows <- seq_len(total)
      rows <- rows[rows > skip][seq_len(min(n_max, max(0, total - skip)))]
      got <- read_sas7bdat(path, skip = skip, n_max = n_max)
      expect_window_rows(got, whole, rows, info)
    }
    h <- native_open(path, skip = total - 15)
    tail_rows <- native_read_all(h)
    tail_bytes <- native_info(h)$bytes_read
    native_close(h)
    expect_identical(nrow(tail_rows), 15L, info = name)
    expect_lt(tail_bytes, all_bytes)
  }
})

test_that("skip gives the rows of the whole file on every corpus file", {
  expectations <- corpus_expectations()
  expect_gt(length(expectations), 0)
  for (exp in expectations) {
    path <- exp$path
    encoding <- if (is.null(exp$encoding_override) || !nzchar(exp$encoding_override)) NULL else exp$encoding_override
    whole <- read_sas7bdat(path, encoding = encoding, dates = FALSE)
    total <- nrow(whole)
    for (window in list(c(1, 3), c(floor(total / 2), 50), c(max(total - 1, 0), Inf), c(total, Inf))) {
      skip <- window[[1]]
      n_max <- window[[2]]
      info <- paste(exp$file, "skip", skip, "n_max", n_max)
      rows <- seq_len(total)
      rows <- rows[rows > skip][seq_len(min(n_max, max(0, total - skip)))]
      got <- read_sas7bdat(path, encoding = encoding, dates = FALSE, skip = skip, n_max = n_max)
      expect_window_rows(got, whole, rows, info)
    }
  }
})
