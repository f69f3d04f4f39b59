# Helpers of the Parquet read-back tests: what a converted file must hold (from
# read_sas7bdat and the Arrow export of the same SAS file), what nanoparquet and DuckDB
# read from it, and the statistics of its column chunks and pages.
#
# Values are compared in one plain form per kind: numbers as doubles (bit for bit),
# texts as UTF-8 strings, dates as days since 1970-01-01, timestamps as the decimal
# text of their microseconds since 1970-01-01 (exact, unlike a double of seconds);
# NA is a null.

skip_without_parquet_readers <- function() {
  skip_if_not_installed("nanoarrow")
  skip_if_not_installed("nanoparquet")
  skip_if_not_installed("jsonlite")
}

# --- what the file must hold -------------------------------------------------------------

# The columns of the conversion of `path`: name, kind ("number", "text", "date",
# "timestamp"; tag columns are "text") and values, taken from read_sas7bdat except the
# timestamps, which come from the Arrow export (its microseconds are the reference).
# Also the export's schema (field metadata included) as `schema`.
expected_parquet <- function(path, dates = TRUE, missing_tags = FALSE, encoding = NULL,
                             columns = NULL) {
  reader <- sas7bdat_open(path, encoding = encoding, columns = columns)
  on.exit(sas7bdat_close(reader))
  schema <- sas7bdat_arrow_schema(reader, dates = dates, missing_tags = missing_tags)
  micros <- export_micros(reader, dates)
  frame <- read_sas7bdat(path, dates = dates, encoding = encoding, columns = columns)
  fields <- schema$children
  kinds <- vapply(fields, function(f) {
    if (startsWith(f$format, "ts")) "timestamp" else
      switch(f$format, g = "number", u = "text", tdD = "date", f$format)
  }, character(1))
  values <- lapply(names(fields), function(name) {
    tagged <- fields[[name]]$metadata[["sas.missing_for"]]
    if (!is.null(tagged)) return(tag_letters(frame[[tagged]]))
    x <- frame[[name]]
    switch(kinds[[name]],
           timestamp = micros[[name]],
           date = as.double(unclass(x)),
           text = enc2utf8(as.vector(x)),
           as.double(plain_column(x)))
  })
  names(values) <- names(fields)
  list(names = names(fields), kinds = kinds, values = values, rows = nrow(frame),
       schema = schema)
}

# Microseconds of every timestamp column of the export, as decimal text (NA for null),
# read from the int64 buffers themselves: a conversion to doubles of seconds would round.
export_micros <- function(reader, dates) {
  out <- list()
  while (!is.null(batch <- sas7bdat_arrow_next(reader, 65536L, dates = dates))) {
    for (name in names(batch$children)) {
      child <- batch$children[[name]]
      if (!startsWith(nanoarrow::infer_nanoarrow_schema(child)$format, "ts")) next
      n <- child$length
      us <- as.double(nanoarrow::convert_buffer(child$buffers[[2]]))[child$offset + seq_len(n)]
      text <- sprintf("%.0f", us)
      if (child$null_count > 0) {
        valid <- nanoarrow::convert_buffer(child$buffers[[1]])[child$offset + seq_len(n)]
        text[!valid] <- NA_character_
      }
      out[[name]] <- c(out[[name]], text)
    }
  }
  out
}

# The "sas" document the file must carry, built from the export's schema metadata.
expected_sas_document <- function(schema, dates) {
  table <- schema$metadata
  fields <- schema$children
  is_tag <- vapply(fields, function(f) !is.null(f$metadata[["sas.missing_for"]]), logical(1))
  columns <- lapply(unname(fields[!is_tag]), function(f) {
    m <- f$metadata
    list(name = f$name, label = m[["sas.label"]], format = m[["sas.format"]],
         type = m[["sas.type"]], units = m[["sas.units"]], missing_tags = m[["sas.missing_tags"]])
  })
  tags <- lapply(fields[is_tag], function(f) f$metadata[["sas.missing_for"]])
  names(tags) <- vapply(fields[is_tag], function(f) f$name, character(1))
  list(table_name = table[["sas.table_name"]], label = table[["sas.label"]],
       encoding = table[["sas.encoding"]], dates = dates, columns = columns,
       missing_tags = if (length(tags)) tags else structure(list(), names = character()))
}

# --- what the readers see ---------------------------------------------------------------

