# A user interrupt during a long read must reach R as an interrupt condition, not an
# error, and leave the reader closed. A child R process reads a large synthetic file
# while a background shell sends it SIGINT.

test_that("an interrupt during a long read is an R interrupt and closes the reader", {
  skip_on_os("windows")
  path <- build_sas(list(
    columns = list(num_col("a"), num_col("b"), chr_col("s", 24), num_col("c"), chr_col("t", 16)),
    generate = list(rows = 1000000)
  ), name = "interrupt-1M", large = TRUE)
  script <- tempfile(fileext = ".R")
  writeLines(c(
    'args <- commandArgs(TRUE)',
    'ns <- asNamespace("vorliq")',
    'routine <- function(name) get(paste0("_vorliq_native_", name), envir = ns)',
    'h <- .Call(routine("open"), args[1], character(), "", 0, vorliq::sas_format_kind, 0, 0)',
    'read <- function(how) {',
    '  system(sprintf("(sleep %s; kill -INT %d)", args[2], Sys.getpid()), wait = FALSE)',
    '  started <- Sys.time()',
    '  outcome <- tryCatch({',
    '    if (how == "read_all") .Call(routine("read_all"), h, 65536L, TRUE)',
    '    else repeat if (is.null(.Call(routine("next"), h, 1000000L, TRUE))) break',
    '    "completed"',
    '  }, interrupt = function(e) "interrupt", error = function(e) paste("error:", conditionMessage(e)))',
    '  cat("outcome:", outcome, "\\n")',
    '  cat("seconds:", format(as.numeric(Sys.time() - started, units = "secs")), "\\n")',
    '  cat("status:", .Call(routine("info"), h)$status, "\\n")',
    '  later <- tryCatch({ .Call(routine("next"), h, 10L, TRUE); "no error" }, error = conditionMessage)',
    '  cat("later:", later, "\\n")',
    '}',
    'read(args[3])'
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  for (how in c("read_all", "next")) {
    out <- system2(rscript, c("--vanilla", shQuote(script), shQuote(path), "0.4", how),
                   stdout = TRUE, stderr = TRUE,
                   env = paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))))
    report <- paste(out, collapse = "\n")
    field <- function(key) sub(paste0("^", key, ": "), "", grep(paste0("^", key, ": "), out, value = TRUE))
    # the read must still have been running when the signal came
    expect_identical(trimws(field("outcome")), "interrupt", info = paste(how, report))
    expect_identical(trimws(field("status")), "closed", info = paste(how, report))
    expect_identical(trimws(field("later")), "The SAS reader is closed.", info = paste(how, report))
  }
})
