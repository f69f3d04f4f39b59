# What an R user sees when something is wrong: a classed condition naming the file and
# the problem in plain words, with the native library's text kept as its detail.

sample_file <- function() {
  path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
  skip_if_not(nzchar(path), "the package was installed without its sample file")
  path
}

# A scratch copy of the first `bytes` bytes of `from` (all of it when NULL).
cut_copy <- function(from, bytes = NULL, name = basename(from)) {
  dir <- file.path(tempdir(), "vorliq-bad-input")
  dir.create(dir, showWarnings = FALSE)
  to <- file.path(dir, name)
  raw <- readBin(from, "raw", file.size(from))
  if (!is.null(bytes)) raw <- raw[seq_len(bytes)]
  writeBin(raw, to)
  to
}

expect_vorliq_error <- function(expr, class, pattern, info = NULL) {
  err <- tryCatch({ expr; NULL }, error = function(e) e)
  expect_s3_class(err, "vorliq_error")
  if (is.null(err)) return(invisible(NULL))
  expect_s3_class(err, class)
  expect_match(conditionMessage(err), pattern, info = info)
  invisible(err)
}

test_that("bad files are refused with a class and a message that names the file", {
  dir <- file.path(tempdir(), "vorliq-bad-input")
  dir.create(dir, showWarnings = FALSE)
  writeLines("id,name\n1,Ada", csv <- file.path(dir, "table.sas7bdat"))
  writeBin(charToRaw("not a SAS file"), text14 <- file.path(dir, "text14.sas7bdat"))
  file.create(empty <- file.path(dir, "empty.sas7bdat"))
  # a compressed file is decompressed first; what it holds is then judged by its content
  gz <- file.path(dir, "table.sas7bdat.gz")
  con <- gzfile(gz, "wb")
  writeLines("id,name\n1,Ada", con)
  close(con)
  q <- function(path) paste0("^'", gsub("([.|()\\^{}+$*?\\[\\]\\\\])", "\\\\\\1", path), "'")
  missing <- file.path(dir, "no-such.sas7bdat")
  cases <- list(
    list(path = missing, class = "vorliq_error_open",
         pattern = paste0("^Cannot open ", substring(q(missing), 2), ": no such file\\.$")),
    list(path = dir, class = "vorliq_error_open",
         pattern = paste0("^Cannot open ", substring(q(dir), 2), ": it is a directory\\.$")),
    list(path = empty, class = "vorliq_error_format", pattern = paste0(q(empty), " is empty \\(0 bytes\\)\\.$")),
    list(path = text14, class = "vorliq_error_format",
         pattern = paste0(q(text14), " is not a SAS7BDAT file \\(no SAS7BDAT signature\\)\\.$")),
    list(path = csv, class = "vorliq_error_format",
         pattern = paste0(q(csv), " is not a SAS7BDAT file \\(no SAS7BDAT signature\\)\\.$")),
    list(path = gz, class = "vorliq_error_format",
         pattern = paste0(q(gz), " is not a SAS7BDAT file \\(no SAS7BDAT signature\\)\\.$"))
  )
  expect_identical(file.size(text14), 14)
  for (case in cases) {
    for (read in list(read_sas7bdat, sas7bdat_open, sas7bdat_info)) {
      err <- expect_vorliq_error(read(case$path), case$class, case$pattern, info = case$path)
      expect_identical(err$file, enc2utf8(case$path))
      expect_true(is.character(err$detail) && nzchar(err$detail), info = case$path)
    }
  }
})

test_that("a FIFO is refused as not a regular file, without blocking", {
  skip_on_os("windows")
  fifo <- tempfile("vorliq-fifo-")
  skip_if_not(system2("mkfifo", fifo) == 0, "mkfifo is not available")
  on.exit(unlink(fifo))
  expect_vorliq_error(read_sas7bdat(fifo), "vorliq_error_open",
                      "^Cannot open '.*': it is not a regular file\\.$")
})

test_that("a truncated file says how many pages it declares and holds", {
  sample <- sample_file()
  probe <- sas_page_geometry(sample)
  expect_identical(c(probe$header_size, probe$page_size, probe$page_count), c(8192, 4096, 1))
  cases <- list(
    list(bytes = 100, pattern = "is truncated: it ends inside its header \\(100 bytes\\)\\.$"),
    list(bytes = 8192, pattern = "is truncated: it declares 1 page of 4096 bytes but holds 0\\.$"),
    list(bytes = 10000, pattern = "is truncated: it declares 1 page of 4096 bytes but holds 0\\.$")
  )
  for (case in cases) {
    path <- cut_copy(sample, case$bytes, paste0("cut-", case$bytes, ".sas7bdat"))
    err <- expect_vorliq_error(read_sas7bdat(path), "vorliq_error_truncated", case$pattern,
                               info = case$bytes)
    expect_s3_class(err, "vorliq_error_format")
  }
})

