generated_desc <- function(rows, ...) {
  list(columns = list(num_col("x"), chr_col("s", 16), num_col("y"), chr_col("t", 12)),
       generate = list(rows = rows), ...)
}

test_that("native_next walks a file in chunks, then returns NULL, status open -> eof", {
  path <- build_sas(list(
    columns = list(num_col("k"), chr_col("s", 8)),
    rows = rows_from_columns(list(as.list(1:10), as.list(letters[1:10])))
  ))
  h <- native_open(path)
  on.exit(native_close(h))
  info <- native_info(h)
  expect_identical(info$status, "open")
  expect_identical(info$rows_delivered, 0)

  sizes <- integer()
  seen <- list()
  repeat {
    df <- native_next(h, 4L)
    if (is.null(df)) break
    sizes <- c(sizes, nrow(df))
    seen[[length(seen) + 1L]] <- df
    expect_identical(native_info(h)$rows_delivered, as.double(sum(sizes)))
    if (sum(sizes) < 10) expect_identical(native_info(h)$status, "open")
  }
  expect_identical(sizes, c(4L, 4L, 2L))
  got <- bind_rows_plain(seen)
  expect_identical(got$k, as.double(1:10))
  expect_identical(got$s, letters[1:10])
  expect_identical(native_info(h)$status, "eof")
  expect_null(native_next(h, 4L))
  expect_null(native_next(h, 1L))
  expect_identical(native_info(h)$status, "eof")
})

test_that("native_read_all gives the same frame for every chunk_rows, equal to the file", {
  desc <- generated_desc(2500)
  path <- build_sas(desc)
  expected <- generated_columns(desc$columns, 2500)
  frames <- lapply(c(1L, 3L, 999L, 1000L, 2499L, 2500L, 65536L), function(chunk_rows) {
    h <- native_open(path)
    on.exit(native_close(h))
    df <- native_read_all(h, chunk_rows, FALSE)
    expect_null(native_next(h, 10L))
    df
  })
  for (df in frames[-1]) expect_identical(df, frames[[1]])
  df <- frames[[1]]
  expect_identical(nrow(df), 2500L)
  expect_identical(df$s, expected$s)
  expect_identical(df$t, expected$t)
  expect_identical(is.na(df$x), is.na(expected$x))
  expect_identical(df$x[!is.na(df$x)], expected$x[!is.na(expected$x)])
  expect_identical(df$y[!is.na(df$y)], expected$y[!is.na(expected$y)])
})

test_that("without a byte budget every batch holds min(chunk_rows, remaining) rows", {
  path <- build_sas(generated_desc(2500))
  h <- native_open(path)
  on.exit(native_close(h))
  sizes <- vapply(next_all(h, 1000L), nrow, integer(1))
  expect_identical(sizes, c(1000L, 1000L, 500L))
  h2 <- native_open(path)
  on.exit(native_close(h2), add = TRUE)
  requests <- c(7L, 2000L, 1L, 600L)
  sizes <- vapply(requests, function(n) nrow(native_next(h2, n)), integer(1))
  expect_identical(sizes, c(7L, 2000L, 1L, 492L))
  expect_null(native_next(h2, 5L))
})

test_that("the byte budget cuts batches at the row whose estimate reaches it", {
  desc <- generated_desc(1200)
  path <- build_sas(desc)
  expected <- generated_columns(desc$columns, 1200)
  estimates <- row_size_estimates(desc$columns, expected)
  full <- local({
    h <- native_open(path)
    on.exit(native_close(h))
    native_read_all(h, 65536L, FALSE)
  })
  # Request patterns that start batches in the middle of chunks, so that batches
  # span chunks: each chunk touched gives at least one row.
  cases <- list(
    list(budget = 1, n = 1000L),
    list(budget = 500, n = 1000L),
    list(budget = 500, n = c(3L, 1000L, 1L, 1000L)),
    list(budget = 4000, n = c(3L, 1000L, 1000L, 2L)),
    list(budget = 25000, n = c(100L, 5000L)),
    list(budget = 1e12, n = 1000L)
  )
  for (case in cases) {
    h <- native_open(path, chunk_bytes = case$budget)
    sizes <- integer()
    frames <- list()
    k <- 0
    repeat {
      df <- native_next(h, case$n[k %% length(case$n) + 1], FALSE)
      k <- k + 1
      if (is.null(df)) break
      sizes <- c(sizes, nrow(df))
      frames[[length(frames) + 1L]] <- df
    }
    native_close(h)
    info <- paste("budget", case$budget, "requests", paste(case$n, collapse = ","))
    expect_identical(sizes, expected_batch_sizes(estimates, case$n, case$budget), info = info)
    expect_true(all(sizes >= 1L), info = info)
    got <- bind_rows_plain(frames)
    expect_identical(got$s, full$s, info = info)
    expect_identical(got$t, full$t, info = info)
    expect_identical(double_bytes(got$x), double_bytes(full$x), info = info)
  }
  # native_read_all ignores the budget's cuts in its result.
  h <- native_open(path, chunk_bytes = 300)
  on.exit(native_close(h))
  expect_identical(native_read_all(h, 1000L, FALSE), full)
})

test_that("a row limit below 1 is refused before the handle is looked at", {
  path <- build_sas(generated_desc(20))
  h <- native_open(path)
  closed <- native_open(path)
  native_close(closed)
  on.exit(native_close(h))
  for (rows in list(0L, -1L, -2147483647L)) {
    for (handle in list(h, closed, 42, NULL)) {
      expect_error(native_next(handle, rows), "Chunk row limit must be positive.", fixed = TRUE)
      expect_error(native_read_all(handle, rows), "Chunk row limit must be positive.", fixed = TRUE)
    }
  }
  # nothing was consumed
  expect_identical(native_info(h)$rows_delivered, 0)
  expect_identical(nrow(native_read_all(h, 5L)), 20L)
})

test_that("native_read_all is only the first read of a reader", {
  path <- build_sas(generated_desc(20))
  h <- native_open(path)
  on.exit(native_close(h))
  expect_identical(nrow(native_next(h, 5L)), 5L)
  expect_error(native_read_all(h), "Full-dataset reading requires a newly opened reader.", fixed = TRUE)
  h2 <- native_open(path)
  on.exit(native_close(h2), add = TRUE)
  expect_identical(nrow(native_read_all(h2)), 20L)
  expect_error(native_read_all(h2), "Full-dataset reading requires a newly opened reader.", fixed = TRUE)
  expect_null(native_next(h2, 5L))
})

test_that("a file without rows gives NULL, eof, then a 0-row frame with the column attributes", {
  empty <- build_sas(list(columns = list(num_col("a", label = "A", format = "DATE", format_width = 9),
                                         chr_col("b", 4)),
                          rows = list()))
  h <- native_open(empty)
  on.exit(native_close(h))
  expect_null(native_next(h, 10L))
  expect_identical(native_info(h)$status, "eof")
  # an empty file's NULL from native_next leaves it newly opened
  df <- native_read_all(h, 10L, TRUE)
  expect_identical(names(df), c("a", "b"))
  expect_identical(nrow(df), 0L)
  expect_identical(attr(df, "row.names"), integer())
  expect_identical(attributes(df$a), list(label = "A", format.sas = "DATE9.", class = "Date"))
  expect_identical(df$b, character())
})
