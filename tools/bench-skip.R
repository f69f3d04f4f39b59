# Skipping to the end of a large compressed file: the bytes read and the time of reading
# its last 1% of rows with `skip`, next to reading every row (chunk by chunk, nothing
# kept). The goal: skipping to the last 1% of a 2 GB compressed file reads at most 2% of
# its bytes. The pages before the window are passed over by their header and pointer
# table, so what a skip reads beyond the window is about one pointer (24 bytes in the
# 64-bit layout) per row passed over: the shape decides the share (see "table share").
#
# Usage: Rscript tools/bench-skip.R [gigabytes] [shape] [compression]
#   gigabytes  size of the file before compression (default 2; the file written is smaller)
#   shape      "wide" (200 numeric + 2 strings of 64 bytes, default), "widest" (400
#              numeric + 4 strings of 64 bytes) or "narrow" (13 numeric + 1 string of 24 bytes)
#   compression "RLE" (default) or "RDC"
# The file is written to a temporary directory and deleted afterwards. The builder is
# taken from VORLIQ_SAS_BUILDER, else build/native/sas7bdat-build; the vorliq package
# must be installed in the library path (R_LIBS).

args <- commandArgs(trailingOnly = TRUE)
gigabytes <- if (length(args) >= 1) as.numeric(args[[1]]) else 2
shape_name <- if (length(args) >= 2) args[[2]] else "wide"
compression <- if (length(args) >= 3) args[[3]] else "RLE"

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])), "bench-common.R"))

shapes <- list(
  wide = c(numeric_column(sprintf("x%d", 1:200)), string_column(sprintf("s%d", 1:2), 64L)),
  widest = c(numeric_column(sprintf("x%d", 1:400)), string_column(sprintf("s%d", 1:4), 64L)),
  narrow = c(numeric_column(sprintf("x%d", 1:13)), string_column("s", 24L))
)
if (!shape_name %in% names(shapes)) stop("unknown shape ", shape_name, "; the shapes are ", paste(names(shapes), collapse = ", "))
columns <- shapes[[shape_name]]
rows <- ceiling(gigabytes * 2^30 / shape_row_bytes(list(columns = columns)))

directory <- tempfile("bench-skip-")
dir.create(directory)
on.exit(unlink(directory, recursive = TRUE), add = TRUE)
path <- file.path(directory, "skip.sas7bdat")
desc <- sprintf(paste0('{"layout": 64, "page_size": 65536, "charset_code": 20, "compression": "%s",',
                       ' "table_name": "BENCH", "columns": [%s], "generate": {"rows": %.0f}}'),
                compression, paste(columns, collapse = ", "), rows)
built <- system.time(build_synthetic(desc, path))[["elapsed"]]
size <- file.size(path)
skip <- floor(rows * 0.99)

# Each read in a fresh process; the page cache is warm for both (the file was just written).
skip_body <- sprintf(paste0("r <- vorliq::sas7bdat_open(path, skip = %.0f); x <- vorliq::sas7bdat_next(r, n = 1e9); ",
                            "info <- vorliq::sas7bdat_info(r); vorliq::sas7bdat_close(r)"), skip)
full_body <- paste0("r <- vorliq::sas7bdat_open(path); n <- 0; ",
                    "repeat { x <- vorliq::sas7bdat_next(r, n = 65536L); if (is.null(x) || !nrow(x)) break; n <- n + nrow(x) }; ",
                    "info <- vorliq::sas7bdat_info(r); vorliq::sas7bdat_close(r)")
skipped <- measure_fresh(path, skip_body, after = c("info$bytes_read", "nrow(x)"))
full <- measure_fresh(path, full_body, after = c("info$bytes_read", "n"))

cat(sprintf("file: %s rows, %s shape (%d bytes a row), %s, %.1f MB (written in %.0f s)\n",
            format(rows, big.mark = ","), shape_name, shape_row_bytes(list(columns = columns)), compression,
            size / 2^20, built))
cat(sprintf("table share: a 24-byte pointer per %.0f stored bytes a row = %.2f%% of the file\n",
            size / rows, 100 * 24 * rows / size))
cat(sprintf("skip %s (last 1%%, %s rows read): %.1f MB read = %.2f%% of the file, %.2f s (CPU %.2f s)\n",
            format(skip, big.mark = ","), format(skipped[[5]], big.mark = ","), skipped[[4]] / 2^20,
            100 * skipped[[4]] / size, skipped[[1]], skipped[[2]]))
cat(sprintf("everything (%s rows): %.1f MB read = %.2f%% of the file, %.2f s (CPU %.2f s)\n",
            format(full[[5]], big.mark = ","), full[[4]] / 2^20, 100 * full[[4]] / size, full[[1]], full[[2]]))
cat(sprintf("goal (skip reads <= 2%% of the file): %s; skip takes %.1f%% of the time of reading everything\n",
            if (skipped[[4]] <= 0.02 * size) "met" else "NOT met", 100 * skipped[[1]] / full[[1]]))
