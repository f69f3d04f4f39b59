# Time and peak memory of sas7bdat_to_parquet on synthetic SAS7BDAT files of five shapes,
# for the installed package and for the previous release, next to read_sas7bdat and
# readBin of the same file; then whether the conversion's peak memory stays flat when the
# file is four times larger.
#
# Usage: Rscript tools/bench-parquet.R [megabytes] [rounds] [directory] [shapes] [library]
#   megabytes  approximate size of each generated file (default 200)
#   rounds     rounds of measurements; a round measures every method once, each in a
#              fresh Rscript process, one after the other, so that a change in the
#              machine's load touches all methods alike. The median of the rounds is
#              printed (default 3)
#   directory  where the generated files are kept and reused, and where the conversions
#              write (each Parquet file is removed once measured) (default
#              build/bench-parquet)
#   shapes     comma-separated subset of the shape names below, or "all" (default)
#   library    the R library holding the vorliq under test (default: VORLIQ_BENCH_LIBRARY,
#              else build/rlib; install with
#              `mkdir -p build/rlib && R CMD INSTALL --library=build/rlib .`)
# Run it from the repository root. The builder is taken from VORLIQ_SAS_BUILDER, else
# build/native/sas7bdat-build. The previous release is the package as of commit f61269f:
# it is installed once into build/rlib-previous from `git archive` of that commit, and
# the full commit hash is kept in build/rlib-previous/vorliq-commit so that later runs
# skip the install. Its conversion needs nanoarrow and nanoparquet in the library path.
#
# Shapes (described in tools/bench-common.R), each written uncompressed and RLE-compressed:
# numeric (72 numbers), dates (dates, datetimes and times), mixed (13 numbers and a
# string), lowcard (strings with 40 distinct values) and unique (strings that never
# repeat).
#
# Methods, each in a fresh process that has loaded vorliq (and nanoarrow and nanoparquet
# when installed, for every method alike, so that the peaks share one baseline):
#   new            sas7bdat_to_parquet of the package under test, with its default
#                  Parquet compression. When it has the arguments row_group_rows and
#                  row_group_bytes they are passed as 1e6 rows and 128 MiB, so that the
#                  figures stay comparable if their defaults change
#   previous       sas7bdat_to_parquet of the previous release, with its defaults
#   read_sas7bdat  read_sas7bdat of the whole file, by the package under test
#   readBin        readBin of the file's bytes
# Columns printed per method:
#   seconds        median elapsed seconds, measured inside the process around the call
#                  (starting R and loading the packages is not counted)
#   cpu_s          median CPU seconds (user + system, every thread)
#   peak_rss_mb    median peak resident set of the process (VmHWM), in MB; the baseline
#                  line at the start gives that of a process that did nothing
#   output_mb      the Parquet file's size (conversions), the data frame's size
#                  (read_sas7bdat) or the bytes read (readBin), in MB
#   x_readbin      seconds over readBin's seconds
#   cpu_x_readbin  CPU seconds over readBin's CPU seconds
# Every shape is converted with the default dates = TRUE (the dates shape holds whole
# days and seconds, which become Parquet DATE and TIMESTAMP).
# Every file is read from the page cache after its first measurement. Elapsed times
# depend on the machine's load; CPU seconds and peak memory much less, so on a busy
# machine trust those first.

options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
megabytes <- if (length(args) >= 1) as.numeric(args[[1]]) else 200
rounds <- if (length(args) >= 2) as.integer(args[[2]]) else 3L
directory <- if (length(args) >= 3) args[[3]] else "build/bench-parquet"
wanted <- if (length(args) >= 4) strsplit(args[[4]], ",")[[1]] else NULL
library_under_test <- if (length(args) >= 5) args[[5]] else Sys.getenv("VORLIQ_BENCH_LIBRARY", "build/rlib")
if (!is.finite(megabytes) || megabytes <= 0) stop("megabytes must be a positive number")
if (is.na(rounds) || rounds < 1L) stop("rounds must be a positive whole number")

tools_directory <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(tools_directory, "bench-common.R"))

previous_commit <- "f61269f"
previous_library <- "build/rlib-previous"
shapes <- select_shapes(wanted)