test_that("a real multi-page file cut at several sizes is reported as truncated", {
  files <- file.path(corpus_dir(), "files")
  real <- file.path(files, "productsales.sas7bdat")
  skip_if_not(file.exists(real), "productsales.sas7bdat is not in the corpus")
  probe <- sas_page_geometry(real)
  expect_gt(probe$page_count, 3)
  for (pages in c(0, 1, probe$page_count - 1)) {
    bytes <- probe$header_size + pages * probe$page_size + probe$page_size / 2
    path <- cut_copy(real, bytes, sprintf("productsales-%d.sas7bdat", pages))
    pattern <- sprintf("is truncated: it declares %d pages of %d bytes but holds %d\\.$",
                       probe$page_count, probe$page_size, pages)
    expect_vorliq_error(read_sas7bdat(path), "vorliq_error_truncated", pattern, info = pages)
    # the same through the chunked reader, whether it fails at open or mid-read
    err <- tryCatch({
      reader <- sas7bdat_open(path)
      on.exit(sas7bdat_close(reader))
      while (!is.null(sas7bdat_next(reader, 1000L))) NULL
      NULL
    }, error = function(e) e)
    expect_s3_class(err, "vorliq_error_truncated")
  }
})

test_that("encodings: an unknown name is refused before the file is opened", {
  sample <- sample_file()
  expect_vorliq_error(read_sas7bdat(sample, encoding = "NOPE"), "vorliq_error_encoding",
                      "^Unknown encoding 'NOPE'\\.$")
  expect_vorliq_error(read_sas7bdat(file.path(tempdir(), "absent.sas7bdat"), encoding = "NOPE"),
                      "vorliq_error_encoding", "^Unknown encoding 'NOPE'\\.$")
  # a known one is used
  expect_identical(nrow(read_sas7bdat(sample, encoding = "UTF-8")), 6L)
})

test_that("columns: unknown names and positions name the file and the column", {
  sample <- sample_file()
  expect_vorliq_error(read_sas7bdat(sample, columns = "nope"), "vorliq_error_column",
                      "^'.*sample\\.sas7bdat' has no column 'nope'\\.$")
  expect_vorliq_error(read_sas7bdat(sample, columns = 9), "vorliq_error_column",
                      "^'.*sample\\.sas7bdat' has 8 columns; there is no column 9\\.$")
  expect_vorliq_error(read_sas7bdat(sample, columns = c("id", "ID")), "vorliq_error_column",
                      "^Column 'id' is asked for more than once\\.$")
})

test_that("bad arguments name the argument and what it must be", {
  sample <- sample_file()
  cases <- list(
    list(quote(read_sas7bdat(c(sample, sample))), "path must be a single file path"),
    list(quote(read_sas7bdat(NA_character_)), "path must be a single file path"),
    list(quote(read_sas7bdat(1)), "path must be a single file path"),
    list(quote(read_sas7bdat(sample, columns = NA)), "columns must be NULL, column names or column positions"),
    list(quote(read_sas7bdat(sample, columns = 0)), "columns must be NULL, column names or positive column positions"),
    list(quote(read_sas7bdat(sample, columns = 1.5)), "columns must be NULL, column names or positive column positions"),
    list(quote(read_sas7bdat(sample, columns = list("a"))), "columns must be NULL, column names or column positions"),
    list(quote(read_sas7bdat(sample, encoding = 1)), "encoding must be NULL or a single encoding name"),
    list(quote(read_sas7bdat(sample, dates = NA)), "dates must be TRUE or FALSE"),
    list(quote(read_sas7bdat(sample, dates = "yes")), "dates must be TRUE or FALSE"),
    list(quote(read_sas7bdat(sample, chunk_rows = 0)), "chunk_rows must be a single positive whole number or Inf"),
    list(quote(read_sas7bdat(sample, chunk_rows = "a")), "chunk_rows must be a single positive whole number or Inf"),
    list(quote(read_sas7bdat(sample, chunk_bytes = -1)), "chunk_bytes must be a single non-negative number of bytes"),
    list(quote(read_sas7bdat(sample, chunk_bytes = NA)), "chunk_bytes must be a single non-negative number of bytes"),
    list(quote(sas7bdat_next(reader, n = "a")), "n must be a single positive whole number or Inf"),
    list(quote(sas7bdat_next(reader, n = 0)), "n must be a single positive whole number or Inf"),
    list(quote(sas7bdat_next(reader, n = 2.5)), "n must be a single positive whole number or Inf"),
    list(quote(sas7bdat_next(reader, n = c(1, 2))), "n must be a single positive whole number or Inf"),
    list(quote(sas7bdat_next(reader, n = NA)), "n must be a single positive whole number or Inf"),
    list(quote(sas7bdat_next(reader, dates = NULL)), "dates must be TRUE or FALSE"),
    list(quote(sas7bdat_next(42)), "reader must be a reader made by sas7bdat_open()")
  )
  reader <- sas7bdat_open(sample)
  on.exit(sas7bdat_close(reader))
  for (case in cases) {
    err <- expect_vorliq_error(eval(case[[1]]), "vorliq_error_argument",
                               paste0("^", gsub("([().])", "\\\\\\1", case[[2]])),
                               info = deparse(case[[1]]))
    # the call is the user's own
    expect_identical(err$call[[1]], case[[1]][[1]], info = deparse(case[[1]]))
  }
  # nothing was read by the refused calls
  expect_identical(sas7bdat_info(reader)$rows_delivered, 0)
})

