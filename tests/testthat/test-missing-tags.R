test_that("sas_missing_tag gives the letter of each special missing value, NA elsewhere", {
  sample <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
  skip_if_not(nzchar(sample), "the package was installed without its sample file")
  df <- read_sas7bdat(sample)
  expect_identical(sas_missing_tag(df$score), c(NA, "A", "Z", "_", NA, NA))
  # hand-made tagged values, a plain NA, NaN, numbers and classed vectors
  tagged <- function(tag) {
    b <- writeBin(NA_real_, raw(), endian = "little")
    b[5] <- as.raw(utf8ToInt(tag))
    readBin(b, "double", endian = "little")
  }
  x <- c(tagged("b"), NA, NaN, 1.5, -Inf, tagged("_"), tagged("z"))
  expect_identical(sas_missing_tag(x), c("B", NA, NA, NA, NA, "_", "Z"))
  expect_identical(sas_missing_tag(structure(x, class = "Date")), sas_missing_tag(x))
  expect_identical(sas_missing_tag(numeric()), character())
  # a NaN payload that is not a tag letter is no special missing value
  expect_identical(sas_missing_tag(tagged("1")), NA_character_)
  err <- tryCatch(sas_missing_tag(1L), error = identity)
  expect_s3_class(err, "vorliq_error_argument")
  expect_match(conditionMessage(err), "^x must be a double vector")
})