# Installs the package as of `previous_commit` into `previous_library`, unless the stamp
# file says that this commit is already there.
install_previous <- function() {
  commit <- system2("git", c("rev-parse", "--verify", shQuote(paste0(previous_commit, "^{commit}"))),
                    stdout = TRUE)
  if (!is.null(attr(commit, "status"))) stop("commit ", previous_commit, " not found in this repository")
  stamp <- file.path(previous_library, "vorliq-commit")
  installed <- file.exists(stamp) && identical(readLines(stamp, warn = FALSE), commit) &&
    dir.exists(file.path(previous_library, "vorliq"))
  if (installed) return(invisible(commit))

  cat(sprintf("installing the previous release (%s) into %s\n", commit, previous_library))
  source_directory <- tempfile("vorliq-previous-")
  on.exit(unlink(source_directory, recursive = TRUE))
  dir.create(source_directory)
  archive <- file.path(source_directory, "source.tar")
  if (system2("git", c("archive", "--format=tar", paste0("--output=", shQuote(archive)), commit)) != 0) {
    stop("git archive failed for ", commit)
  }
  package_directory <- file.path(source_directory, "vorliq")
  if (utils::untar(archive, exdir = package_directory) != 0) stop("could not unpack ", archive)
  dir.create(previous_library, recursive = TRUE, showWarnings = FALSE)
  unlink(stamp)  # a failed install must not look like a finished one
  log <- file.path(directory, "install-previous.log")
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) Sys.setenv(MAKEFLAGS = "-j2")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", paste0("--library=", shQuote(previous_library)),
                      shQuote(package_directory)), stdout = log, stderr = log)
  if (status != 0) stop("installing the previous release failed; see ", log)
  writeLines(commit, stamp)
  if (!identical(readLines(stamp, warn = FALSE), commit)) stop("could not write ", stamp)
  invisible(commit)
}

# Namespaces loaded before every measurement: those the previous conversion uses, when
# they are installed.
preloaded <- function() {
  optional <- c("nanoarrow", "nanoparquet")
  libraries <- c(library_under_test, previous_library, .libPaths())
  optional[vapply(optional, function(p) length(find.package(p, libraries, quiet = TRUE)) > 0,
                  logical(1))]
}

# The conversion, called so that it works with and without the row-group arguments: the
# call is prepared before the clock starts.
conversion_code <- function(out_file, dates) {
  list(
    setup = paste(
      "convert <- vorliq::sas7bdat_to_parquet",
      sprintf("arguments <- list(path, %s, dates = %s)", deparse(out_file), dates),
      "row_groups <- list(row_group_rows = 1e6, row_group_bytes = 128 * 2^20)",
      "arguments <- c(arguments, row_groups[intersect(names(row_groups), names(formals(convert)))])",
      sep = "\n"),
    body = "x <- do.call(convert, arguments)")
}

# One measurement in a fresh process: seconds, CPU seconds, peak RSS (KB) and the
# output's size (bytes).
measure_once <- function(method, path, dates) {
  library <- if (method == "previous") previous_library else library_under_test
  if (method %in% c("new", "previous")) {
    out_file <- file.path(directory, sprintf("convert-%s.parquet", method))
    unlink(out_file)
    code <- conversion_code(out_file, dates)
    fields <- measure_fresh(path, code$body, setup = code$setup, preload = preload, library = library)
    if (!file.exists(out_file)) stop("the conversion wrote no file for ", path)
    size <- file.size(out_file)
    unlink(out_file)
    return(c(fields, size))
  }
  body <- switch(method,
    baseline = "x <- NULL; bytes <- 0",
    read_sas7bdat = "x <- vorliq::read_sas7bdat(path); bytes <- as.numeric(object.size(x))",
    readBin = "x <- readBin(path, what = 'raw', n = file.size(path)); bytes <- length(x)")
  measure_fresh(path, body, after = "bytes", preload = preload, library = library)
}

# Medians over `rounds` rounds, each measuring every method once in turn: a matrix with
# one row per method.
measure_methods <- function(methods, path, dates = TRUE) {
  runs <- array(NA_real_, c(length(methods), 4, rounds), list(methods, NULL, NULL))
  for (round in seq_len(rounds)) {
    for (method in methods) runs[method, , round] <- measure_once(method, path, dates)
  }
  apply(runs, c(1, 2), stats::median)
}

