small_file <- function() {
  build_sas(list(
    columns = list(num_col("k", label = "Key"), chr_col("s", 8)),
    rows = rows_from_columns(list(as.list(1:30), as.list(rep(c("a", "bb", ""), 10))))
  ))
}

test_that("a closed reader refuses reads, reports closed, and closes again harmlessly", {
  path <- small_file()
  h <- native_open(path)
  expect_identical(nrow(native_next(h, 4L)), 4L)
  expect_null(native_close(h))
  expect_null(native_close(h))
  expect_error(native_next(h, 4L), "The SAS reader is closed.", fixed = TRUE)
  expect_error(native_read_all(h), "Full-dataset reading requires a newly opened reader.", fixed = TRUE)
  fresh <- native_open(path)
  native_close(fresh)
  expect_error(native_read_all(fresh), "Full-dataset reading requires a newly opened reader.", fixed = TRUE)
  info <- native_info(h)
  expect_identical(info$status, "closed")
  expect_identical(info$path, path)
  expect_identical(info$rows_delivered, 4)
  expect_identical(info$columns$name, c("k", "s"))
  expect_identical(info$file_closes, info$file_opens)
})

test_that("values that are not readers are refused with the invalid-pointer message", {
  # external pointers of other code: a registered routine's address, and one with no
  # tag and a null address
  symbol_pointer <- getNativeSymbolInfo("_vorliq_native_info", "vorliq")$address
  null_pointer <- methods::new("externalptr")
  expect_identical(c(typeof(symbol_pointer), typeof(null_pointer)), c("externalptr", "externalptr"))
  not_readers <- list(42, NULL, "reader", list(), symbol_pointer, null_pointer, new.env())
  for (x in not_readers) {
    expect_error(native_next(x, 1L), "Invalid SAS reader pointer.", fixed = TRUE)
    expect_error(native_read_all(x, 1L), "Invalid SAS reader pointer.", fixed = TRUE)
    expect_error(native_info(x), "Invalid SAS reader pointer.", fixed = TRUE)
    expect_error(native_close(x), "Invalid SAS reader pointer.", fixed = TRUE)
  }
})

test_that("a reader restored from serialisation is refused by every routine", {
  path <- small_file()
  h <- native_open(path)
  on.exit(native_close(h))
  restored <- unserialize(serialize(h, NULL))
  message <- "The SAS reader pointer is no longer valid (readers cannot be serialized)."
  expect_error(native_next(restored, 1L), message, fixed = TRUE)
  expect_error(native_read_all(restored, 1L), message, fixed = TRUE)
  expect_error(native_info(restored), message, fixed = TRUE)
  expect_error(native_close(restored), message, fixed = TRUE)
  # the original is untouched
  expect_identical(nrow(native_read_all(h)), 30L)

  # the same through the R API, whose reader holds the handle
  reader <- sas7bdat_open(path)
  on.exit(sas7bdat_close(reader), add = TRUE)
  file <- tempfile(fileext = ".rds")
  saveRDS(reader, file)
  for (err in list(tryCatch(sas7bdat_next(readRDS(file)), error = identity),
                   tryCatch(sas7bdat_info(readRDS(file)), error = identity))) {
    expect_s3_class(err, "vorliq_error_argument")
    expect_identical(err$detail, message)
    expect_match(conditionMessage(err), "^The reader of '.*' was saved and restored; readers cannot be, open the file again\\.$")
  }
})

test_that("closing a reader ends its decode thread and releases the file", {
  skip_without_proc()
  path <- small_file()
  gc()
  threads <- process_threads()
  for (rows_first in c(0L, 4L)) {
    h <- native_open(path)
    if (rows_first > 0) native_next(h, rows_first)
    expect_identical(process_threads(), threads + 1L)
    expect_true(holds_file_open(path))
    native_close(h)
    # close joins the thread; the kernel drops it from the count just after
    expect_identical(threads_after_join(threads), threads)
    expect_false(holds_file_open(path))
  }
})

test_that("a dropped reader is stopped by the garbage collector", {
  skip_without_proc()
  path <- small_file()
  gc()
  threads <- process_threads()
  open_and_drop <- function(rows_first) {
    h <- native_open(path)
    if (rows_first > 0) native_next(h, rows_first)
    c(threads = process_threads(), open = holds_file_open(path))
  }
  for (rows_first in c(0L, 4L)) {
    # parked before the first read, and waiting to hand over its next chunk
    while_open <- open_and_drop(rows_first)
    expect_equal(unname(while_open), c(threads + 1, 1), info = paste("rows_first", rows_first))
    invisible(gc())
    expect_identical(threads_after_join(threads), threads, info = paste("rows_first", rows_first))
    expect_false(holds_file_open(path))
  }
})
