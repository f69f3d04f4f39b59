# The reader's byte budget and row-size estimate, as native_open and native_info expose
# them.

budget_desc <- function(rows) {
  list(columns = list(num_col("x"), chr_col("s", 16), num_col("y"), chr_col("t", 12)),
       generate = list(rows = rows))
}

test_that("a budget beyond any row size never cuts a batch, even from mid-chunk", {
  desc <- budget_desc(1500)
  path <- build_sas(desc)
  expected <- generated_columns(desc$columns, 1500)
  requests <- c(3L, 1000L, 7L, 1000L)
  # min(request, remaining) rows per batch, as without a budget
  unlimited <- expected_batch_sizes(rep(1, 1500), requests, 0)
  for (budget in c(2^63, 1e19, 2^64, 1e300, Inf)) {
    h <- native_open(path, chunk_bytes = budget)
    sizes <- integer()
    frames <- list()
    k <- 0
    while (!is.null(df <- native_next(h, requests[k %% length(requests) + 1], FALSE))) {
      k <- k + 1
      sizes <- c(sizes, nrow(df))
      frames[[length(frames) + 1L]] <- df
    }
    native_close(h)
    info <- paste("budget", format(budget))
    expect_identical(sizes, unlimited, info = info)
    got <- bind_rows_plain(frames)
    expect_identical(got$s, expected$s, info = info)
    expect_identical(got$t, expected$t, info = info)
  }
})

test_that("a budget that is not a number of bytes is refused before anything is opened", {
  path <- build_sas(budget_desc(10))
  for (budget in c(-1, -0.5, -Inf, NaN, NA_real_)) {
    expect_error(native_open(path, chunk_bytes = budget),
                 "Chunk byte limit must be a non-negative number.", fixed = TRUE,
                 info = format(budget))
  }
  # fractions are truncated: 0.5 bytes means no limit at all
  h <- native_open(path, chunk_bytes = 0.5)
  on.exit(native_close(h))
  expect_identical(nrow(native_next(h, 100L)), 10L)
})

test_that("the row-size estimate rests on at most the first 256 rows", {
  for (rows in c(100, 256)) {
    desc <- budget_desc(rows)
    path <- build_sas(desc)
    values <- generated_columns(desc$columns, rows)
    h <- native_open(path)
    native_read_all(h, 65536L, FALSE)
    info <- native_info(h)
    native_close(h)
    string_bytes <- sum(nchar(values$s, type = "bytes")) + sum(nchar(values$t, type = "bytes"))
    # 9 bytes per numeric and 105 per string column, plus the mean string bytes per row
    expect_identical(info$estimation_rows, as.double(rows), info = paste(rows, "rows"))
    expect_equal(info$estimated_row_bytes, 2 * 9 + 2 * 105 + string_bytes / rows,
                 tolerance = 1e-12, info = paste(rows, "rows"))
  }
})
