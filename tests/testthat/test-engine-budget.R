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
    stored <- sum(nzchar(values$s)) + sum(nzchar(values$t))
    # 8 bytes per column, plus per row the mean string objects (48 bytes each) and bytes
    # of the stored strings, which are all distinct
    expect_identical(info$estimation_rows, as.double(rows), info = paste(rows, "rows"))
    expect_equal(info$estimated_row_bytes, 4 * 8 + (48 * stored + string_bytes) / rows,
                 tolerance = 1e-12, info = paste(rows, "rows"))
  }
})

test_that("the row-size estimate is within a factor 1.5 of the rows' size in R", {
  codes <- c("NORTH", "SOUTH", "EAST", "WEST", "CENTRAL", "OVERSEAS")
  n <- 3000
  i <- seq_len(n) - 1
  files <- list(
    numeric = list(columns = lapply(paste0("x", 1:6), num_col), generate = list(rows = n)),
    distinct_strings = list(columns = list(num_col("id"), chr_col("a", 16), chr_col("b", 24),
                                           chr_col("c", 12), chr_col("d", 40)),
                            generate = list(rows = n)),
    repeated_codes = list(columns = list(num_col("id"), chr_col("region", 8), chr_col("kind", 8),
                                         num_col("amount"), chr_col("note", 20)),
                          rows = lapply(i, function(k) list(k, codes[k %% 6 + 1], codes[k %% 4 + 1],
                                                            k / 4, if (k %% 50 == 0) paste("note", k) else "")))
  )
  for (name in names(files)) {
    path <- build_sas(files[[name]])
    h <- native_open(path)
    df <- native_next(h, 2000L, FALSE)
    estimate <- native_info(h)$estimated_row_bytes
    native_close(h)
    # the rows' own size: the data frame less what a frame of no rows costs
    real <- (as.numeric(object.size(df)) - as.numeric(object.size(df[0, , drop = FALSE]))) / nrow(df)
    ratio <- estimate / real
    expect_true(ratio > 1 / 1.5 && ratio < 1.5,
                info = sprintf("%s: estimate %.1f, real %.1f bytes per row", name, estimate, real))
  }
})
