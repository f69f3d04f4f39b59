# A user interrupt during a long read must reach R as an interrupt condition, never as an
# error, a NULL or a partial data frame, and leave the reader closed; a caller that
# suspended interrupts gets the whole result; a progress bar is cleared. A child R process
# reads a large synthetic file while a background shell sends it SIGINT.

interrupt_script <- function() {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    'args <- commandArgs(TRUE)',
    'path <- args[1]; delay <- args[2]; how <- args[3]; suspended <- args[4] == "suspended"',
    'ns <- asNamespace("vorliq")',
    'routine <- function(name) get(paste0("_vorliq_native_", name), envir = ns)',
    'h <- .Call(routine("open"), path, character(), "", 0, vorliq::sas_format_kind, 0, 0)',
    'rows <- 0',
    'nulls <- 0',
    'marker <- tempfile()',
    '# The signal is timed from the moment the read starts, however slow the machine is.',
    'sent <- paste0(marker, ".sent")',
    'system(sprintf("(while [ ! -e %s ]; do sleep 0.05; done; sleep %s; touch %s; kill -INT %d)",',
    '               shQuote(marker), delay, shQuote(sent), Sys.getpid()), wait = FALSE)',
    'read <- function() {',
    '  file.create(marker)',
    '  if (how %in% c("read_all", "read_all_bar")) {',
    '    # with the bar: shown at once, updated at every step of 1000 rows (CLI_NO_THREAD)',
    '    options(cli.progress_show_after = 0)',
    '    bar <- if (how == "read_all_bar") "Reading" else NULL',
    '    # eager: lazy text columns read this file faster than the signal comes; both poll',
    '    # for interrupts at the same points of the whole read',
    '    frame <- .Call(routine("read_all"), h, if (is.null(bar)) 65536L else 1000L, TRUE, bar, FALSE)',
    '    if (is.null(frame)) nulls <<- nulls + 1 else rows <<- rows + nrow(frame)',
    '  } else {',
    '    repeat {',
    '      frame <- .Call(routine("next"), h, 100000L, TRUE)',
    '      if (is.null(frame)) { nulls <<- nulls + 1; break }',
    '      rows <<- rows + nrow(frame)',
    '    }',
    '  }',
    '}',
    'outcome <- tryCatch({',
    '  if (suspended) suspendInterrupts({',
    '    read()',
    '    cat("signalled during the read:", file.exists(sent), "\\n")',
    '  })',
    '  else read()',
    '  Sys.sleep(0.2)  # an interrupt left pending by suspendInterrupts() is acted on here',
    '  "completed"',
    '}, interrupt = function(e) "interrupt", error = function(e) paste("error:", conditionMessage(e)))',
    'cat("outcome:", outcome, "\\n")',
    'cat("rows:", sprintf("%.0f", rows), "\\n")',
    'cat("nulls:", nulls, "\\n")',
    'cat("status:", .Call(routine("info"), h)$status, "\\n")',
    'later <- tryCatch({ .Call(routine("next"), h, 10L, TRUE); "no error" }, error = conditionMessage)',
    'cat("later:", later, "\\n")',
    'cat("status bars left:", length(cli:::default_app()$status_bar), "\\n")'
  ), script)
  script
}

run_interrupted_read <- function(script, path, how, suspended) {
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- system2(rscript, c("--vanilla", shQuote(script), shQuote(path), "0.4", how,
                            if (suspended) "suspended" else "plain"),
                 stdout = TRUE, stderr = TRUE,
                 env = c("CLI_NO_THREAD=1", paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))))
  field <- function(key) {
    trimws(sub(paste0("^", key, ": "), "", grep(paste0("^", key, ": "), out, value = TRUE)))
  }
  list(report = paste(c(how, if (suspended) "suspended", out), collapse = "\n"), field = field)
}

interrupt_fixture <- function() {
  build_sas(list(
    columns = list(num_col("a"), num_col("b"), chr_col("s", 24), num_col("c"), chr_col("t", 16)),
    generate = list(rows = 1000000)
  ), name = "interrupt-1M", large = TRUE)
}

test_that("an interrupt during a long read is an R interrupt and closes the reader", {
  skip_on_os("windows")
  path <- interrupt_fixture()
  script <- interrupt_script()
  for (how in c("read_all", "read_all_bar", "next")) {
    run <- run_interrupted_read(script, path, how, suspended = FALSE)
    # the read must still have been running when the signal came
    expect_identical(run$field("outcome"), "interrupt", info = run$report)
    expect_identical(run$field("nulls"), "0", info = run$report)
    expect_identical(run$field("status"), "closed", info = run$report)
    expect_identical(run$field("later"), "The SAS reader is closed.", info = run$report)
    # the progress bar was shown and is gone with the read
    if (how == "read_all_bar") expect_match(run$report, "Reading", fixed = TRUE)
    expect_identical(run$field("status bars left"), "0", info = run$report)
  }
})

test_that("inside suspendInterrupts() an interrupted read runs to completion", {
  skip_on_os("windows")
  path <- interrupt_fixture()
  script <- interrupt_script()
  for (how in c("read_all", "next")) {
    run <- run_interrupted_read(script, path, how, suspended = TRUE)
    # The signal must have come while the read ran, or the case shows nothing.
    expect_identical(run$field("signalled during the read"), "TRUE", info = run$report)
    expect_identical(run$field("rows"), "1000000", info = run$report)
    # read_all returns its frame; the chunked walk ends with exactly one NULL, the end.
    expect_identical(run$field("nulls"), if (how == "next") "1" else "0", info = run$report)
    # R acts on the interrupt once the caller resumes interrupts.
    expect_identical(run$field("outcome"), "interrupt", info = run$report)
    expect_identical(run$field("status"), "eof", info = run$report)
  }
})
