# The testthat suite under R CMD check. testthat is only suggested: without it there is
# nothing to run, which is not a failure of the package.
if (requireNamespace("testthat", quietly = TRUE)) {
  library(testthat)
  library(vorliq)
  test_check("vorliq")
} else {
  message("testthat is not installed: the tests are skipped")
}