test_that("reader states: closed and already-read readers say so", {
  reader <- sas7bdat_open(sample_file())
  expect_identical(nrow(sas7bdat_next(reader, 2)), 2L)
  sas7bdat_close(reader)
  err <- expect_vorliq_error(sas7bdat_next(reader), "vorliq_error_closed",
                             "^The reader of '.*sample\\.sas7bdat' is closed; open the file again to read it\\.$")
  expect_identical(err$detail, "The SAS reader is closed.")
})

test_that("a character set the reader cannot convert asks for an encoding", {
  # code 74 names no character set the reader knows
  path <- build_sas(list(charset_code = 74, columns = list(num_col("n"), chr_col("s", 8)),
                         rows = list(list(1, "abc"))))
  err <- expect_vorliq_error(read_sas7bdat(path), "vorliq_error_encoding",
                             "' declares character set code 74( \\([^)]*\\))?, which cannot be converted; pass encoding = \\.\\.\\.$")
  expect_identical(err$charset_code, 74L)
  # A named encoding replaces the unknown code.
  expect_identical(read_sas7bdat(path, encoding = "latin1")$s, "abc")
})

test_that("the class and message come from the failure's kind and facts, not its text", {
  # Conditions as the native routines raise them, each with a text that says nothing:
  # what the user is told must follow from the fields alone.
  native <- function(kind, ...) {
    structure(class = c("vorliq_native_error", "error", "condition"),
              list(message = "reworded native text", call = NULL, kind = kind, ...))
  }
  path <- file.path(tempdir(), "some.sas7bdat")
  f <- paste0("'", path, "'")
  cases <- list(
    list(native("closed"), "vorliq_error_closed",
         paste0("The reader of ", f, " is closed; open the file again to read it.")),
    list(native("state"), "vorliq_error_state",
         paste0("Rows of ", f, " were already read from this reader; a whole-file read needs a newly opened reader.")),
    list(native("limit", reason = "rows"), "vorliq_error_limit",
         paste0(f, " declares more rows than an R data frame can hold (2,147,483,647); read it in chunks ",
                "with read_sas7bdat_chunked() or sas7bdat_next(), or convert it with sas7bdat_to_parquet().")),
    list(native("limit", reason = "string"), "vorliq_error_limit",
         paste0(f, " holds a string longer than R allows.")),
    list(native("format", reason = "row_count"), "vorliq_error_format",
         paste0(f, " holds a different number of rows than it declares.")),
    list(native("format", reason = "no_metadata"), "vorliq_error_format",
         paste0(f, " ended before its column descriptions.")),
    list(native("argument", reason = "invalid_handle"), "vorliq_error_argument",
         "reader must be a reader made by sas7bdat_open()."),
    list(native("column", reason = "unknown", column = "zz"), "vorliq_error_column",
         paste0(f, " has no column 'zz'.")),
    list(native("column", reason = "duplicate", column = "zz"), "vorliq_error_column",
         "Column 'zz' is asked for more than once."),
    list(native("open", reason = "missing"), "vorliq_error_open", paste0("Cannot open ", f, ": no such file.")),
    list(native("open", reason = "not_regular"), "vorliq_error_open",
         paste0("Cannot open ", f, ": it is not a regular file.")),
    list(native("open", reason = "system", system_message = "Too many open files"), "vorliq_error_open",
         paste0("Cannot open ", f, ": too many open files.")),
    list(native("open", reason = "system", system_message = NA_character_), "vorliq_error_open",
         paste0("Cannot open ", f, ": the system refused it.")),
    list(native("open", reason = "gone"), "vorliq_error_open", paste0("Cannot read ", f, ": it is no longer there.")),
    list(native("format", reason = "empty"), "vorliq_error_format", paste0(f, " is empty (0 bytes).")),
    list(native("format", reason = "compressed", compression = "zstd"), "vorliq_error_format",
         paste0(f, " is zstd-compressed, not a SAS7BDAT file; decompress it first.")),
    list(native("format", reason = "no_signature"), "vorliq_error_format",
         paste0(f, " is not a SAS7BDAT file (no SAS7BDAT signature).")),
    list(native("truncated", reason = "header", file_size = 150), "vorliq_error_truncated",
         paste0(f, " is truncated: it ends inside its header (150 bytes).")),
    list(native("truncated", reason = "pages", pages_declared = 7, pages_present = 2, page_size = 4096),
         "vorliq_error_truncated", paste0(f, " is truncated: it declares 7 pages of 4096 bytes but holds 2.")),
    list(native("read"), "vorliq_error_read", paste0("Cannot read ", f, ".\nreworded native text")),
    list(native("format", reason = "row_compression"), "vorliq_error_format",
         paste0(f, " uses a row compression vorliq does not support.\nreworded native text")),
    list(native("format", reason = "damaged"), "vorliq_error_format",
         paste0(f, " is damaged or uses features vorliq does not support.\nreworded native text")),
    list(native("other"), "vorliq_error_format",
         paste0(f, " is damaged or uses features vorliq does not support.\nreworded native text")),
    list(native("encoding", reason = "charset", charset_code = 70, charset_name = "MACARABIC"),
         "vorliq_error_encoding",
         paste0(f, " declares character set code 70 (MACARABIC), which cannot be converted; pass encoding = ...")),
    list(native("encoding", reason = "conversion"), "vorliq_error_encoding",
         paste0("The text of ", f, " is not valid in its declared character set; pass encoding = ...\nreworded native text")),
    list(native("value"), "vorliq_error_arrow", paste0(f, ": reworded native text"))
  )
  for (case in cases) {
    err <- tryCatch(vorliq:::with_native_errors(stop(case[[1]]), path), error = function(e) e)
    info <- paste(case[[1]]$kind, case[[1]]$reason)
    expect_s3_class(err, case[[2]])
    expect_s3_class(err, "vorliq_error")
    expect_identical(conditionMessage(err), case[[3]], info = info)
    expect_identical(err$detail, "reworded native text", info = info)
    expect_identical(err$file, path, info = info)
  }
  # The text of a message R once matched decides nothing without a kind.
  err <- tryCatch(vorliq:::with_native_errors(stop("The SAS reader is closed."), path),
                  error = function(e) e)
  expect_false(inherits(err, "vorliq_error_closed"))
})

test_that("native routines raise their failures as data", {
  sample <- sample_file()
  geometry <- sas_page_geometry(sample)
  path <- cut_copy(sample, geometry$header_size + 10, "cut-fields.sas7bdat")
  err <- tryCatch(.Call(vorliq:::`_vorliq_native_open`, path, character(), "", 0,
                        vorliq:::sas_format_kind, 0, 0),
                  error = function(e) e)
  expect_s3_class(err, "vorliq_native_error")
  expect_identical(err$kind, "truncated")
  expect_identical(err$reason, "pages")
  expect_identical(err$file, path)
  expect_identical(err$code, 2L)  # the decoder's code for a failed read
  expect_identical(c(err$pages_declared, err$pages_present, err$page_size, err$header_size, err$file_size),
                   c(geometry$page_count, 0, geometry$page_size, geometry$header_size,
                     geometry$header_size + 10))
  expect_true(startsWith(conditionMessage(err), "Unable to read from file"))
  # the R error keeps the counts as fields
  err <- tryCatch(read_sas7bdat(path), error = function(e) e)
  expect_s3_class(err, "vorliq_error_truncated")
  expect_identical(c(err$pages_declared, err$pages_present, err$page_size),
                   c(geometry$page_count, 0, geometry$page_size))
})
