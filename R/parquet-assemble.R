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
# Footers are Thrift structures in the compact protocol. They are walked field by field
# and copied byte for byte, except for the row groups' file offsets and ordinals, the
# file's row count and its row group list, which are re-encoded.

# A writer for `path`: the file is created at once and holds its leading magic bytes.
parquet_parts_open <- function(path) {
  writer <- new.env(parent = emptyenv())
  writer$path <- path
  writer$con <- file(path, open = "wb")
  writeBin(parquet_magic, writer$con)
  writer$offset <- length(parquet_magic)
  writer$footer <- NULL       # the first part's footer bytes
  writer$fields <- NULL       # and its top-level fields
  writer$row_groups <- list() # re-encoded row groups, one raw vector each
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
  fields <- thrift_struct_fields(footer, 1L)$fields
  if (is.null(writer$footer)) {
    writer$footer <- footer
    writer$fields <- fields
  } else if (!identical(field_value(footer, fields, 2L),
                        field_value(writer$footer, writer$fields, 2L))) {
    stop("the Parquet writer wrote a part with a different schema")
  }

  # The part's pages start right after its magic bytes and now start at writer$offset.
  shift <- writer$offset - 4
  groups <- field_of(fields, 4L)
  for (span in thrift_list_elements(footer, groups$start)) {
    ordinal <- length(writer$row_groups)
    writer$row_groups[[ordinal + 1L]] <- shift_row_group(footer, span, shift, ordinal)
  }
  writer$num_rows <- writer$num_rows +
    unzigzag(thrift_read_varint(footer, field_of(fields, 3L)$start)$value)
  if (footer_start > 4L) {
    writeBin(bytes[5:footer_start], writer$con)
    writer$offset <- writer$offset + (footer_start - 4)
  }
  invisible(writer)
}

