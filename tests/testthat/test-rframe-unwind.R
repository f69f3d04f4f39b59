# An R error while a frame is being built (here: R's vector heap limit is reached while
# allocating columns or strings) must reach R as an ordinary error, unwind the native
# frames cleanly, and leave the rows of the failed batch to the next read.

# Runs `expr` with only about `headroom_mb` (plus one) MB of R's vector heap left: the
# limit is set just above the current heap size (R refuses a lower one) and a filler
# vector takes what is still free below it.
with_vector_limit <- function(headroom_mb, expr) {
  old <- mem.maxVSize()
  on.exit(mem.maxVSize(old))
  heap <- gc()[2, ]
  used_mb <- heap[[2]]
  size_mb <- heap[[4]]
  mem.maxVSize(size_mb + headroom_mb)
  filler <- numeric(max(0, size_mb - used_mb - 1) * 2^20 / 8)
  result <- tryCatch(expr, error = function(e) e)
  rm(filler)
  result
}

test_that("a failed allocation is an R error and the failed batch is offered again", {
  skip_if_not(exists("mem.maxVSize", baseenv()), "this R cannot limit its vector heap")
  columns <- list(num_col("a"), chr_col("s", 12), num_col("b"), chr_col("t", 12))
  path <- build_sas(list(columns = columns, generate = list(rows = 60000)), name = "rframe-unwind")
  expected <- generated_columns(columns, 60000)

  h <- native_open(path)
  on.exit(native_close(h))
  first <- native_next(h, 100L, FALSE)
  for (extra_mb in c(0, 0.5, 3)) {
    failed <- with_vector_limit(extra_mb, native_next(h, 50000L, FALSE))
    expect_s3_class(failed, "error")
    expect_match(conditionMessage(failed), "memory", info = paste(extra_mb, "MB"))
    info <- native_info(h)
    expect_identical(info$status, "open")
    expect_identical(info$rows_delivered, 100)
  }
  second <- native_next(h, 50000L, FALSE)
  expect_identical(as.vector(second$s), expected$s[101:50100])
  expect_identical(as.vector(second$t), expected$t[101:50100])

  # Eager, so that the whole read makes its strings on R's heap (lazy text columns keep
  # their texts outside it).
  fresh <- native_open(path)
  on.exit(native_close(fresh), add = TRUE)
  failed <- with_vector_limit(0.5, native_read_all(fresh, 1000L, FALSE, altrep = FALSE))
  expect_s3_class(failed, "error")
  expect_identical(native_info(fresh)$rows_delivered, 0)
  whole <- native_read_all(fresh, 1000L, FALSE, altrep = FALSE)
  expect_identical(as.vector(whole$t), expected$t)
})
