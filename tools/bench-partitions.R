# Partitioned, parallel conversion: sas7bdat_to_parquet of one SAS file into a dataset of
# part files (rows_per_file) on 1 and on 2 threads (more with `threads`), next to the
# single-file conversion on as many threads (one conversion whose encode workers are the
# threads); time, CPU, the speed-up over the dataset on 1 thread, the bytes the readers
# read over the file's size and the peak memory against its bound.
#
# Usage: Rscript tools/bench-partitions.R [megabytes] [rounds] [directory] [shapes] [compressions] [parts] [threads]
#   megabytes     approximate size of each generated file before compression (default 300)
#   rounds        rounds of measurements, every method once per round in a fresh Rscript
#                 process, one after the other; the median is printed (default 3)
#   directory     where the generated files are kept and reused, and where the datasets
#                 are written (removed once measured) (default build/bench-partitions)
#   shapes        comma-separated shapes of tools/bench-common.R, or "all" (default mixed)
#   compressions  comma-separated "none", "RLE" (default none,RLE)
#   parts         the parts of the dataset; rows_per_file is the rows over this, rounded
#                 up (default 8: more parts than threads, so that no thread waits long
#                 for the last part of another)
#   threads       comma-separated thread counts to measure (default 1,2)
# The package under test is the one in VORLIQ_BENCH_LIBRARY, else build/rlib; the
# builder is taken from VORLIQ_SAS_BUILDER, else build/native/sas7bdat-build. Run it
# from the repository root, on a machine as idle as can be: the load average is printed
# before and after.
#
# Columns printed per file and method:
#   seconds       median elapsed seconds of the call (starting R not counted)
#   cpu_s         median CPU seconds of the process (user + system, every thread)
#   speedup       the dataset's seconds on 1 thread (dataset_1) over these seconds
#   read_x_file   bytes the process read during the call (read calls of every thread,
#                 from /proc/self/io: the readers of every part and the plan's metadata
#                 read) over the file's size: 1.00 when each byte is read once
#   peak_mb       median peak resident set of the process (VmHWM), in MB
#   bound_mb      the bound peak_mb should stay within: the baseline process's peak plus
#                 2 row groups per thread (the largest row group of the output, in its
#                 uncompressed encoded bytes) plus 64 MB
# Every file is read from the page cache after its first measurement (a warm-up read
# comes first).

options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
argument <- function(i, default) if (length(args) >= i && nzchar(args[[i]])) args[[i]] else default
megabytes <- as.numeric(argument(1, "300"))
rounds <- as.integer(argument(2, "3"))
directory <- argument(3, "build/bench-partitions")
wanted <- strsplit(argument(4, "mixed"), ",")[[1]]
compressions <- strsplit(argument(5, "none,RLE"), ",")[[1]]
parts <- as.integer(argument(6, "8"))
thread_counts <- as.integer(strsplit(argument(7, "1,2"), ",")[[1]])
library <- Sys.getenv("VORLIQ_BENCH_LIBRARY", "build/rlib")

source("tools/bench-common.R")
dir.create(directory, recursive = TRUE, showWarnings = FALSE)
load_average <- function() {
  if (file.exists("/proc/loadavg")) paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ") else "?"
}
cat(sprintf("cores available: %d; load average (1, 5, 15 min) before: %s\n",
            parallel::detectCores(), load_average()))
baseline <- measure_fresh("", "x <- NULL", library = library)
cat(sprintf("baseline process peak: %.0f MB\n\n", baseline[3] / 1024))

# What the measured process has read through read calls so far (/proc/self/io's rchar:
# every thread, the SAS readers' reads and little else during a conversion).
read_counter <- paste("read_bytes <- function() as.numeric(sub('^rchar: *', '',",
                      "grep('^rchar', readLines('/proc/self/io'), value = TRUE)))")

# The largest row group of a dataset, in uncompressed encoded bytes, from the parts'
# footers (NA without nanoparquet).
largest_row_group <- function(files) {
  if (!requireNamespace("nanoparquet", quietly = TRUE)) return(NA_real_)
  max(vapply(files, function(f) max(nanoparquet::read_parquet_metadata(f)$row_groups$total_byte_size), 0))
}

rows <- list()
for (name in names(select_shapes(wanted))) {
  shape <- select_shapes(wanted)[[name]]
  for (compression in compressions) {
    path <- build_shape_file(name, shape, compression, megabytes, directory)
    size <- file.size(path)
    invisible(readBin(path, "raw", size))  # warm the page cache
    total <- shape_rows(shape, megabytes)
    per_file <- ceiling(total / parts)
    out <- file.path(directory, "dataset")
    single <- file.path(directory, "single.parquet")
    methods <- c(stats::setNames(lapply(thread_counts, function(t) {
                   list(target = single, rows_per_file = NULL, threads = t)
                 }), sprintf("single_%d", thread_counts)),
                 stats::setNames(lapply(thread_counts, function(t) {
                   list(target = out, rows_per_file = per_file, threads = t)
                 }), sprintf("dataset_%d", thread_counts)))
    results <- lapply(methods, function(m) matrix(NA_real_, rounds, 5))
    largest <- NA_real_
    for (round in seq_len(rounds)) {
      for (method in names(methods)) {
        m <- methods[[method]]
        body <- sprintf("x <- vorliq::sas7bdat_to_parquet(path, %s, rows_per_file = %s, threads = %d, overwrite = TRUE)",
                        deparse(m$target), if (is.null(m$rows_per_file)) "NULL" else format(m$rows_per_file, scientific = FALSE),
                        m$threads)
        got <- measure_fresh(path, body, after = "read_bytes() - before", library = library,
                             setup = paste(read_counter, "before <- read_bytes()", sep = "\n"))
        results[[method]][round, ] <- c(got[1:3], got[4], m$threads)
        if (startsWith(method, "dataset")) largest <- max(largest, largest_row_group(list.files(out, full.names = TRUE)), na.rm = TRUE)
        unlink(c(out, single), recursive = TRUE)
      }
    }
    medians <- lapply(results, function(r) apply(r, 2, stats::median))
    one <- medians[["dataset_1"]][1]
    for (method in names(methods)) {
      r <- medians[[method]]
      rows[[length(rows) + 1L]] <- data.frame(
        shape = name, compression = compression, file_mb = round(size / 2^20),
        parts = if (startsWith(method, "single")) 1L else parts,
        method = method, seconds = round(r[1], 2), cpu_s = round(r[2], 2),
        speedup = if (is.na(one)) NA else round(one / r[1], 2),
        read_x_file = round(r[4] / size, 3), peak_mb = round(r[3] / 1024),
        bound_mb = round(baseline[3] / 1024 + (2 * r[5] * largest) / 2^20 + 64))
    }
  }
}
print(do.call(rbind, rows), row.names = FALSE)
cat(sprintf("\nload average (1, 5, 15 min) after: %s\n", load_average()))
