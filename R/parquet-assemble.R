# One Parquet file assembled from parts: nanoparquet writes each batch as a small
# Parquet file of one row group (a "part"); its pages are copied as they are behind the
# row groups before it, and the footer of the whole file is the first part's footer with
# the row groups of every part, their file offsets moved by where their bytes now start.
#
# nanoparquet's append_parquet() would do this in place, but it first reads the target's
# metadata through a reader that allocates result vectors for every row of the file, so
# its memory grows with the output. Here memory is one part plus a few hundred bytes of
# footer per row group, whatever the file size.
#
# The footers (Thrift structures in the compact protocol) are read and re-encoded by the
# native library (native_parquet_part, native_parquet_footer): they hold a few records
# per column, and walking them byte by byte in R took about a second per part of a
# 500-column file.

# A writer for `path`: the file is created at once and holds its leading magic bytes.
parquet_parts_open <- function(path) {
  writer <- new.env(parent = emptyenv())
  writer$path <- path
  writer$con <- file(path, open = "wb")
  writeBin(parquet_magic, writer$con)
  writer$offset <- length(parquet_magic)
  writer$footer <- NULL       # the first part's footer bytes
  writer$schema <- NULL       # and its encoded schema
  writer$row_groups <- list() # re-encoded row groups, one raw vector per part
  writer$row_group_count <- 0
  writer$num_rows <- 0
  writer
}

# Appends the row groups of the Parquet file `part` (written with the same schema).
parquet_parts_add <- function(writer, part) {
  bytes <- readBin(part, what = "raw", n = file.size(part))
  n <- length(bytes)
  if (n < 12L || !identical(bytes[1:4], parquet_magic) ||
      !identical(bytes[(n - 3L):n], parquet_magic)) {
    stop("the Parquet writer produced a file without Parquet's magic bytes")
  }
  footer_length <- sum(as.integer(bytes[(n - 7L):(n - 4L)]) * 256^(0:3))
  footer_start <- n - 8L - footer_length
  if (footer_start < 4L) stop("the Parquet writer produced a footer longer than its file")
  footer <- bytes[(footer_start + 1L):(n - 8L)]
  # The part's pages start right after its magic bytes and now start at writer$offset.
  found <- .Call(`_vorliq_native_parquet_part`, footer, writer$offset - 4, writer$row_group_count)
  if (is.null(writer$footer)) {
    writer$footer <- footer
    writer$schema <- found$schema
  } else if (!identical(found$schema, writer$schema)) {
    stop("the Parquet writer wrote a part with a different schema")
  }
  writer$row_groups[[length(writer$row_groups) + 1L]] <- found$row_groups
  writer$row_group_count <- writer$row_group_count + found$row_group_count
  writer$num_rows <- writer$num_rows + found$num_rows
  if (footer_start > 4L) {
    writeBin(bytes[5:footer_start], writer$con)
    writer$offset <- writer$offset + (footer_start - 4)
  }
  invisible(writer)
}

# Writes the footer of all parts and closes the file.
parquet_parts_finish <- function(writer) {
  if (is.null(writer$footer)) stop("a Parquet file needs at least one part")
  encoded <- .Call(`_vorliq_native_parquet_footer`, writer$footer, writer$num_rows,
                   writer$row_group_count, unlist(writer$row_groups, use.names = FALSE))
  writeBin(encoded, writer$con)
  writeBin(length(encoded), writer$con, size = 4L, endian = "little")
  writeBin(parquet_magic, writer$con)
  parquet_parts_close(writer)
}

# Closes the file if still open (also after an error).
parquet_parts_close <- function(writer) {
  if (!is.null(writer$con)) {
    close(writer$con)
    writer$con <- NULL
  }
  invisible(writer)
}

parquet_magic <- charToRaw("PAR1")
