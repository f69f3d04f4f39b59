# The testthat suite under R CMD check. testthat is only suggested: without it there is
# nothing to run, which is not a failure of the package.
if (requireNamespace("testthat", quietly = TRUE)) {
  library(testthat)
  library(vorliq)
  # The project's test command names a file in VORLIQ_TEST_COUNTS: it receives
  # "passed failed skipped", counted per test, also when a test fails.
  counts_file <- Sys.getenv("VORLIQ_TEST_COUNTS")
  if (nzchar(counts_file)) {
    lister <- ListReporter$new()
    tryCatch(
      test_check("vorliq", reporter = MultiReporter$new(list(CheckReporter$new(), lister))),
      finally = {
        tests <- as.data.frame(lister$get_results())
        failed <- sum(tests$failed > 0 | tests$error)
        skipped <- sum(!(tests$failed > 0 | tests$error) & tests$skipped)
        writeLines(paste(nrow(tests) - failed - skipped, failed, skipped), counts_file)
      }
    )
  } else {
    test_check("vorliq")
  }
} else {
  message("testthat is not installed: the tests are skipped")
}
