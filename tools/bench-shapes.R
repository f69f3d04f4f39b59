# Whole-file and chunked reads of synthetic SAS7BDAT files of five shapes, next to
# readBin of the same bytes, each measured in a fresh Rscript process.
#
# Usage: Rscript tools/bench-shapes.R [megabytes] [rounds] [directory] [shapes] [compressions]
#   megabytes     approximate size of each generated file (default 200)
#   rounds        fresh processes per measurement; the median is printed (default 5)
#   directory     where the files are kept and reused (default: tempdir())
#   shapes        comma-separated subset of the shape names below (default: all)
#   compressions  comma-separated subset of none and RLE (default: both)
# The builder is taken from VORLIQ_SAS_BUILDER, else build/native/sas7bdat-build. The
# vorliq package must be installed in the library path (R_LIBS), and R CMD SHLIB must be
# able to compile C (for the floor).
#
# Shapes (described in tools/bench-common.R), each written uncompressed and RLE-compressed:
# numeric (72 numbers), dates (dates, datetimes and times), mixed (13 numbers and a
# string), lowcard (strings with 40 distinct values) and unique (strings that never
# repeat).
#
# Columns printed per file:
#   whole_s, chunk_s, readbin_s  median elapsed seconds of read_sas7bdat, of a
#                                sas7bdat_next loop (65536 rows per call), of readBin
#   eager_s                      the whole read with altrep = FALSE (every R string made
#                                while reading); whole_s has lazy text columns
#   whole_nchar_s, eager_nchar_s the whole read (lazy, eager) followed by nchar() over
#                                every text column, which makes every R string once
#   floor_s                      median elapsed seconds of readBin plus the least work R
#                                needs to hold the result (tools/bench-floor.c: vectors
#                                allocated, numbers copied in bulk, one SET_STRING_ELT per
#                                text cell and one mkCharLenCE per distinct text, from
#                                texts already in memory): what no reader returning R
#                                strings can beat on the text shapes. It holds the whole
#                                file and the result at once, so on the number shapes a
#                                reader that streams the file can come in under it
#   whole_x, chunk_x             elapsed time over readBin's
#   whole_floor_x                the whole read's elapsed time over floor_s
#   *_cpu_s                      median CPU seconds (user + system, every thread)
#   whole_cpu, chunk_cpu         CPU seconds (every thread) over elapsed seconds: above
#                                1 the decode thread and R's thread ran at once
#   rss_x                        peak resident set of the whole read minus that of a
#                                process that loaded the package and read nothing, over
#                                the eager result's size (object.size; the lazy result's
#                                object.size would make every string)
#   whole_rss_mb, eager_rss_mb   that peak increase in MB, lazy and eager, and
#   lazy_rss_x                   their ratio
#   chunk_rss_mb                 the same peak increase of the chunked loop, in MB (its
#                                results are dropped as it goes: this is the engine's
#                                working set)
#   read_x, chunk_read_x         bytes the reader read (its I/O counter) over the file size
# Elapsed times depend on the machine's load; CPU seconds, peak memory and bytes read
# do not, so on a busy machine trust those first.

options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
megabytes <- if (length(args) >= 1) as.numeric(args[[1]]) else 200
rounds <- if (length(args) >= 2) as.integer(args[[2]]) else 5L
directory <- if (length(args) >= 3) args[[3]] else tempdir()
wanted <- if (length(args) >= 4) strsplit(args[[4]], ",")[[1]] else NULL
compressions <- if (length(args) >= 5) strsplit(args[[5]], ",")[[1]] else c("none", "RLE")

tools_directory <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(tools_directory, "bench-common.R"))

shapes <- select_shapes(wanted)

# The floor's library, compiled once per run into `directory`.
floor_library <- function() {
  source_file <- file.path(tools_directory, "bench-floor.c")
  library_file <- file.path(directory, paste0("bench-floor", .Platform$dynlib.ext))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", shQuote(library_file), shQuote(source_file)),
                    stdout = FALSE)
  if (status != 0 || !file.exists(library_file)) stop("could not compile ", source_file)
  unlink(sub("\\.c$", ".o", source_file))
  library_file
}

# The floor's code for `shape`: the texts made before the clock starts, then readBin and
# the result's vectors.
floor_code <- function(shape, library_file) {
  widths <- as.integer(sub('.*"width": ([0-9]+).*', "\\1", shape$columns))
  is_text <- grepl('"type": "character"', shape$columns, fixed = TRUE)
  if (length(unique(widths[is_text])) > 1) stop("the floor takes one width for all text columns")
  rows <- sprintf("%.0f", shape_rows(shape, megabytes))
  numeric_columns <- sprintf("%dL", sum(!is_text))
  text_columns <- sprintf("%dL", sum(is_text))
  width <- sprintf("%dL", if (any(is_text)) widths[is_text][1] else 1L)
  distinct <- sprintf("%dL", as.integer(shape$distinct))
  list(
    setup = sprintf("dyn.load(%s); texts <- .Call('floor_texts', %s)", deparse(library_file),
                    paste(rows, numeric_columns, text_columns, width, distinct, sep = ", ")),
    body = sprintf(paste("raw <- readBin(path, what = 'raw', n = file.size(path))",
                         "x <- .Call('floor_frame', raw, texts, %s); bytes <- file.size(path)",
                         sep = "; "), paste(rows, numeric_columns, width, distinct, sep = ", ")))
}

