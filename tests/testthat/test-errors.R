test_that("a missing file fails the open with the full open-failure message", {
  path <- file.path(tempdir(), "no-such-dir", "missing.sas7bdat")
  message <- paste0("Unable to open file: vorliq: Unable to open file (retval = 1): ",
                    "No such file or directory (errno = 2)")
  expect_error(native_open(path), message, fixed = TRUE)
  # the R function says it in plain words and keeps the native text as the detail
  err <- tryCatch(read_sas7bdat(path), error = function(e) e)
  expect_s3_class(err, "vorliq_error_open")
  expect_identical(err$detail, message)
})

test_that("a directory or a FIFO is refused at once instead of blocking the open", {
  skip_on_os("windows")
  fifo <- file.path(tempfile("vorliq-fifo-"))
  skip_if_not(system2("mkfifo", fifo) == 0, "mkfifo is not available")
  on.exit(unlink(fifo), add = TRUE)
  cases <- list(
    list(path = tempdir(), reason = "Is a directory (errno = 21)"),
    list(path = fifo, reason = "Invalid argument (errno = 22)")
  )
  for (case in cases) {
    expect_error(native_open(case$path),
                 paste0("Unable to open file: vorliq: Unable to open file (retval = 1): ", case$reason),
                 fixed = TRUE)
  }
})

test_that("an unknown or repeated column fails the open and leaves no thread or file behind", {
  path <- build_sas(list(columns = list(num_col("a"), chr_col("b", 4)),
                         rows = list(list(1, "x"))))
  if (file.exists("/proc/self/status")) threads <- process_threads()
  for (columns in list("nope", c("a", "nope"), c("b", "A"), "a ", "bé")) {
    missing <- setdiff(columns, c("a", "b"))[1]
    expect_error(native_open(path, columns = columns),
                 paste0("Unknown SAS column: ", missing), fixed = TRUE)
  }
  # a name asked for twice cannot be served twice
  expect_error(native_open(path, columns = c("b", "b", "a")), "Duplicate SAS column: b", fixed = TRUE)
  if (file.exists("/proc/self/status")) {
    expect_identical(threads_after_join(threads), threads)
    expect_false(holds_file_open(path))
  }
})

test_that("native_open converts its arguments, checking the function first", {
  path <- build_sas(list(columns = list(num_col("a")), rows = list(list(1))))
  f <- sas_format_kind
  function_message <- paste0("Cannot convert object to a function: [type=double; ",
                             "target=CLOSXP, SPECIALSXP, or BUILTINSXP].")
  open_with <- function(path, columns, encoding, chunk_bytes, classify, skip = 0, n_max = 0) {
    .Call(routine("open"), path, columns, encoding, chunk_bytes, classify, skip, n_max)
  }
  cases <- list(
    # several wrong arguments: the first in the order function, number, encoding,
    # columns, path is reported
    list(args = list(1, 1, 1, "x", 1), message = function_message),
    list(args = list(1, 1, 1, "x", "f"),
         message = "Cannot convert object to a function: [type=character; target=CLOSXP, SPECIALSXP, or BUILTINSXP]."),
    list(args = list(1, 1, 1, "x", f),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(1, 1, 1, c(1, 2), f), message = "Expecting a single value: [extent=2]."),
    list(args = list(1, 1, 1, NULL, f), message = "Expecting a single value: [extent=0]."),
    list(args = list(1, 1, 1, 0, f),
         message = "Expecting a single string value: [type=double; extent=1]."),
    list(args = list(1, 1, c("a", "b"), 0, f),
         message = "Expecting a single string value: [type=character; extent=2]."),
    list(args = list(1, 1, "", 0, f),
         message = "Expecting a string vector: [type=double; required=STRSXP]."),
    list(args = list(1, NULL, "", 0, f),
         message = "Expecting a string vector: [type=NULL; required=STRSXP]."),
    list(args = list(1, character(), "", 0, f),
         message = "Expecting a single string value: [type=double; extent=1]."),
    list(args = list(c(path, path), character(), "", 0, f),
         message = "Expecting a single string value: [type=character; extent=2]."),
    # the row window comes first, the limit before the offset
    list(args = list(1, 1, 1, "x", 1, "a", "b"),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(path, character(), "", 0, f, -1, 0),
         message = "Rows to skip must be a non-negative number."),
    list(args = list(path, character(), "", 0, f, NaN, 0),
         message = "Rows to skip must be a non-negative number."),
    list(args = list(path, character(), "", 0, f, 0, -2),
         message = "Row limit must be a non-negative number.")
  )
  for (case in cases) {
    expect_error(do.call(open_with, case$args), case$message, fixed = TRUE)
  }
  # a builtin and a special are functions too
  h <- open_with(path, character(), "", 0, function(f) "other")
  native_close(h)
  h <- open_with(path, character(), "", 0L, as.character)
  native_close(h)
})

