# Helpers of the Arrow and Parquet tests: committed synthetic files, reading a file
# batch by batch through nanoarrow, and checks of the exported buffers.

fixture_path <- function(name) {
  path <- test_path("fixtures", paste0(name, ".sas7bdat"))
  skip_if_not(file.exists(path), paste("fixture", name, "is missing"))
  normalizePath(path)
}

sample_path <- function() system.file("extdata", "sample.sas7bdat", package = "vorliq")

skip_without_arrow <- function() {
  skip_if_not_installed("nanoarrow")
}

# Checks the buffers of a column array beyond nanoarrow's own validation: offsets start
# at 0, never decrease and end at the text's size; null_count equals the unset bits of
# the validity bitmap; no validity buffer without nulls.
expect_column_buffers <- function(array, what) {
  expect(length(problems <- column_buffer_problems(array)) == 0,
         paste0(what, ": ", paste(problems, collapse = "; ")))
}

column_buffer_problems <- function(array) {
  problems <- character()
  n <- array$length
  validity <- array$buffers[[1]]
  if (array$null_count == 0) {
    if (validity$size_bytes != 0) problems <- c(problems, "a validity buffer without nulls")
  } else {
    bits <- nanoarrow::convert_buffer(validity)[seq_len(n)]
    if (sum(!bits) != array$null_count) problems <- c(problems, "null_count differs from the bitmap")
  }
  if (length(array$buffers) == 3) {
    offsets <- nanoarrow::convert_buffer(array$buffers[[2]])
    if (length(offsets) != n + 1 || offsets[1] != 0L || any(diff(offsets) < 0) ||
        offsets[n + 1] != array$buffers[[3]]$size_bytes) {
      problems <- c(problems, "offsets do not run from 0 up to the text size")
    }
  }
  problems
}

# Every batch of a reader as a list of nanoarrow arrays (all buffers checked, one
# expectation for the lot).
arrow_batches <- function(path, n, dates = TRUE, missing_tags = FALSE, ...) {
  reader <- sas7bdat_open(path, ...)
  on.exit(sas7bdat_close(reader))
  batches <- list()
  problems <- character()
  while (!is.null(batch <- sas7bdat_arrow_next(reader, n, dates, missing_tags))) {
    for (child in names(batch$children)) {
      found <- column_buffer_problems(batch$children[[child]])
      if (length(found)) problems <- c(problems, paste(child, found))
    }
    batches[[length(batches) + 1L]] <- batch
  }
  expect(length(problems) == 0, paste(basename(path), paste(unique(problems), collapse = "; ")))
  batches
}

# The batches converted to one data frame.
batches_frame <- function(batches) {
  frames <- lapply(batches, function(b) as.data.frame(nanoarrow::convert_array(b)))
  do.call(rbind, frames)
}

# A column of read_sas7bdat as the plain values an Arrow consumer gets back: no SAS
# attributes, times as plain seconds.
plain_column <- function(x) {
  attr(x, "label") <- NULL
  attr(x, "format.sas") <- NULL
  if (inherits(x, "difftime")) x <- as.double(unclass(x))
  attr(x, "units") <- NULL
  x
}

# The tag letter of every value of a numeric column read with read_sas7bdat, NA where
# there is none.
tag_letters <- function(x) {
  bytes <- double_bytes(x)
  tag <- bytes[, 5]
  out <- rep(NA_character_, length(x))
  tagged <- is.na(x) & vapply(tag, function(t) t %in% c(utf8ToInt("_"), 97:122), logical(1))
  out[tagged] <- vapply(tag[tagged], intToUtf8, character(1))
  out
}

# Compares a data frame from Arrow (or Parquet) with read_sas7bdat of the same file.
# `tzone`: the time zone datetimes come back with (Parquet holds SAS clock values
# without a zone, which nanoparquet reads as POSIXct without one).
expect_same_values <- function(got, want, what, tzone = "UTC") {
  expect_identical(names(got)[seq_along(want)], names(want), info = what)
  expect_identical(nrow(got), nrow(want), info = what)
  for (name in names(want)) {
    w <- plain_column(want[[name]])
    g <- got[[name]]
    where <- paste(what, name)
    if (inherits(w, "POSIXct")) {
      expect_s3_class(g, "POSIXct")
      expect_identical(attr(g, "tzone"), tzone, info = where)
      # microseconds are rounded to the nearest one
      expect_identical(is.na(g), is.na(w), info = where)
      ok <- is.na(w) | abs(as.double(g) - as.double(w)) <= 6e-7
      expect_true(all(ok), info = where)
    } else if (inherits(w, "Date")) {
      expect_s3_class(g, "Date")
      expect_identical(as.double(g), as.double(w), info = where)
    } else if (is.character(w)) {
      expect_identical(enc2utf8(as.vector(g)), enc2utf8(as.vector(w)), info = where)
    } else {
      expect_identical(is.na(g), is.na(w), info = where)
      expect_identical(as.double(g)[!is.na(g)], as.double(w)[!is.na(w)], info = where)
    }
  }
}

# The encoding a corpus file must be read with (NULL for its own).
encoding_for <- function(manifest, file) {
  enc <- manifest$encoding_override[manifest$file == file]
  if (!length(enc) || enc %in% c("-", "")) NULL else enc
}

# A new empty directory in the session's temporary directory (removed with it).
fresh_dir <- function() {
  dir <- tempfile("vorliq-out-")
  dir.create(dir)
  normalizePath(dir)
}
