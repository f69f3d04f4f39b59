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
  # The footer as byte values (integers), which the parser reads fastest.
  footer <- as.integer(bytes[(footer_start + 1L):(n - 8L)])
  fields <- thrift_struct_fields(footer, 1L)
  if (is.null(writer$footer)) {
    writer$footer <- footer
    writer$fields <- fields
  } else if (!identical(field_value(footer, fields, 2L),
                        field_value(writer$footer, writer$fields, 2L))) {
    stop("the Parquet writer wrote a part with a different schema")
  }

  # The part's pages start right after its magic bytes and now start at writer$offset.
  shift <- writer$offset - 4
  groups <- thrift_list_elements(footer, field_start(fields, 4L))
  for (k in seq_along(groups$start)) {
    ordinal <- length(writer$row_groups)
    writer$row_groups[[ordinal + 1L]] <- shift_row_group(footer, groups$start[k], shift, ordinal)
  }
  writer$num_rows <- writer$num_rows +
    unzigzag(thrift_read_varint(footer, field_start(fields, 3L))$value)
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
  fields <- writer$fields
  out <- vector("list", 2L * length(fields$id))
  for (k in seq_along(fields$id)) {
    value <- switch(as.character(fields$id[k]),
      "3" = thrift_varint(zigzag(writer$num_rows)),
      "4" = c(thrift_list_header(length(writer$row_groups), thrift_type$struct),
              unlist(writer$row_groups, use.names = FALSE)),
      raw_span(footer, fields$start[k], fields$end[k]))
    out[[2L * k - 1L]] <- raw_span(footer, fields$header[k], fields$start[k])
    out[[2L * k]] <- value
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

shift_row_group <- function(b, pos, shift, ordinal) {
  rewrite_struct(b, pos, function(id, type, start, end) {
    if (id == 1L && type == thrift_type$list) {
      chunks <- thrift_list_elements(b, start)
      c(raw_span(b, start, chunks$first),
        unlist(lapply(chunks$start, shift_column_chunk, b = b, shift = shift),
               use.names = FALSE))
    } else if (id %in% row_group_offsets) {
      shifted_varint(b, type, start, shift)
    } else if (id == 7L) {
      thrift_varint(zigzag(ordinal))
    }
  })
}

shift_column_chunk <- function(pos, b, shift) {
  rewrite_struct(b, pos, function(id, type, start, end) {
    if (id == 3L && type == thrift_type$struct) {
      rewrite_struct(b, start, function(id, type, start, end) {
        if (id %in% column_metadata_offsets) shifted_varint(b, type, start, shift)
      })
    } else if (id %in% column_chunk_offsets) {
      shifted_varint(b, type, start, shift)
    }
  })
}

shifted_varint <- function(b, type, start, shift) {
  if (type != thrift_type$i64) stop("a Parquet offset that is not a 64-bit integer")
  thrift_varint(zigzag(unzigzag(thrift_read_varint(b, start)$value) + shift))
}

# The struct at `pos` with each field's value replaced by `value_of(id, type, start,
# end)` where that returns raw bytes, else copied; ends with the stop byte.
rewrite_struct <- function(b, pos, value_of) {
  fields <- thrift_struct_fields(b, pos)
  out <- vector("list", 2L * length(fields$id))
  for (k in seq_along(fields$id)) {
    value <- value_of(fields$id[k], fields$type[k], fields$start[k], fields$end[k])
    out[[2L * k - 1L]] <- raw_span(b, fields$header[k], fields$start[k])
    out[[2L * k]] <- if (is.null(value)) raw_span(b, fields$start[k], fields$end[k]) else value
  }
  c(unlist(out, use.names = FALSE), as.raw(0L))
}

# Bytes `from` up to (not including) `to` of byte values `b`, as raw.
raw_span <- function(b, from, to) as.raw(b[seq.int(from, length.out = to - from)])

field_index <- function(fields, id) {
  k <- match(id, fields$id)
  if (is.na(k)) stop(sprintf("a Parquet footer without its field %d", id))
  k
}

field_start <- function(fields, id) fields$start[field_index(fields, id)]

field_value <- function(b, fields, id) {
  k <- field_index(fields, id)
  b[seq.int(fields$start[k], length.out = fields$end[k] - fields$start[k])]
}

# ---- Thrift compact protocol --------------------------------------------------------
# `b` holds the bytes as integers 0-255; positions are 1-based.

thrift_type <- list(stop = 0L, true = 1L, false = 2L, byte = 3L, i16 = 4L, i32 = 5L,
                    i64 = 6L, double = 7L, binary = 8L, list = 9L, set = 10L, map = 11L,
                    struct = 12L)

# The fields of the struct at `pos`, as vectors: id, type, where each header starts and
# where each value starts and ends (exclusive); and `next_pos`, after the stop byte.
thrift_struct_fields <- function(b, pos) {
  size <- 16L
  id <- type <- header <- start <- end <- integer(size)
  n <- 0L
  last <- 0L
  repeat {
    h <- b[pos]
    if (is.na(h)) stop("a Parquet footer ends inside a structure")
    if (h == 0L) break
    n <- n + 1L
    if (n > size) {
      size <- 2L * size
      length(id) <- length(type) <- length(header) <- length(start) <- length(end) <- size
    }
    header[n] <- pos
    pos <- pos + 1L
    t <- h %% 16L
    if (h < 16L) {
      v <- thrift_read_varint(b, pos)
      last <- as.integer(unzigzag(v$value))
      pos <- v$next_pos
    } else {
      last <- last + h %/% 16L
    }
    id[n] <- last
    type[n] <- t
    start[n] <- pos
    pos <- thrift_skip(b, pos, t, TRUE)
    end[n] <- pos
  }
  keep <- seq_len(n)
  list(id = id[keep], type = type[keep], header = header[keep], start = start[keep],
       end = end[keep], next_pos = pos + 1L)
}

# The position after the value of type `t` at `pos`. A boolean field holds its value in
# its type; a boolean in a list takes one byte.
thrift_skip <- function(b, pos, t, in_field = FALSE) {
  if (t == 12L) {
    repeat {
      h <- b[pos]
      if (is.na(h)) stop("a Parquet footer ends inside a structure")
      pos <- pos + 1L
      if (h == 0L) return(pos)
      if (h < 16L) pos <- thrift_skip(b, pos, 4L)
      pos <- thrift_skip(b, pos, h %% 16L, TRUE)
    }
  }
  if (t >= 4L && t <= 6L) {
    repeat {
      v <- b[pos]
      if (is.na(v)) stop("a Parquet footer ends inside a number")
      pos <- pos + 1L
      if (v < 128L) return(pos)
    }
  }
  if (t == 8L) {
    if (!is.na(b[pos]) && b[pos] < 128L) return(pos + 1L + b[pos])
    v <- thrift_read_varint(b, pos)
    return(v$next_pos + v$value)
  }
  if (t == 9L || t == 10L) {
    h <- thrift_list_info(b, pos)
    pos <- h$first
    for (i in seq_len(h$size)) pos <- thrift_skip(b, pos, h$type)
    return(pos)
  }
  if (t == 1L || t == 2L) return(if (in_field) pos else pos + 1L)
  if (t == 3L) return(pos + 1L)
  if (t == 7L) return(pos + 8L)
  if (t == 11L) {
    v <- thrift_read_varint(b, pos)
    pos <- v$next_pos
    if (v$value > 0) {
      kinds <- b[pos]
      pos <- pos + 1L
      for (i in seq_len(v$value)) {
        pos <- thrift_skip(b, pos, kinds %/% 16L)
        pos <- thrift_skip(b, pos, kinds %% 16L)
      }
    }
    return(pos)
  }
  stop(sprintf("a Parquet footer with an unknown value type %d", t))
}

thrift_list_info <- function(b, pos) {
  h <- b[pos]
  if (is.na(h)) stop("a Parquet footer ends inside a list")
  size <- h %/% 16L
  first <- pos + 1L
  if (size == 15L) {
    v <- thrift_read_varint(b, first)
    size <- v$value
    first <- v$next_pos
  }
  list(size = size, type = h %% 16L, first = first)
}

# Where each element of the list at `pos` starts, and where the first one starts.
thrift_list_elements <- function(b, pos) {
  h <- thrift_list_info(b, pos)
  starts <- integer(h$size)
  pos <- h$first
  for (i in seq_len(h$size)) {
    starts[i] <- pos
    pos <- thrift_skip(b, pos, h$type)
  }
  list(start = starts, first = h$first)
}

thrift_list_header <- function(size, type) {
  if (size < 15) as.raw(size * 16 + type) else c(as.raw(240 + type), thrift_varint(size))
}

# An unsigned varint as a double (exact below 2^53, which any file offset is).
thrift_read_varint <- function(b, pos) {
  value <- 0
  scale <- 1
  repeat {
    v <- b[pos]
    if (is.na(v)) stop("a Parquet footer ends inside a number")
    pos <- pos + 1L
    value <- value + (v %% 128L) * scale
    if (v < 128L) break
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
