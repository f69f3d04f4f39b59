# Shared by the benchmark scripts, which source it: writing synthetic SAS7BDAT files with
# the project's builder, and measuring one piece of R code in a fresh Rscript process so
# that peaks and caches of one measurement do not leak into the next.

# The builder named by VORLIQ_SAS_BUILDER, else build/native/sas7bdat-build.
bench_builder <- function() {
  builder <- Sys.getenv("VORLIQ_SAS_BUILDER", "build/native/sas7bdat-build")
  if (!file.exists(builder)) stop("SAS7BDAT builder not found at ", builder, " (set VORLIQ_SAS_BUILDER)")
  builder
}

# Writes `path` from `desc`, a JSON description (text), and returns `path`.
build_synthetic <- function(desc, path) {
  desc_path <- tempfile(fileext = ".json")
  on.exit(unlink(desc_path))
  writeLines(desc, desc_path)
  status <- system2(bench_builder(), c(shQuote(desc_path), shQuote(path)))
  if (status != 0 || !file.exists(path)) stop("the SAS7BDAT builder failed for ", path)
  path
}

# Runs `body` (R code as text, leaving its result in `x`) in a fresh Rscript process that
# has loaded vorliq and the namespaces in `preload`, has `path` set and has run `setup`
# (R code as text; not timed, though its memory counts in the peak). Returns, in this
# order: the elapsed and CPU seconds of `body` (CPU of every thread, the decode thread
# too: the steadier figure on a busy machine), the process's peak resident set in KB
# (VmHWM, NA without /proc) and the value of each expression of `after` (R code as text,
# one number each), evaluated once `body` is done.
measure_fresh <- function(path, body, after = character(), preload = character(), setup = character()) {
  loads <- paste(sprintf("loadNamespace('%s')", c("vorliq", preload)), collapse = "; ")
  fields <- paste(c("st[['elapsed']]", "st[['user.self']] + st[['sys.self']]", "hwm", after),
                  collapse = ", ")
  code <- paste(
    sprintf("path <- %s", deparse(path)),
    sprintf("suppressMessages({%s})", loads),
    setup,
    "invisible(gc(reset = TRUE))",
    "st <- system.time({", body, "}, gcFirst = FALSE)",
    "hwm <- if (file.exists('/proc/self/status')) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) else NA",
    sprintf("cat(%s, '\\n')", fields),
    sep = "\n")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
