# Lazy text columns: whole reads hand character columns out as vectors backed by a copy
# of the decoded texts. Every test compares against the eager read (altrep = FALSE),
# whose values are the reference.

lazy_state <- function(x) .Call(routine("lazy_text_state"), x)
lazy_bytes <- function() .Call(routine("lazy_text_bytes"))

# coded-texts holds a low-cardinality column (coded), a mostly empty one (sparse) and
# one that starts coded and turns plain: every layout a chunk can deliver.
coded_path <- function() test_path("fixtures", "coded-texts.sas7bdat")

read_both <- function(path, ...) {
  list(lazy = vorliq::read_sas7bdat(path, progress = FALSE, ...),
       eager = vorliq::read_sas7bdat(path, progress = FALSE, altrep = FALSE, ...))
}

text_columns <- function(df) names(df)[vapply(df, is.character, logical(1))]

test_that("text columns are lazy by default and plain with altrep = FALSE", {
  both <- read_both(coded_path())
  texts <- text_columns(both$eager)
  expect_true(length(texts) >= 3)
  for (name in texts) {
    expect_identical(lazy_state(both$lazy[[name]]), "lazy", info = name)
    expect_identical(lazy_state(both$eager[[name]]), "no", info = name)
  }
  expect_identical(lazy_state(both$lazy$x), "no")
  expect_identical(both$lazy, both$eager)
  expect_false(anyNA(both$lazy$low))
  expect_error(vorliq::read_sas7bdat(coded_path(), progress = FALSE, altrep = NA), "altrep")
})

test_that("every committed fixture with text reads identically lazy and eager", {
  files <- list.files(test_path("fixtures"), pattern = "[.]sas7bdat$", full.names = TRUE)
  compared <- 0
  for (path in files) {
    eager <- tryCatch(vorliq::read_sas7bdat(path, progress = FALSE, altrep = FALSE),
                      error = function(e) e)
    lazy <- tryCatch(vorliq::read_sas7bdat(path, progress = FALSE), error = function(e) e)
    if (inherits(eager, "error")) {
      expect_s3_class(lazy, "error")
      expect_identical(conditionMessage(lazy), conditionMessage(eager), info = basename(path))
      next
    }
    if (length(text_columns(eager)) == 0) next
    expect_identical(lazy, eager, info = basename(path))
    # materialised, the values stay the same
    for (name in text_columns(lazy)) invisible(order(lazy[[name]]))
    expect_identical(lazy, eager, info = paste(basename(path), "materialised"))
    compared <- compared + 1
  }
  expect_gt(compared, 10)
})

test_that("every corpus file with text reads identically lazy and eager", {
  expectations <- corpus_expectations()
  for (exp in expectations) {
    path <- exp$path
    read <- function(altrep) {
      h <- native_open(path, encoding = exp$encoding_override)
      on.exit(native_close(h))
      tryCatch(native_read_all(h, 65536L, TRUE, altrep), error = conditionMessage)
    }
    expect_identical(read(TRUE), read(FALSE), info = exp$file)
  }
})

test_that("base R operations give the eager read's results", {
  both <- read_both(coded_path())
  ops <- list(
    sort = function(x) sort(x), order = function(x) order(x), unique = function(x) unique(x),
    match = function(x) match(c("abc", "日本", "", "none"), x), table = function(x) table(x),
    factor = function(x) factor(x), equal = function(x) x == "site-08-north",
    nchar = function(x) nchar(x), nchar_bytes = function(x) nchar(x, "bytes"),
    paste = function(x) paste(x, "!"), subset = function(x) x[c(3, 1, 6000, 2)],
    rev = function(x) rev(x), head = function(x) head(x, 40), enc = function(x) Encoding(x),
    is_na = function(x) is.na(x), substr = function(x) substr(x, 2, 4),
    grepl = function(x) grepl("north", x, fixed = TRUE), rle = function(x) rle(x))
  for (name in text_columns(both$eager)) {
    for (op in names(ops)) {
      lazy <- both$lazy[[name]]
      expect_identical(ops[[op]](lazy), ops[[op]](both$eager[[name]]), info = paste(name, op))
    }
  }
})

test_that("str, printing, head, subsetting and object.size leave a column lazy", {
  df <- vorliq::read_sas7bdat(coded_path(), progress = FALSE)
  eager <- vorliq::read_sas7bdat(coded_path(), progress = FALSE, altrep = FALSE)
  expect_identical(capture.output(str(df)), capture.output(str(eager)))
  expect_identical(capture.output(print(head(df))), capture.output(print(head(eager))))
  expect_identical(df[df$x > 5990, ], eager[eager$x > 5990, ])
  expect_identical(object.size(df$low), object.size(eager$low))
  for (name in text_columns(df)) expect_identical(lazy_state(df[[name]]), "lazy", info = name)
})

