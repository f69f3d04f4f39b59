# The progress bar of a whole read is driven by the native read itself, so a read with the
# bar gives exactly the frame of a read without it; the bar shows once cli's delay has
# passed and is gone from the screen when the read ends, fails or is interrupted
# (interrupts: test-interrupt.R).

test_that("a read with the progress bar gives the frame of a read without it", {
  paths <- c(system.file("extdata", "sample.sas7bdat", package = "vorliq"),
             fixture_path("arrow_types"), fixture_path("coded-texts"),
             fixture_path("rframe-conversion"), fixture_path("repeated-texts"))
  for (path in paths) {
    for (dates in c(TRUE, FALSE)) {
      expected <- read_sas7bdat(path, dates = dates, progress = FALSE)
      expect_identical(read_sas7bdat(path, dates = dates, progress = TRUE), expected,
                       info = paste(basename(path), dates))
      expect_identical(read_sas7bdat(path, dates = dates, chunk_rows = 2, progress = TRUE), expected,
                       info = paste(basename(path), dates, "2-row chunks"))
    }
  }
})

# Runs a whole read with the bar in a child R process where cli updates the bar at every
# chance (no timer thread) and shows it at once, over steps of 1000 rows; returns its
# output lines.
read_with_bar <- function(path) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    'options(cli.progress_show_after = 0, cli.dynamic = FALSE)',
    'outcome <- tryCatch({',
    '  df <- vorliq::read_sas7bdat(commandArgs(TRUE)[1], chunk_rows = 1000L, progress = TRUE)',
    '  paste("rows", nrow(df))',
    '}, error = function(e) paste("error:", conditionMessage(e)))',
    'cat("outcome:", outcome, "\\n")',
    'cat("status bars left:", length(cli:::default_app()$status_bar), "\\n")'
  ), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script), shQuote(path)),
          stdout = TRUE, stderr = TRUE,
          env = c("CLI_NO_THREAD=1", paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))))
}

progress_fixture <- function() {
  build_sas(list(columns = list(num_col("a"), chr_col("s", 12)), generate = list(rows = 20000)),
            name = "progress-20k", large = TRUE)
}

test_that("the bar shows and is finished when the read ends", {
  path <- progress_fixture()
  out <- read_with_bar(path)
  report <- paste(out, collapse = "\n")
  expect_true(any(grepl(paste("Reading", basename(path)), out, fixed = TRUE, useBytes = TRUE)), info = report)
  expect_true(any(grepl("outcome: rows 20000", out, fixed = TRUE, useBytes = TRUE)), info = report)
  expect_true(any(grepl("status bars left: 0", out, fixed = TRUE, useBytes = TRUE)), info = report)
})

test_that("the bar is cleared when the read fails", {
  path <- progress_fixture()
  # text bytes in the middle of the rows are no valid text: the read fails halfway, after
  # showing the bar
  damaged <- tempfile(fileext = ".sas7bdat")
  on.exit(unlink(damaged))
  bytes <- readBin(path, "raw", file.size(path))
  bytes[length(bytes) %/% 2 + 0:4095] <- as.raw(0xff)
  writeBin(bytes, damaged)
  out <- read_with_bar(damaged)
  report <- paste(out, collapse = "\n")
  expect_true(any(grepl(paste("Reading", basename(damaged)), out, fixed = TRUE, useBytes = TRUE)), info = report)
  expect_true(any(grepl("outcome: error:", out, fixed = TRUE, useBytes = TRUE)), info = report)
  expect_true(any(grepl("status bars left: 0", out, fixed = TRUE, useBytes = TRUE)), info = report)
})
