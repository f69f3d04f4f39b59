# Time and peak memory of reading one large synthetic SAS7BDAT file whole with
# native_read_all, next to readBin reading the same file's bytes whole.
#
# Usage: Rscript tools/bench-read.R [rows] [file]
#   rows  generated rows (default 1600000, about 240 MB with the columns below)
#   file  where the synthetic file is kept (default: a file in tempdir())
# The builder is taken from VORLIQ_SAS_BUILDER, else build/native/sas7bdat-build.
# The vorliq package must be installed in the library path (R_LIBS).
#
# Each measurement runs in a fresh Rscript process, so peaks do not mix: the peak
# resident set (VmHWM from /proc/self/status, where available) covers everything the
# process touched, native buffers included; R's own "max used" from gc() covers the
# R heap only. The baseline line is a process that loads the package and reads
# nothing. cpu_seconds counts every thread of the process (the decode thread too),
# which makes it the steadier figure on a busy machine.

args <- commandArgs(trailingOnly = TRUE)
rows <- if (length(args) >= 1) as.numeric(args[[1]]) else 1600000
path <- if (length(args) >= 2) args[[2]] else file.path(tempdir(), sprintf("bench-%d.sas7bdat", rows))

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "bench-common.R"))

make_file <- function() {
  columns <- c(
    sprintf('{"name": "n%d", "type": "numeric", "width": 8}', 1:10),
    sprintf('{"name": "s%d", "type": "character", "width": 24}', 1:3),
    '{"name": "d", "type": "numeric", "width": 8, "format": "DATE", "format_width": 9}'
  )
  desc <- sprintf('{"layout": 64, "page_size": 65536, "charset_code": 20, "table_name": "BENCH", "columns": [%s], "generate": {"rows": %.0f}}',
                  paste(columns, collapse = ", "), rows)
  build_synthetic(desc, path)
}

if (!file.exists(path)) make_file()
size_mb <- file.size(path) / 2^20

# One measurement in a fresh process: seconds, CPU seconds, peak RSS, R's heap maximum
# and the result's size.
measure <- function(what) {
  body <- switch(what,
    baseline = "x <- NULL",
    readBin = "x <- readBin(path, what = 'raw', n = file.size(path))",
    native_read_all = paste(
      "r <- vorliq::sas7bdat_open(path)",
      "x <- .Call(get('_vorliq_native_read_all', asNamespace('vorliq')), r$handle, 65536L, TRUE, NULL, TRUE)",
      sep = "; "))
  # object.size of lazy text columns makes every string; it runs after the peak is taken.
  fields <- measure_fresh(path, body, after = c("sum(gc()[, 6])", "as.numeric(object.size(x)) / 2^20"))
  data.frame(method = what, seconds = fields[1], cpu_seconds = fields[2],
             peak_rss_mb = fields[3] / 1024, r_heap_max_mb = fields[4], result_mb = round(fields[5], 1))
}

cat(sprintf("file: %s (%.1f MB, %.0f rows, 10 numeric + 3 string (24 bytes) + 1 date columns)\n",
            path, size_mb, rows))
results <- do.call(rbind, lapply(c("baseline", "readBin", "native_read_all"), measure))
print(results, row.names = FALSE, digits = 4)
cat(sprintf("native_read_all: %.1f MB/s; readBin: %.1f MB/s\n",
            size_mb / results$seconds[results$method == "native_read_all"],
            size_mb / results$seconds[results$method == "readBin"]))
