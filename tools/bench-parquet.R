# Time and peak memory of converting a large synthetic SAS7BDAT file to Parquet with
# sas7bdat_to_parquet, next to read_sas7bdat of the whole file and readBin of its bytes,
# and the conversion's peak memory for two file sizes (it should not grow with the file).
#
# Usage: Rscript tools/bench-parquet.R [rows_small] [rows_large] [dir]
#   rows_small  generated rows of the first file (default 1400000, about 210 MB)
#   rows_large  rows of the second file (default 4 x rows_small, about 840 MB)
#   dir         where the synthetic files are kept (default tempdir())
# The builder is taken from VORLIQ_SAS_BUILDER, else build/native/sas7bdat-build. vorliq,
# nanoarrow and nanoparquet must be installed in the library path (R_LIBS).
#
# Each measurement runs in a fresh Rscript process: the peak resident set (VmHWM from
# /proc/self/status) covers everything the process touched, native buffers included.
# cpu_seconds counts every thread of the process and is the steadier figure on a busy
# machine.

args <- commandArgs(trailingOnly = TRUE)
rows_small <- if (length(args) >= 1) as.numeric(args[[1]]) else 1400000
rows_large <- if (length(args) >= 2) as.numeric(args[[2]]) else 4 * rows_small
dir <- if (length(args) >= 3) args[[3]] else tempdir()
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "bench-common.R"))

make_file <- function(rows) {
  path <- file.path(dir, sprintf("bench-parquet-d-%.0f.sas7bdat", rows))
  if (file.exists(path)) return(path)
  # The builder writes row i, column j as i + j/8: the date column comes first so that
  # its values are whole days, which Parquet's DATE holds exactly.
  columns <- c(
    '{"name": "d", "type": "numeric", "width": 8, "format": "DATE", "format_width": 9}',
    sprintf('{"name": "n%d", "type": "numeric", "width": 8}', 1:10),
    sprintf('{"name": "s%d", "type": "character", "width": 24}', 1:3)
  )
  desc <- sprintf('{"layout": 64, "page_size": 65536, "charset_code": 20, "table_name": "BENCH", "columns": [%s], "generate": {"rows": %.0f}}',
                  paste(columns, collapse = ", "), rows)
  build_synthetic(desc, path)
}

# One measurement in a fresh process: seconds, CPU seconds, peak RSS and the Parquet
# file's size.
measure <- function(what, path) {
  out_file <- tempfile(fileext = ".parquet")
  body <- switch(what,
    baseline = "x <- NULL",
    readBin = "x <- readBin(path, what = 'raw', n = file.size(path))",
    read_sas7bdat = "x <- vorliq::read_sas7bdat(path)",
    sas7bdat_to_parquet = sprintf("x <- vorliq::sas7bdat_to_parquet(path, %s)", deparse(out_file)))
  fields <- measure_fresh(path, body, preload = c("nanoarrow", "nanoparquet"))
  parquet_mb <- if (file.exists(out_file)) file.size(out_file) / 2^20 else NA
  unlink(out_file)
  data.frame(method = what, file_mb = round(file.size(path) / 2^20, 1), seconds = fields[1],
             cpu_seconds = fields[2], peak_rss_mb = round(fields[3] / 1024, 1),
             parquet_mb = round(parquet_mb, 1))
}

small <- make_file(rows_small)
cat(sprintf("file: %s (%.1f MB, %.0f rows: 1 date + 10 numeric + 3 string (24 bytes) columns)\n",
            small, file.size(small) / 2^20, rows_small))
results <- do.call(rbind, lapply(c("baseline", "readBin", "read_sas7bdat", "sas7bdat_to_parquet"),
                                 measure, path = small))
print(results, row.names = FALSE, digits = 4)

large <- make_file(rows_large)
cat(sprintf("\nfile: %s (%.1f MB, %.0f rows)\n", large, file.size(large) / 2^20, rows_large))
big <- measure("sas7bdat_to_parquet", large)
print(big, row.names = FALSE, digits = 4)
small_peak <- results$peak_rss_mb[results$method == "sas7bdat_to_parquet"]
cat(sprintf("\nconversion peak memory: %.1f MB for %.0f MB, %.1f MB for %.0f MB (ratio %.2f)\n",
            small_peak, results$file_mb[1], big$peak_rss_mb, big$file_mb, big$peak_rss_mb / small_peak))