# Writes the footer of all parts and closes the file.
parquet_parts_finish <- function(writer) {
  if (is.null(writer$footer)) stop("a Parquet file needs at least one part")
  footer <- writer$footer
  out <- list()
  for (field in writer$fields) {
    value <- switch(as.character(field$id),
      "3" = thrift_varint(zigzag(writer$num_rows)),
      "4" = c(thrift_list_header(length(writer$row_groups), thrift_type$struct),
              unlist(writer$row_groups, use.names = FALSE)),
      footer[seq.int(field$start, length.out = field$end - field$start)])
    out[[length(out) + 1L]] <- footer[seq.int(field$header, length.out = field$start - field$header)]
    out[[length(out) + 1L]] <- value
  }
  encoded <- c(unlist(out, use.names = FALSE), as.raw(0L))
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

# Offsets into the file held by a row group (field 5), a column chunk (2: the chunk,
# 4: its offset index, 6: its column index) and a chunk's metadata (9: data pages,
# 10: index page, 11: dictionary page, 14: bloom filter).
row_group_offsets <- 5L
column_chunk_offsets <- c(2L, 4L, 6L)
column_metadata_offsets <- c(9L, 10L, 11L, 14L)

shift_row_group <- function(bytes, span, shift, ordinal) {
  rewrite_struct(bytes, span[1], function(field) {
    if (field$id == 1L && field$type == thrift_type$list) {
      chunks <- lapply(thrift_list_elements(bytes, field$start), shift_column_chunk,
                       bytes = bytes, shift = shift)
      c(raw_span(bytes, field$start, thrift_list_first(bytes, field$start)),
        unlist(chunks, use.names = FALSE))
    } else if (field$id %in% row_group_offsets) {
      shifted_varint(bytes, field, shift)
    } else if (field$id == 7L) {
      thrift_varint(zigzag(ordinal))
    }
  })
}

shift_column_chunk <- function(span, bytes, shift) {
  rewrite_struct(bytes, span[1], function(field) {
    if (field$id == 3L && field$type == thrift_type$struct) {
      rewrite_struct(bytes, field$start, function(meta) {
        if (meta$id %in% column_metadata_offsets) shifted_varint(bytes, meta, shift)
      })
    } else if (field$id %in% column_chunk_offsets) {
      shifted_varint(bytes, field, shift)
    }
  })
}

shifted_varint <- function(bytes, field, shift) {
  if (field$type != thrift_type$i64) stop("a Parquet offset that is not a 64-bit integer")
  thrift_varint(zigzag(unzigzag(thrift_read_varint(bytes, field$start)$value) + shift))
}

# The struct at `pos` with each field's value replaced by `value_of(field)` where that
# returns raw bytes, else copied; ends with the stop byte.
rewrite_struct <- function(bytes, pos, value_of) {
  parsed <- thrift_struct_fields(bytes, pos)
  out <- lapply(parsed$fields, function(field) {
    value <- value_of(field)
    if (is.null(value)) value <- raw_span(bytes, field$start, field$end)
    c(raw_span(bytes, field$header, field$start), value)
  })
  c(unlist(out, use.names = FALSE), as.raw(0L))
}

raw_span <- function(bytes, from, to) bytes[seq.int(from, length.out = to - from)]

field_of <- function(fields, id) {
  for (field in fields) if (field$id == id) return(field)
  stop(sprintf("a Parquet footer without its field %d", id))
}

field_value <- function(bytes, fields, id) {
  field <- field_of(fields, id)
  raw_span(bytes, field$start, field$end)
}

# ---- Thrift compact protocol --------------------------------------------------------

thrift_type <- list(stop = 0L, true = 1L, false = 2L, byte = 3L, i16 = 4L, i32 = 5L,
                    i64 = 6L, double = 7L, binary = 8L, list = 9L, set = 10L, map = 11L,
                    struct = 12L)

# The fields of the struct starting at `pos` (1-based): for each its id, type, where its
# header starts and where its value starts and ends (exclusive); and the position after
# the struct's stop byte.
thrift_struct_fields <- function(bytes, pos) {
  fields <- list()
  id <- 0L
  repeat {
    if (pos > length(bytes)) stop("a Parquet footer ends inside a structure")
    header <- pos
    b <- as.integer(bytes[pos])
    pos <- pos + 1L
    if (b == 0L) break
    type <- bitwAnd(b, 15L)
    delta <- bitwShiftR(b, 4L)
    if (delta == 0L) {
      v <- thrift_read_varint(bytes, pos)
      id <- as.integer(unzigzag(v$value))
      pos <- v$next_pos
    } else {
      id <- id + delta
    }
    end <- thrift_skip(bytes, pos, type, in_field = TRUE)
    fields[[length(fields) + 1L]] <- list(id = id, type = type, header = header,
                                          start = pos, end = end)
    pos <- end
  }
  list(fields = fields, end = pos)
}

# The position after the value of `type` starting at `pos`. A boolean field holds its
# value in its type; a boolean in a list takes one byte.
thrift_skip <- function(bytes, pos, type, in_field = FALSE) {
  switch(as.character(type),
    "1" = , "2" = if (in_field) pos else pos + 1L,
    "3" = pos + 1L,
    "4" = , "5" = , "6" = thrift_read_varint(bytes, pos)$next_pos,
    "7" = pos + 8L,
    "8" = {
      v <- thrift_read_varint(bytes, pos)
      v$next_pos + as.integer(v$value)
    },
    "9" = , "10" = {
      h <- thrift_list_info(bytes, pos)
      pos <- h$first
      for (i in seq_len(h$size)) pos <- thrift_skip(bytes, pos, h$type)
      pos
    },
    "11" = {
      v <- thrift_read_varint(bytes, pos)
      pos <- v$next_pos
      if (v$value > 0) {
        kinds <- as.integer(bytes[pos])
        pos <- pos + 1L
        for (i in seq_len(v$value)) {
          pos <- thrift_skip(bytes, pos, bitwShiftR(kinds, 4L))
          pos <- thrift_skip(bytes, pos, bitwAnd(kinds, 15L))
        }
      }
      pos
    },
    "12" = thrift_struct_fields(bytes, pos)$end,
    stop(sprintf("a Parquet footer with an unknown value type %d", type)))
}

thrift_list_info <- function(bytes, pos) {
  b <- as.integer(bytes[pos])
  size <- bitwShiftR(b, 4L)
  first <- pos + 1L
  if (size == 15L) {
    v <- thrift_read_varint(bytes, first)
    size <- v$value
    first <- v$next_pos
  }
  list(size = size, type = bitwAnd(b, 15L), first = first)
}

thrift_list_first <- function(bytes, pos) thrift_list_info(bytes, pos)$first

# Start and end of each element of the list at `pos`.
thrift_list_elements <- function(bytes, pos) {
  h <- thrift_list_info(bytes, pos)
  spans <- vector("list", h$size)
  pos <- h$first
  for (i in seq_len(h$size)) {
    end <- thrift_skip(bytes, pos, h$type)
    spans[[i]] <- c(pos, end)
    pos <- end
  }
  spans
}

thrift_list_header <- function(size, type) {
  if (size < 15) as.raw(size * 16 + type) else c(as.raw(240 + type), thrift_varint(size))
}

# An unsigned varint as a double (exact below 2^53, which any file offset is).
thrift_read_varint <- function(bytes, pos) {
  value <- 0
  scale <- 1
  repeat {
    if (pos > length(bytes)) stop("a Parquet footer ends inside a number")
    b <- as.integer(bytes[pos])
    pos <- pos + 1L
    value <- value + bitwAnd(b, 127L) * scale
    if (b < 128L) break
    scale <- scale * 128
  }
  list(value = value, next_pos = pos)
}

thrift_varint <- function(value) {
  out <- raw()
  repeat {
    low <- value %% 128
    value <- (value - low) / 128
    if (value == 0) return(c(out, as.raw(low)))
    out <- c(out, as.raw(low + 128))
  }
}

zigzag <- function(n) if (n >= 0) 2 * n else -2 * n - 1
unzigzag <- function(z) if (z %% 2 == 0) z / 2 else -(z + 1) / 2