test_that("changing elements changes only the changed vector", {
  both <- read_both(coded_path())
  df <- both$lazy
  expected <- both$eager$low

  copy <- df$low
  copy[3] <- "changed"                     # a copy: df$low keeps its values
  expected_copy <- expected
  expected_copy[3] <- "changed"
  expect_identical(copy, expected_copy)
  expect_identical(df$low, expected)
  expect_identical(lazy_state(df$low), "lazy")

  df$low[1] <- "first"                     # in place in the frame
  expected[1] <- "first"
  expect_identical(df$low, expected)

  df$late[df$late == ""] <- "blank"        # many at once
  expected_late <- both$eager$late
  expected_late[expected_late == ""] <- "blank"
  expect_identical(df$late, expected_late)

  df[2, "turning"] <- NA                   # NA stored into a vector that had none
  expected_turning <- both$eager$turning
  expected_turning[2] <- NA
  expect_identical(df$turning, expected_turning)
  expect_true(anyNA(df$turning))

  expect_identical(rbind(both$lazy, both$lazy), rbind(both$eager, both$eager))
})

test_that("data.table's setDT and := work on lazy columns", {
  skip_if_not_installed("data.table")
  both <- read_both(coded_path())
  # Made in the global environment, where data.table's syntax is understood.
  use <- eval(quote(function(d) {
    data.table::setDT(d)
    d[x <= 3, low := paste0(low, "+")]
    d[x == 5, turning := "fifth"]
    list(frame = d, counts = d[, .N, by = turning])
  }), globalenv())
  expect_identical(use(both$lazy), use(both$eager))
})

test_that("saveRDS writes a plain character vector that R reads without vorliq", {
  df <- vorliq::read_sas7bdat(coded_path(), progress = FALSE)
  eager <- vorliq::read_sas7bdat(coded_path(), progress = FALSE, altrep = FALSE)
  expect_length(grepRaw("vorliq_lazy_text", serialize(df, NULL), fixed = TRUE), 0)
  file <- tempfile(fileext = ".rds")
  out <- tempfile(fileext = ".rds")
  on.exit(unlink(c(file, out)))
  saveRDS(df, file)
  expect_identical(lazy_state(df$low), "lazy")
  # A fresh R with no library but R's own: vorliq cannot be loaded there.
  code <- sprintf(paste(
    ".libPaths(.Library); x <- readRDS(%s)",
    "stopifnot(!requireNamespace('vorliq', quietly = TRUE))",
    "saveRDS(list(x, loadedNamespaces()), %s)", sep = "; "), deparse(file), deparse(out))
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                    stdout = FALSE, stderr = FALSE, env = c("R_LIBS=", "R_LIBS_USER=", "R_LIBS_SITE="))
  expect_identical(status, 0L)
  back <- readRDS(out)
  expect_identical(back[[1]], eager)
  expect_false("vorliq" %in% back[[2]])
})

test_that("lazy columns survive their reader, collections and gctorture", {
  path <- coded_path()
  eager <- vorliq::read_sas7bdat(path, progress = FALSE, altrep = FALSE, n_max = 40)
  reader <- vorliq::sas7bdat_open(path, n_max = 40)
  df <- .Call(routine("read_all"), reader$handle, 65536L, TRUE, NULL, TRUE)
  vorliq::sas7bdat_close(reader)
  rm(reader)
  gc()
  expect_identical(df, eager)

  gctorture(TRUE)
  torture <- vorliq::read_sas7bdat(path, progress = FALSE, n_max = 40)
  first <- torture$low[1:10]
  counts <- nchar(torture$turning)
  copy <- torture$low
  copy[5] <- "changed"
  u <- unique(torture$low)
  gctorture(FALSE)
  gc()
  expect_identical(first, eager$low[1:10])
  expect_identical(counts, nchar(eager$turning))
  expect_identical(copy, replace(eager$low, 5, "changed"))
  expect_identical(u, unique(eager$low))
  expect_identical(torture, eager)
})

test_that("the texts are freed with the last vector using them", {
  gc()
  before <- lazy_bytes()
  df <- vorliq::read_sas7bdat(coded_path(), progress = FALSE)
  with_frame <- lazy_bytes()
  expect_gt(with_frame, before)

  kept <- df$turning
  rm(df)
  gc()
  still <- lazy_bytes()
  expect_lt(still, with_frame)              # the other columns' texts are gone
  expect_gt(still, before)                  # the kept column's are not
  duplicate <- kept
  duplicate[1] <- "x"                       # a copy made, then materialised

  invisible(order(kept))                    # materialised: its texts go at once
  expect_identical(lazy_state(kept), "materialised")
  expect_equal(lazy_bytes(), before)
  expect_identical(kept, vorliq::read_sas7bdat(coded_path(), progress = FALSE, altrep = FALSE)$turning)
})
