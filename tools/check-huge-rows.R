# Checks a SAS7BDAT file of more than 2,147,483,647 rows end to end. Not part of the test
# command: it takes minutes and about 2.3 GB of disk.
#
#   1. builds a synthetic file of `rows` rows (default 2,200,000,000) of one 1-byte text
#      column with the project's builder, in a temporary directory;
#   2. reads it chunk by chunk with read_sas7bdat_chunked: the reader's total, every
#      row counted, the chunks' positions, the blank texts (the builder leaves row i blank
#      when i %% 10 == 3, else writes "r") counted, and the values of the last rows;
#   3. converts it with sas7bdat_to_parquet into a dataset directory of part files
#      (rows_per_file, every core converting a part) in an R process of its own and prints
#      that process's peak resident memory (VmHWM: the ru_maxrss of the process) and that
#      of R alone, the difference being what the conversion held at most;
#   4. has DuckDB count the rows and blanks of every part together.
# The temporary directory is removed at the end, also on failure or interrupt. Exits
# with status 0 when every check passes, 1 otherwise.
#
# Usage (from the repository root): Rscript tools/check-huge-rows.R [rows]
# Environment:
#   VORLIQ_CHECK_LIBRARY        R library holding the vorliq to check (default build/rlib)
#   VORLIQ_SAS_BUILDER          the builder (default: built optimised, without sanitizers,
#                               into build/check-huge-rows from tests/native)
#   VORLIQ_DUCKDB_NODE_MODULES  node_modules holding @duckdb/node-api (default
#                               build/duckdb-node/node_modules, where tools/setup.sh puts it)
#   TMPDIR                      where the temporary directory goes

args <- commandArgs(trailingOnly = TRUE)
rows <- if (length(args) >= 1) as.numeric(args[[1]]) else 2.2e9
library_dir <- Sys.getenv("VORLIQ_CHECK_LIBRARY", "build/rlib")
chunk_rows <- 2^22
rows_per_file <- 5e8  # parts of the dataset the file converts to

say <- function(...) cat(sprintf(...), "\n", sep = "")
stamp <- function(start) sprintf("%.1f s", (proc.time() - start)[["elapsed"]])

# The generated text of 0-based row i.
text_of_rows <- function(i) ifelse(i %% 10 == 3, "", "r")
# Blank rows among rows 0 to n - 1.
blanks_in <- function(n) if (n <= 3) 0 else floor((n - 4) / 10) + 1

failures <- character()
check <- function(ok, what) {
  say("%s %s", if (isTRUE(ok)) "ok  " else "FAIL", what)
  if (!isTRUE(ok)) failures[length(failures) + 1L] <<- what
}

