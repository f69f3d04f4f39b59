sample_path <- function() {
  path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
  skip_if_not(nzchar(path), "the package was installed without its sample file")
  path
}

test_that("the shipped sample reads with labels, formats, date classes and tagged missing values", {
  df <- read_sas7bdat(sample_path())
  expect_identical(names(df), c("id", "name", "city", "visit_date", "checked_in",
                                "appointment", "score", "note"))
  expect_identical(nrow(df), 6L)
  expect_identical(attr(df, "label"), "vorliq sample: clinic visits")
  expect_identical(as.vector(df$name), c("Ada", "Bjørn", "Chiara", "Dương", "", "Émile"))
  expect_identical(as.vector(df$city), c("Oslo", "Tromsø", "Zürich", "", "Kraków", "Québec"))
  expect_s3_class(df$visit_date, "Date")
  expect_identical(format(df$visit_date), c("2022-01-01", "2022-01-02", NA, "2022-01-05",
                                            "1960-01-01", "1959-12-31"))
  expect_s3_class(df$checked_in, "POSIXct")
  expect_identical(attr(df$checked_in, "tzone"), "UTC")
  expect_identical(format(df$checked_in[1], "%Y-%m-%d %H:%M:%S", tz = "UTC"), "2022-01-01 08:30:00")
  expect_identical(class(df$appointment), c("hms", "difftime"))
  expect_identical(as.vector(unclass(df$appointment)), c(30600, 43200, NA, 54000, 0, 86399))
  expect_identical(attr(df$visit_date, "format.sas"), "DATE9.")
  expect_identical(attr(df$id, "label"), "Participant identifier")
  tags <- double_bytes(df$score)[, 5]
  expect_identical(tags, c(0L, 0x61L, 0x7aL, 0x5fL, 0L, 0L))
  expect_identical(is.na(df$score), c(FALSE, TRUE, TRUE, TRUE, TRUE, FALSE))
  expect_identical(double_bytes(df$score[5]), double_bytes(NA_real_))
})

test_that("the chunked API walks the sample and reports its state", {
  reader <- sas7bdat_open(sample_path(), columns = c("name", "visit_date"))
  on.exit(sas7bdat_close(reader))
  expect_s3_class(reader, "sas7bdat_reader")
  expect_output(print(reader), "status: open")
  first <- sas7bdat_next(reader, n = 4L)
  expect_identical(names(first), c("name", "visit_date"))
  expect_identical(nrow(first), 4L)
  second <- sas7bdat_next(reader, n = 4L, dates = FALSE)
  expect_identical(as.vector(second$visit_date), c(0, -1))
  expect_null(sas7bdat_next(reader))
  expect_identical(sas7bdat_info(reader)$status, "eof")
  expect_null(sas7bdat_close(reader))
  expect_identical(sas7bdat_info(reader)$status, "closed")
  expect_error(sas7bdat_next(reader), class = "vorliq_error_closed")
  expect_error(sas7bdat_next(reader, n = 0L), "n must be a single positive whole number", fixed = TRUE)
  expect_error(sas7bdat_next(42), "reader must be a reader made by sas7bdat_open()", fixed = TRUE)
  expect_error(sas7bdat_info(list(handle = 1)), "reader must be a reader made by sas7bdat_open()", fixed = TRUE)
})

test_that("read_sas7bdat passes its options through and closes its reader", {
  path <- sample_path()
  plain <- read_sas7bdat(path, columns = c("appointment", "id"), dates = FALSE,
                         chunk_rows = 2L, chunk_bytes = 100)
  expect_identical(names(plain), c("appointment", "id"))
  expect_identical(as.vector(plain$appointment), c(30600, 43200, NA, 54000, 0, 86399))
  expect_identical(attributes(plain$appointment),
                   list(label = "Appointment time of day", format.sas = "TIME8."))
  expect_error(read_sas7bdat(path, columns = "nope"), "has no column 'nope'", fixed = TRUE)
  expect_error(read_sas7bdat(path, chunk_rows = 0L), "chunk_rows must be", fixed = TRUE)
  expect_error(read_sas7bdat(path, chunk_bytes = -1), "non-negative")
  expect_error(read_sas7bdat(c(path, path)), "path must be a single file path")
  if (dir.exists("/proc/self/fd")) expect_false(holds_file_open(path))
})

test_that("paths may hold non-ASCII characters", {
  dir <- file.path(tempdir(), "données-ø")
  dir.create(dir, showWarnings = FALSE)
  copy <- file.path(dir, "échantillon.sas7bdat")
  file.copy(sample_path(), copy, overwrite = TRUE)
  df <- read_sas7bdat(copy)
  expect_identical(nrow(df), 6L)
  reader <- sas7bdat_open(copy)
  on.exit(sas7bdat_close(reader))
  expect_identical(sas7bdat_info(reader)$path, enc2utf8(copy))
  expect_identical(sas7bdat_info(reader)$path, path.expand(enc2utf8(copy)))
})