test_that("native_next and native_read_all convert row count and flag", {
  path <- build_sas(list(columns = list(num_col("a")), rows = list(list(1), list(2))))
  h <- native_open(path)
  on.exit(native_close(h))
  cases <- list(
    list(rows = 1:2, dates = TRUE, message = "Expecting a single value: [extent=2]."),
    list(rows = "a", dates = TRUE,
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(rows = 1L, dates = logical(), message = "Expecting a single value: [extent=0]."),
    list(rows = 1L, dates = "yes",
         message = "Not compatible with requested type: [type=character; target=logical].")
  )
  for (case in cases) {
    expect_error(native_next(h, case$rows, case$dates), case$message, fixed = TRUE)
    expect_error(native_read_all(h, case$rows, case$dates), case$message, fixed = TRUE)
  }
  # numbers are coerced: 1.9 rows is 1 row
  expect_identical(nrow(native_next(h, 1.9, 1)), 1L)
})

test_that("rows decoded before a failure are delivered first, then the error, again and again", {
  desc <- list(page_size = 4096,
               columns = list(num_col("x"), chr_col("s", 24), num_col("y")),
               generate = list(rows = 3000))
  intact <- build_sas(desc)
  size <- file.size(intact)
  # Cut inside the last page: the file opens (its last page is a data page) and the
  # row pass fails on reading that page, after every earlier page was decoded.
  for (cut in size - 2000) {
    truncated <- build_sas(c(desc, list(truncate_to = cut)))
    expect_identical(file.size(truncated), cut)
    full <- local({
      h <- native_open(intact)
      on.exit(native_close(h))
      native_read_all(h, 65536L, FALSE)
    })
    delivered <- integer()
    # Numbers alone are gathered in steps: the failure meets the gathering after its
    # first step, which must keep the rows it has.
    for (case in list(list(columns = character(), chunk_rows = 7L), list(columns = character(), chunk_rows = 250L),
                      list(columns = character(), chunk_rows = 65536L),
                      list(columns = c("x", "y"), chunk_rows = 100000L))) {
      chunk_rows <- case$chunk_rows
      h <- native_open(truncated, columns = case$columns)
      frames <- list()
      err <- NULL
      repeat {
        df <- tryCatch(native_next(h, chunk_rows, FALSE), error = function(e) e)
        if (inherits(df, "error")) { err <- df; break }
        if (is.null(df)) break
        frames[[length(frames) + 1L]] <- df
      }
      info <- paste("cut", cut, "chunk_rows", chunk_rows, "columns", paste(case$columns, collapse = ","))
      expect_s3_class(err, "error")
      # a short file is said to be short, with its sizes, and no system error is made up
      expect_match(conditionMessage(err),
                   paste0("^Unable to read from file: vorliq: File is truncated: it declares [0-9]+ pages ",
                          "of 4096 bytes after a header of [0-9]+ bytes \\([0-9]+ bytes\\) but holds ",
                          cut, " bytes \\([0-9]+ whole pages\\); a read needed bytes [0-9]+-[0-9]+$"),
                   info = info)
      expect_no_match(conditionMessage(err), "errno", fixed = TRUE)
      got <- bind_rows_plain(frames)
      n <- length(got$x)
      delivered <- c(delivered, n)
      expect_gt(n, 0)
      expect_lt(n, 3000)
      # every row the decode thread completed reached R, in file order
      expect_identical(as.double(n), native_info(h)$rows_decoded, info = info)
      if (!length(case$columns)) expect_identical(got$s, full$s[seq_len(n)], info = info)
      expect_identical(double_bytes(got$y), double_bytes(full$y[seq_len(n)]), info = info)
      expect_identical(native_info(h)$status, "error")
      # the same error on every later call, whatever the row count
      for (again in 1:2) {
        expect_error(native_next(h, 1L, FALSE), conditionMessage(err), fixed = TRUE)
      }
      expect_identical(native_info(h)$status, "error")
      expect_identical(native_info(h)$rows_delivered, as.double(n))
      native_close(h)
      expect_identical(native_info(h)$status, "closed")
    }
    expect_identical(length(unique(delivered)), 1L)

    # the whole-file read fails with the same message
    h <- native_open(truncated)
    expect_error(native_read_all(h, 100L, FALSE), conditionMessage(err), fixed = TRUE)
    native_close(h)
  }
})
