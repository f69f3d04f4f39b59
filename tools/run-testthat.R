# Runs the package's testthat suite against the installed package and writes
# "passed failed skipped" (counted per test) to the file named by the first argument.
out <- commandArgs(TRUE)[1]
# A development run: tests marked as not for CRAN run too.
Sys.setenv(NOT_CRAN = "true")
suppressPackageStartupMessages(library(testthat))
results <- testthat::test_dir(
  "tests/testthat",
  package = "vorliq",
  load_package = "installed",
  reporter = testthat::SummaryReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed > 0 | df$error)
skipped <- sum(!(df$failed > 0 | df$error) & df$skipped)
passed <- nrow(df) - failed - skipped
writeLines(paste(passed, failed, skipped), out)