method_table <- function(name, compression, path, medians) {
  readbin <- medians["readBin", ]
  data.frame(shape = name, compression = compression, file_mb = round(file.size(path) / 2^20, 1),
             method = rownames(medians), seconds = medians[, 1], cpu_s = medians[, 2],
             peak_rss_mb = medians[, 3] / 1024, output_mb = medians[, 4] / 2^20,
             x_readbin = medians[, 1] / readbin[1], cpu_x_readbin = medians[, 2] / readbin[2])
}

if (!file.exists("/proc/self/status")) stop("peak memory is read from /proc/self/status (Linux only)")
if (!dir.exists(file.path(library_under_test, "vorliq"))) {
  stop("vorliq is not installed in ", library_under_test,
       " (mkdir -p build/rlib && R CMD INSTALL --library=build/rlib .)")
}
dir.create(directory, recursive = TRUE, showWarnings = FALSE)
commit <- install_previous()
preload <- preloaded()

cat(sprintf("package under test: %s; previous release: %s (%s)\n", normalizePath(library_under_test),
            normalizePath(previous_library), commit))
cat(sprintf("files of about %g MB, median of %d rounds of fresh processes per figure\n", megabytes, rounds))
cat("elapsed times depend on the machine's load; CPU and peak memory much less\n")
methods <- c("new", "previous", "read_sas7bdat", "readBin")
tables <- list()
medians_of <- list()
for (name in names(shapes)) {
  for (compression in c("none", "RLE")) {
    path <- build_shape_file(name, shapes[[name]], compression, megabytes, directory)
    if (!length(tables)) {
      base <- measure_methods("baseline", path)
      cat(sprintf("baseline: a process that loaded the packages and did nothing peaks at %.1f MB\n",
                  base[1, 3] / 1024))
    }
    medians <- measure_methods(methods, path)
    medians_of[[paste(name, compression)]] <- medians
    tables[[length(tables) + 1]] <- method_table(name, compression, path, medians)
    cat("\n")
    print(tables[[length(tables)]], row.names = FALSE, digits = 3)
    flush.console()
  }
}

summary_row <- function(t) {
  value <- function(method, column) t[[column]][t$method == method]
  data.frame(shape = t$shape[1], compression = t$compression[1], file_mb = t$file_mb[1],
             new_s = value("new", "seconds"), previous_s = value("previous", "seconds"),
             read_s = value("read_sas7bdat", "seconds"), readbin_s = value("readBin", "seconds"),
             new_x = value("new", "x_readbin"), previous_x = value("previous", "x_readbin"),
             new_cpu_s = value("new", "cpu_s"), previous_cpu_s = value("previous", "cpu_s"),
             new_rss_mb = value("new", "peak_rss_mb"), previous_rss_mb = value("previous", "peak_rss_mb"),
             read_rss_mb = value("read_sas7bdat", "peak_rss_mb"),
             new_out_mb = value("new", "output_mb"), previous_out_mb = value("previous", "output_mb"))
}
cat("\nsummary (new_x, previous_x: the conversion's seconds over readBin's)\n")
print(do.call(rbind, lapply(tables, summary_row)), row.names = FALSE, digits = 3)

# Flatness: the conversion streams, so its peak memory should not grow with the file.
# Measured on the mixed shape (the numeric one when only that was chosen), uncompressed.
flat_name <- if ("mixed" %in% names(shapes) || !"numeric" %in% names(shapes)) "mixed" else "numeric"
small_path <- build_shape_file(flat_name, bench_shapes[[flat_name]], "none", megabytes, directory)
large_path <- build_shape_file(flat_name, bench_shapes[[flat_name]], "none", 4 * megabytes, directory)
conversions <- c("new", "previous")
small <- medians_of[[paste(flat_name, "none")]]
small <- if (is.null(small)) measure_methods(conversions, small_path) else small[conversions, , drop = FALSE]
large <- measure_methods(conversions, large_path)
cat(sprintf("\nflatness: peak resident set of the conversion, %s shape, uncompressed, %g MB vs %g MB\n",
            flat_name, megabytes, 4 * megabytes))
print(data.frame(method = conversions,
                 small_file_mb = round(file.size(small_path) / 2^20, 1),
                 large_file_mb = round(file.size(large_path) / 2^20, 1),
                 small_rss_mb = small[, 3] / 1024, large_rss_mb = large[, 3] / 1024,
                 growth_mb = (large[, 3] - small[, 3]) / 1024, ratio = large[, 3] / small[, 3],
                 small_s = small[, 1], large_s = large[, 1]),
      row.names = FALSE, digits = 3)