# Every column of `file` read with nanoparquet, in the plain form of its expected kind.
nanoparquet_values <- function(file, kinds) {
  frame <- as.data.frame(nanoparquet::read_parquet(file))
  out <- lapply(names(frame), function(name) {
    x <- frame[[name]]
    switch(kinds[[name]] %||% "other",
           # seconds as a double hold the microseconds only to rounding: round back
           timestamp = ifelse(is.na(x), NA_character_, sprintf("%.0f", round(as.double(x) * 1e6))),
           date = as.double(unclass(x)),
           text = enc2utf8(as.vector(x)),
           number = as.double(x),
           x)
  })
  names(out) <- names(frame)
  out
}

# Every column DuckDB read, in the plain form of its expected kind.
duckdb_values <- function(duck, kinds) {
  out <- lapply(names(duck$values), function(name) {
    x <- duck$values[[name]]
    switch(kinds[[name]] %||% "other",
           date = ifelse(is.na(x), NA_real_, as.double(as.Date(x))),
           number = as.double(x),
           as.character(x))
  })
  names(out) <- names(duck$values)
  out
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Compares columns read back with the expected ones, bit for bit for numbers (so -0
# is not 0); one expectation naming every column that differs and its first rows.
expect_parquet_values <- function(got, want, what) {
  expect_identical(names(got), want$names, info = what)
  problems <- character()
  for (name in intersect(want$names, names(got))) {
    g <- got[[name]]
    w <- want$values[[name]]
    if (length(g) != length(w)) {
      problems <- c(problems, sprintf("%s: %d values, not %d", name, length(g), length(w)))
      next
    }
    if (want$kinds[[name]] %in% c("number", "date")) {
      same <- is.na(g) == is.na(w)
      both <- !is.na(g) & !is.na(w)
      same[both] <- rowSums(double_bytes(g[both]) != double_bytes(w[both])) == 0
      shown <- function(x) sprintf("%.17g", x)
    } else {
      g <- enc2utf8(as.character(g))
      same <- (is.na(g) & is.na(w)) | (!is.na(g) & !is.na(w) & g == w)
      same[is.na(same)] <- FALSE
      shown <- function(x) ifelse(is.na(x), "NA", paste0('"', substr(x, 1, 40), '"'))
    }
    if (!all(same)) {
      rows <- head(which(!same), 3)
      problems <- c(problems, sprintf("%s: %d rows differ, e.g. row %s: %s, not %s", name, sum(!same),
                                      paste(rows, collapse = "/"), paste(shown(g[rows]), collapse = "/"),
                                      paste(shown(w[rows]), collapse = "/")))
    }
  }
  expect(!length(problems), paste0(what, ": values differ: ", paste(problems, collapse = "; ")))
}

# The DuckDB type each kind must read as.
duckdb_type_of <- c(number = "DOUBLE", text = "VARCHAR", date = "DATE", timestamp = "TIMESTAMP")

# --- statistics -----------------------------------------------------------------------

# A Parquet statistic in its plain form: `raw` is the PLAIN encoding of the value
# (NULL when the statistic is absent).
decode_statistic <- function(raw, kind, physical) {
  # an empty text is a value; only a missing field is no statistic
  if (is.null(raw) || (!length(raw) && physical != "BYTE_ARRAY")) return(NULL)
  switch(physical,
         DOUBLE = readBin(raw, "double", size = 8, endian = "little"),
         INT32 = as.double(readBin(raw, "integer", size = 4, endian = "little")),
         INT64 = {
           half <- readBin(raw, "integer", n = 2, size = 4, endian = "little")
           low <- if (half[1] < 0) half[1] + 2^32 else half[1]
           sprintf("%.0f", half[2] * 2^32 + low)
         },
         BYTE_ARRAY = { s <- rawToChar(raw); Encoding(s) <- "UTF-8"; s },
         stop("no decoder for ", physical))
}

# The smallest and largest non-null value of `x` in Parquet's order: numbers and
# timestamps by value, texts byte by byte. NULL when all are null.
value_range <- function(x, kind) {
  x <- x[!is.na(x)]
  if (!length(x)) return(NULL)
  if (kind == "timestamp") {
    us <- as.double(x)
    return(c(x[which.min(us)], x[which.max(us)]))
  }
  if (kind == "text") {
    sorted <- sort(enc2utf8(x), method = "radix")
    return(c(sorted[1], sorted[length(sorted)]))
  }
  c(min(x), max(x))
}

# Problems of one set of statistics (min, max, null count) against the values they
# describe; `exact` FALSE allows a bound that is not a value (a truncated text).
statistics_problems <- function(min, max, null_count, values, kind, exact = c(TRUE, TRUE)) {
  problems <- character()
  nulls <- sum(is.na(values))
  if (is.null(null_count) || is.na(null_count)) {
    problems <- c(problems, "no null count")
  } else if (null_count != nulls) {
    problems <- c(problems, sprintf("null count %s, not %d", format(null_count), nulls))
  }
  range <- value_range(values, kind)
  if (is.null(range)) {
    if (!is.null(min) || !is.null(max)) problems <- c(problems, "min/max for a column chunk of nulls")
    return(problems)
  }
  if (is.null(min) || is.null(max)) return(c(problems, "no min/max"))
  same <- function(stat, value, is_exact, below) {
    if (kind == "timestamp") { stat <- as.double(stat); value <- as.double(value) }
    if (isTRUE(is_exact) || is.na(is_exact)) return(identical(stat == value, TRUE))
    if (kind == "text") {
      pair <- sort(c(stat, value), method = "radix")
      return(identical(pair[if (below) 1 else 2], stat))
    }
    if (below) stat <= value else stat >= value
  }
  if (!same(min, range[1], exact[1], TRUE)) problems <- c(problems, paste("min", format(min), "for", format(range[1])))
  if (!same(max, range[2], exact[2], FALSE)) problems <- c(problems, paste("max", format(max), "for", format(range[2])))
  problems
}

# Row positions (1-based) of each row group, from the row counts.
group_row_positions <- function(counts) {
  ends <- cumsum(counts)
  lapply(seq_along(counts), function(k) seq_len(counts[k]) + ends[k] - counts[k])
}

# The statistics of every column chunk as nanoparquet reads them, checked against the
# values of its row group; one expectation for the file.
expect_chunk_statistics <- function(file, want, what) {
  meta <- nanoparquet::read_parquet_metadata(file)
  chunks <- meta$column_chunks
  groups <- group_row_positions(meta$row_groups$num_rows)
  problems <- character()
  for (k in seq_len(nrow(chunks))) {
    name <- chunks$path_in_schema[[k]][1]
    kind <- want$kinds[[name]]
    values <- want$values[[name]][groups[[chunks$row_group[k] + 1L]]]
    found <- statistics_problems(
      decode_statistic(chunks$min_value[[k]], kind, chunks$type[k]),
      decode_statistic(chunks$max_value[[k]], kind, chunks$type[k]),
      chunks$null_count[k], values, kind,
      c(chunks$is_min_value_exact[k], chunks$is_max_value_exact[k]))
    if (length(found)) problems <- c(problems, sprintf("row group %d %s: %s", chunks$row_group[k], name,
                                                       paste(found, collapse = ", ")))
  }
  expect(!length(problems), paste0(what, ": column chunk statistics: ", paste(head(problems, 10), collapse = "; ")))
}

# The same check of DuckDB's view of the column chunk statistics.
expect_duckdb_statistics <- function(duck, want, what) {
  meta <- duck$metadata
  counts <- meta$row_group_num_rows[!duplicated(meta$row_group_id)]
  groups <- group_row_positions(counts)
  problems <- character()
  for (k in seq_len(nrow(meta))) {
    name <- meta$path_in_schema[k]
    kind <- want$kinds[[name]]
    values <- want$values[[name]][groups[[meta$row_group_id[k] + 1L]]]
    stat <- function(text, number, micros) {
      if (is.na(text)) return(NULL)
      switch(kind, number = number, timestamp = micros, date = as.double(as.Date(text)), text)
    }
    found <- statistics_problems(
      stat(meta$stats_min_value[k], meta$stats_min_double[k], meta$stats_min_us[k]),
      stat(meta$stats_max_value[k], meta$stats_max_double[k], meta$stats_max_us[k]),
      meta$stats_null_count[k], values, kind, c(meta$min_is_exact[k], meta$max_is_exact[k]))
    if (length(found)) problems <- c(problems, sprintf("row group %d %s: %s", meta$row_group_id[k], name,
                                                       paste(found, collapse = ", ")))
  }
  expect(!length(problems), paste0(what, ": DuckDB column chunk statistics: ", paste(head(problems, 10), collapse = "; ")))
}

# The statistics in the header of every data page, checked against the rows of that
# page (a column without repetition has one value per row).
expect_page_statistics <- function(file, want, what) {
  pages <- nanoparquet:::read_parquet_pages(file)
  meta <- nanoparquet::read_parquet_metadata(file)
  groups <- group_row_positions(meta$row_groups$num_rows)
  chunks <- meta$column_chunks
  problems <- character()
  data_pages <- 0
  for (k in seq_len(nrow(chunks))) {
    name <- chunks$path_in_schema[[k]][1]
    kind <- want$kinds[[name]]
    rows <- groups[[chunks$row_group[k] + 1L]]
    mine <- pages[pages$row_group == chunks$row_group[k] & pages$column == chunks$column[k] &
                    pages$page_type %in% c("DATA_PAGE", "DATA_PAGE_V2"), ]
    start <- 0
    for (p in seq_len(nrow(mine))) {
      data_pages <- data_pages + 1
      n <- mine$num_values[p]
      values <- want$values[[name]][rows[start + seq_len(n)]]
      start <- start + n
      header <- read_page_header(file, mine$page_header_offset[p])
      stats <- if (mine$page_type[p] == "DATA_PAGE") header[["5"]][["5"]] else header[["8"]][["8"]]
      where <- sprintf("row group %d %s page %d", chunks$row_group[k], name, p)
      if (is.null(stats)) {
        problems <- c(problems, paste(where, "has no statistics"))
        next
      }
      found <- statistics_problems(decode_statistic(stats[["6"]], kind, chunks$type[k]),
                                   decode_statistic(stats[["5"]], kind, chunks$type[k]),
                                   stats[["3"]], values, kind,
                                   c(stats[["8"]] %||% NA, stats[["7"]] %||% NA))
      if (length(found)) problems <- c(problems, paste0(where, ": ", paste(found, collapse = ", ")))
    }
    if (start != length(rows)) problems <- c(problems, sprintf("row group %d %s: pages hold %d values for %d rows",
                                                               chunks$row_group[k], name, start, length(rows)))
  }
  expect(!length(problems), paste0(what, ": page statistics: ", paste(head(problems, 10), collapse = "; ")))
}

# --- the Thrift compact protocol, for page headers (nanoparquet does not decode their
# statistics). A struct becomes a list named by field id; binaries stay raw.
read_page_header <- function(file, offset) {
  con <- file(file, "rb")
  on.exit(close(con))
  seek(con, offset)
  bytes <- readBin(con, "raw", 65536L)
  state <- new.env()
  state$bytes <- bytes
  state$pos <- 1L
  thrift_struct(state)
}

thrift_byte <- function(s) {
  b <- as.integer(s$bytes[s$pos])
  s$pos <- s$pos + 1L
  b
}
thrift_varint <- function(s) {
  value <- 0
  shift <- 0
  repeat {
    b <- thrift_byte(s)
    value <- value + bitwAnd(b, 127L) * 2^shift
    shift <- shift + 7
    if (b < 128L) return(value)
  }
}
thrift_zigzag <- function(s) {
  v <- thrift_varint(s)
  if (v %% 2 == 0) v / 2 else -(v + 1) / 2
}
thrift_value <- function(s, type) {
  switch(as.character(type),
         "1" = TRUE, "2" = FALSE,
         "3" = { b <- thrift_byte(s); if (b > 127L) b - 256L else b },
         "4" = , "5" = , "6" = thrift_zigzag(s),
         "7" = { v <- readBin(s$bytes[s$pos + 0:7], "double", size = 8, endian = "little"); s$pos <- s$pos + 8L; v },
         "8" = { n <- thrift_varint(s); v <- s$bytes[s$pos + seq_len(n) - 1L]; s$pos <- s$pos + as.integer(n); v },
         "9" = , "10" = {
           h <- thrift_byte(s)
           n <- bitwShiftR(h, 4L)
           if (n == 15L) n <- thrift_varint(s)
           element <- bitwAnd(h, 15L)
           # booleans in a list are one byte each
           lapply(seq_len(n), function(i) if (element %in% 1:2) thrift_byte(s) == 1L else thrift_value(s, element))
         },
         "11" = {
           n <- thrift_varint(s)
           if (n == 0) return(list())
           kv <- thrift_byte(s)
           lapply(seq_len(n), function(i) list(thrift_value(s, bitwShiftR(kv, 4L)), thrift_value(s, bitwAnd(kv, 15L))))
         },
         "12" = thrift_struct(s),
         stop("unknown Thrift type ", type))
}
thrift_struct <- function(s) {
  out <- list()
  id <- 0
  repeat {
    h <- thrift_byte(s)
    if (h == 0L) return(out)
    delta <- bitwShiftR(h, 4L)
    id <- if (delta) id + delta else thrift_zigzag(s)
    out[[as.character(id)]] <- thrift_value(s, bitwAnd(h, 15L))
  }
}
