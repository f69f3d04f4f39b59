# Time and peak memory of read_sas7bdat() with and without its progress bar, on large
# text-heavy synthetic files: the bar must cost next to nothing (goal: within 5% in time
# and peak memory).
#
# Usage: Rscript tools/bench-progress.R [megabytes] [repeats] [directory]
#   megabytes  stored row bytes of each file (default 56)
#   repeats    measurements of each setting, alternating (default 3; medians are shown)
#   directory  where the synthetic files are kept (default: tempdir())
# The builder is taken from VORLIQ_SAS_BUILDER, else build/native/sas7bdat-build; the
# vorliq package must be installed in the library path (R_LIBS).
#
# Each measurement runs in a fresh Rscript process (see bench-common.R). The bar is the
# one an interactive user gets: cli's defaults, shown once the read has run 2 seconds.

args <- commandArgs(trailingOnly = TRUE)
megabytes <- if (length(args) >= 1) as.numeric(args[[1]]) else 56
repeats <- if (length(args) >= 2) as.integer(args[[2]]) else 3L
directory <- if (length(args) >= 3) args[[3]] else tempdir()

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "bench-common.R"))

shapes <- select_shapes(c("lowcard", "unique"))
rows <- list()
for (name in names(shapes)) {
  path <- build_shape_file(name, shapes[[name]], "none", megabytes, directory)
  cat(sprintf("%s: %s (%.1f MB)\n", name, path, file.size(path) / 2^20))
  for (i in seq_len(repeats)) {
    for (progress in c(FALSE, TRUE)) {
      body <- sprintf("x <- vorliq::read_sas7bdat(path, progress = %s)", progress)
      fields <- measure_fresh(path, body)
      rows[[length(rows) + 1]] <- data.frame(shape = name, progress = progress, seconds = fields[1],
                                             cpu_seconds = fields[2], peak_rss_mb = fields[3] / 1024)
    }
  }
}
results <- do.call(rbind, rows)
medians <- aggregate(cbind(seconds, cpu_seconds, peak_rss_mb) ~ shape + progress, results, median)
medians <- medians[order(medians$shape, medians$progress), ]
cat(sprintf("\nmedians of %d fresh processes each\n", repeats))
print(medians, row.names = FALSE, digits = 4)
for (name in unique(medians$shape)) {
  off <- medians[medians$shape == name & !medians$progress, ]
  on <- medians[medians$shape == name & medians$progress, ]
  cat(sprintf("%s: progress = TRUE / FALSE: time %.3f, CPU %.3f, peak memory %.3f\n", name,
              on$seconds / off$seconds, on$cpu_seconds / off$cpu_seconds, on$peak_rss_mb / off$peak_rss_mb))
}