# One measurement in a fresh process: elapsed, cpu, peak RSS (KB), result size (bytes)
# and bytes read.
measure_once <- function(what, path, shape = NULL) {
  if (what == "floor") {
    code <- floor_code(shape, floor_library_file)
    return(measure_fresh(path, code$body, after = c("as.numeric(object.size(x))", "bytes"),
                         setup = code$setup))
  }
  body <- switch(what,
    baseline = "x <- NULL; bytes <- 0",
    readBin = "x <- readBin(path, what = 'raw', n = file.size(path)); bytes <- file.size(path)",
    whole = whole_read(TRUE),
    eager = whole_read(FALSE),
    whole_nchar = paste(whole_read(TRUE), touch_texts, sep = "; "),
    eager_nchar = paste(whole_read(FALSE), touch_texts, sep = "; "),
    chunk = paste(
      "r <- vorliq::sas7bdat_open(path); n <- 0",
      "while (!is.null(d <- vorliq::sas7bdat_next(r, 65536L))) n <- n + nrow(d)",
      "x <- NULL; bytes <- vorliq::sas7bdat_info(r)$bytes_read; vorliq::sas7bdat_close(r)", sep = "; "))
  # The size of a lazy result is not asked for: object.size makes every string.
  size <- if (what %in% c("whole", "whole_nchar")) "0" else "as.numeric(object.size(x))"
  measure_fresh(path, body, after = c(size, "bytes"))
}

# The code of a whole read, with lazy text columns or not.
whole_read <- function(altrep) {
  paste(
    "r <- vorliq::sas7bdat_open(path)",
    sprintf("x <- .Call(get('_vorliq_native_read_all', asNamespace('vorliq')), r$handle, 65536L, TRUE, NULL, %s)", altrep),
    "bytes <- vorliq::sas7bdat_info(r)$bytes_read; vorliq::sas7bdat_close(r)", sep = "; ")
}
touch_texts <- "for (v in x) if (is.character(v)) n <- sum(nchar(v))"

measure <- function(what, path, shape = NULL) {
  runs <- vapply(seq_len(rounds), function(i) measure_once(what, path, shape), numeric(5))
  apply(runs, 1, stats::median)
}

if (!file.exists("/proc/self/status")) stop("peak memory is read from /proc/self/status (Linux only)")
cat(sprintf("files of about %g MB, median of %d fresh processes per figure\n", megabytes, rounds))
cat("elapsed times depend on the machine's load; CPU, peak memory and bytes read do not\n\n")

floor_library_file <- floor_library()
rows <- list()
for (name in names(shapes)) {
  for (compression in compressions) {
    path <- build_shape_file(name, shapes[[name]], compression, megabytes, directory)
    base <- measure("baseline", path)
    rb <- measure("readBin", path)
    whole <- measure("whole", path)
    eager <- measure("eager", path)
    whole_nchar <- measure("whole_nchar", path)
    eager_nchar <- measure("eager_nchar", path)
    chunk <- measure("chunk", path)
    floor <- measure("floor", path, shapes[[name]])
    size <- file.size(path)
    rows[[length(rows) + 1]] <- data.frame(
      shape = name, compression = compression, file_mb = round(size / 2^20, 1),
      whole_s = whole[1], eager_s = eager[1], chunk_s = chunk[1], readbin_s = rb[1], floor_s = floor[1],
      whole_x = whole[1] / rb[1], eager_x = eager[1] / rb[1], chunk_x = chunk[1] / rb[1],
      whole_floor_x = whole[1] / floor[1],
      whole_nchar_s = whole_nchar[1], eager_nchar_s = eager_nchar[1],
      whole_cpu_s = whole[2], chunk_cpu_s = chunk[2], readbin_cpu_s = rb[2],
      whole_cpu = whole[2] / whole[1], chunk_cpu = chunk[2] / chunk[1],
      rss_x = (whole[3] - base[3]) * 1024 / eager[4],
      whole_rss_mb = (whole[3] - base[3]) / 1024, eager_rss_mb = (eager[3] - base[3]) / 1024,
      lazy_rss_x = (whole[3] - base[3]) / (eager[3] - base[3]),
      chunk_rss_mb = (chunk[3] - base[3]) / 1024,
      read_x = whole[5] / size, chunk_read_x = chunk[5] / size)
    print(rows[[length(rows)]], row.names = FALSE, digits = 3)
    flush.console()
  }
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
