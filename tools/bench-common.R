# Shared by the benchmark scripts, which source it: writing synthetic SAS7BDAT files with
# the project's builder, the file shapes they measure, and measuring one piece of R code
# in a fresh Rscript process so that peaks and caches of one measurement do not leak into
# the next.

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

# The synthetic shapes of the benchmarks, each written uncompressed and RLE-compressed:
#   numeric   72 numeric columns (the RLE file big-endian)
#   dates     1 numeric + 24 date + 24 datetime + 24 time columns (whole numbers, so
#             that dates and datetimes convert to Parquet DATE and TIMESTAMP)
#   mixed     13 numeric + 1 string (24 bytes) columns
#   lowcard   2 numeric + 21 strings (16 bytes) with 40 distinct values per column
#   unique    1 numeric + 5 strings (16 bytes) with a different value in every row
# The RLE files keep their column names on a meta page after the rows, as SAS does for
# some compressed files, so the decoder has to look for text past the rows.
numeric_column <- function(name, format = NULL) {
  if (is.null(format)) return(sprintf('{"name": "%s", "type": "numeric", "width": 8}', name))
  sprintf('{"name": "%s", "type": "numeric", "width": 8, "format": "%s"}', name, format)
}
string_column <- function(name, width) {
  sprintf('{"name": "%s", "type": "character", "width": %d}', name, width)
}

bench_shapes <- list(
  numeric = list(columns = numeric_column(sprintf("x%d", 1:72)), distinct = 0, big_rle = TRUE),
  dates = list(columns = c(numeric_column("id"),
                           numeric_column(sprintf("d%d", 1:24), "DATE"),
                           numeric_column(sprintf("dt%d", 1:24), "DATETIME"),
                           numeric_column(sprintf("t%d", 1:24), "TIME")), distinct = 0,
               whole_numbers = TRUE),
  mixed = list(columns = c(numeric_column(sprintf("x%d", 1:13)), string_column("s", 24L)), distinct = 0),
  lowcard = list(columns = c(numeric_column(sprintf("x%d", 1:2)), string_column(sprintf("s%d", 1:21), 16L)),
                 distinct = 40),
  unique = list(columns = c(numeric_column("x"), string_column(sprintf("s%d", 1:5), 16L)), distinct = 0)
)

# The shapes named in `wanted` (NULL or "all": every shape), in their usual order.
select_shapes <- function(wanted) {
  if (is.null(wanted) || identical(wanted, "all")) return(bench_shapes)
  unknown <- setdiff(wanted, names(bench_shapes))
  if (length(unknown)) {
    stop("unknown shape ", paste(unknown, collapse = ", "), "; the shapes are ",
         paste(names(bench_shapes), collapse = ", "))
  }
  bench_shapes[intersect(names(bench_shapes), wanted)]
}

shape_row_bytes <- function(shape) {
  sum(as.numeric(sub('.*"width": ([0-9]+).*', "\\1", shape$columns)))
}

# Rows whose stored bytes take about `megabytes` MB before compression.
shape_rows <- function(shape, megabytes) ceiling(megabytes * 2^20 / shape_row_bytes(shape))

# Builds the file of `shape` (named `name`) once in `directory` and returns its path; an
# RLE file of the same rows is smaller than `megabytes`.
build_shape_file <- function(name, shape, compression, megabytes, directory) {
  big <- compression == "RLE" && isTRUE(shape$big_rle)
  path <- file.path(directory, sprintf("shape-%s-%s-%gMB%s.sas7bdat", name, compression, megabytes,
                                       if (isTRUE(shape$whole_numbers)) "-whole" else ""))
  if (file.exists(path)) return(path)
  rows <- shape_rows(shape, megabytes)
  generate <- sprintf('{"rows": %.0f, "distinct": %d, "whole_numbers": %s}', rows, shape$distinct,
                      tolower(isTRUE(shape$whole_numbers)))
  desc <- sprintf(paste0('{"layout": 64, "endian": "%s", "page_size": 65536, "charset_code": 20,',
                         ' "compression": "%s", "late_text": %s, "table_name": "BENCH",',
                         ' "columns": [%s], "generate": %s}'),
                  if (big) "big" else "little", compression, tolower(compression == "RLE"),
                  paste(shape$columns, collapse = ", "), generate)
  build_synthetic(desc, path)
}

# Runs `body` (R code as text, leaving its result in `x`) in a fresh Rscript process that
# has loaded vorliq and the namespaces in `preload` (looked up in `library` first, when
# given), has `path` set and has run `setup` (R code as text; not timed, though its
# memory counts in the peak). Returns, in this order: the elapsed and CPU seconds of
# `body` (CPU of every thread, the decode thread too: the steadier figure on a busy
# machine), the process's peak resident set in KB (VmHWM, NA without /proc) and the value
# of each expression of `after` (R code as text, one number each), evaluated once `body`
# is done. A process that fails stops the benchmark.
measure_fresh <- function(path, body, after = character(), preload = character(), setup = character(),
                          library = NULL) {
  loads <- paste(sprintf("loadNamespace('%s')", c("vorliq", preload)), collapse = "; ")
  fields <- paste(c("st[['elapsed']]", "st[['user.self']] + st[['sys.self']]", "hwm", after),
                  collapse = ", ")
  code <- paste(
    sprintf("path <- %s", deparse(path)),
    if (!is.null(library)) sprintf(".libPaths(c(%s, .libPaths()))", deparse(normalizePath(library))),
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
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE))
  if (!is.null(attr(out, "status")) || !length(out)) stop("the measured process failed:\n", body)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