builder_path <- function() {
  given <- Sys.getenv("VORLIQ_SAS_BUILDER")
  if (nzchar(given)) return(given)
  build <- "build/check-huge-rows"
  launcher <- if (nzchar(Sys.which("ccache"))) {
    c("-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
  }
  log <- file.path(tempdir(), "builder-build.log")
  status <- system2("cmake", c("-S", "tests/native", "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DVORLIQ_SANITIZE=OFF", launcher), stdout = log, stderr = log)
  if (status == 0) {
    status <- system2("cmake", c("--build", build, "--target", "sas7bdat-build", "-j2"),
                      stdout = log, stderr = log)
  }
  if (status != 0) stop("building the builder failed:\n", paste(readLines(log), collapse = "\n"))
  file.path(build, "sas7bdat-build")
}

build_file <- function(path) {
  description <- sprintf(paste0('{"page_size": 65536, "columns": [{"name": "x", "type": "character", ',
                                '"width": 1}], "generate": {"rows": %.0f}}'), rows)
  json <- paste0(path, ".json")
  writeLines(description, json)
  status <- system2(builder_path(), c(shQuote(json), shQuote(path)))
  if (status != 0) stop("the builder failed")
}

read_chunked <- function(path) {
  seen <- 0
  blanks <- 0
  positions_ok <- TRUE
  tail_texts <- character()
  handed <- read_sas7bdat_chunked(path, function(df, pos) {
    positions_ok <<- positions_ok && pos == seen + 1
    seen <<- seen + nrow(df)
    blanks <<- blanks + sum(df$x == "")
    tail_texts <<- utils::tail(c(tail_texts, utils::tail(df$x, 10)), 10)
    TRUE
  }, chunk_rows = chunk_rows, progress = FALSE)
  list(handed = handed, seen = seen, blanks = blanks, positions_ok = positions_ok,
       tail_texts = tail_texts)
}

# The conversion, in an R process of its own so that its peak memory is its own. It is
# the one place that says what the conversion makes: `target` is a dataset directory of
# parts of `rows_per_file` rows, and parquet_files() says what DuckDB reads of it.
convert <- function(sas, target) {
  script <- file.path(dirname(target), "convert.R")
  writeLines(c(
    sprintf("library(vorliq, lib.loc = %s)", deparse(normalizePath(library_dir))),
    "hwm <- function() {",
    "  status <- tryCatch(readLines('/proc/self/status'), error = function(e) character())",
    "  line <- grep('^VmHWM:', status, value = TRUE)",
    "  if (length(line)) as.numeric(gsub('[^0-9]', '', line)) / 1024 else NA",
    "}",
    "before <- hwm()",
    "seconds <- system.time(",
    sprintf("  sas7bdat_to_parquet(%s, %s, rows_per_file = %.0f)", deparse(sas), deparse(target),
            rows_per_file),
    ")[['elapsed']]",
    "cat(sprintf('seconds %.1f\\npeak_rss_mb %.1f\\nbaseline_rss_mb %.1f\\n', seconds, hwm(), before))"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("the conversion failed:\n", paste(out, collapse = "\n"))
  values <- strsplit(grep("^(seconds|peak_rss_mb|baseline_rss_mb) ", out, value = TRUE), " ")
  stats::setNames(as.numeric(vapply(values, `[`, "", 2)), vapply(values, `[`, "", 1))
}

# What DuckDB is given to read of a conversion's output: the file, or a dataset
# directory's files.
parquet_files <- function(target) {
  if (dir.exists(target)) file.path(target, "*.parquet") else target
}

duckdb_counts <- function(target) {
  modules <- Sys.getenv("VORLIQ_DUCKDB_NODE_MODULES", "build/duckdb-node/node_modules")
  if (!nzchar(Sys.which("node")) || !dir.exists(file.path(modules, "@duckdb", "node-api"))) {
    stop("DuckDB's Node client is not installed in ", modules, " (tools/setup.sh installs it)")
  }
  script <- file.path(dirname(target), "count.js")
  writeLines(c(
    sprintf("const duckdb = require(%s);", deparse(normalizePath(file.path(modules, "@duckdb", "node-api")))),
    "(async () => {",
    "  const connection = await (await duckdb.DuckDBInstance.create()).connect();",
    sprintf(paste0("  const reader = await connection.runAndReadAll(\"SELECT count(*) AS n, ",
                   "count(*) FILTER (WHERE x = '') AS blanks FROM read_parquet('%s')\");"),
            parquet_files(target)),
    "  const row = reader.getRowObjects()[0];",
    "  console.log(row.n.toString() + ' ' + row.blanks.toString());",
    "})().catch((e) => { console.error(e.message); process.exit(1); });"
  ), script)
  out <- system2("node", shQuote(script), stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("DuckDB failed:\n", paste(out, collapse = "\n"))
  as.numeric(strsplit(utils::tail(out, 1), " ")[[1]])
}

main <- function() {
  suppressPackageStartupMessages(library(vorliq, lib.loc = library_dir))
  work <- tempfile("vorliq-huge-rows-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  sas <- file.path(work, "huge.sas7bdat")
  say("rows: %.0f (2^31 - 1 = 2147483647); directory %s", rows, work)

  start <- proc.time()
  build_file(sas)
  say("built %.1f MB in %s", file.size(sas) / 2^20, stamp(start))

  check(identical(sas7bdat_info(sas)$rows_total, rows), "sas7bdat_info: rows_total")
  if (rows > .Machine$integer.max) {
    start <- proc.time()
    whole <- tryCatch(read_sas7bdat(sas), error = identity)
    check(inherits(whole, "vorliq_error_limit"),
          sprintf("read_sas7bdat refuses the whole file at open (%s): %s", stamp(start),
                  if (inherits(whole, "error")) conditionMessage(whole) else "it did not"))
  }

  start <- proc.time()
  read <- read_chunked(sas)
  say("read chunked in %s", stamp(start))
  check(read$handed == rows && read$seen == rows, sprintf("rows read: %.0f", read$seen))
  check(read$positions_ok, "every chunk's position follows the rows before it")
  check(read$blanks == blanks_in(rows), sprintf("blank rows: %.0f", read$blanks))
  check(identical(read$tail_texts, text_of_rows(rows - 10:1)), "the last 10 rows' values")

  target <- file.path(work, "huge-dataset")
  start <- proc.time()
  measured <- convert(sas, target)
  say("converted in %.1f s (%s with R's start); peak resident memory of the conversion's process %.1f MB (R alone %.1f MB); Parquet %.1f MB",
      measured[["seconds"]], stamp(start), measured[["peak_rss_mb"]], measured[["baseline_rss_mb"]],
      sum(file.size(Sys.glob(parquet_files(target)))) / 2^20)
  parts <- length(Sys.glob(parquet_files(target)))
  check(parts == ceiling(rows / rows_per_file), sprintf("%d part files", parts))
  counts <- duckdb_counts(target)
  check(counts[1] == rows, sprintf("DuckDB counts %.0f rows", counts[1]))
  check(counts[2] == blanks_in(rows), sprintf("DuckDB counts %.0f blank rows", counts[2]))
}

status <- tryCatch({
  main()
  if (length(failures)) 1L else 0L
}, error = function(e) {
  say("FAIL %s", conditionMessage(e))
  1L
})
say(if (status == 0L) "all checks passed" else "some checks failed")
quit(status = status)
