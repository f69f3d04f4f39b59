# sas7bdat_to_parquet read back by two independent readers, nanoparquet and DuckDB, and
# compared with the SAS file as read_sas7bdat and the Arrow export see it: values bit for
# bit (timestamps to the exact microsecond of the export), Parquet and DuckDB types,
# nulls, the "sas" and "ARROW:schema" key-value metadata, min/max/null count of every
# column chunk and data page, row-group sizes, codecs, the dictionary's fallback to
# plain text and what a session in another time zone shows.

# --- fixtures ------------------------------------------------------------------------------

# Every kind of value that is easy to get wrong: fractional datetimes whose microseconds
# a conversion through doubles of seconds would miss by one, times before 1960 and
# 1970, -0, the extremes of a double, special missing values, columns of nulls and of
# blank texts, texts beyond ASCII (up to four bytes a character) and with quotes.
shapes_fixture <- function() {
  n <- 48
  stamp <- as.list(1679169181 + (0:(n - 1)) * 0.017 + 0.001)
  stamp[1:12] <- list(1679169181.321, 0, 0.001, -0.001, -1.5, -86400.999, 1e9 + 0.999999,
                      1700000000.123456, 315619200.5, NULL, ".A", 2e9 + 0.7)
  number <- rep(list(1.5), n)
  number[1:14] <- list(list(raw = "0000000000000080"), 0, 1e300, -1e-300, 5e-324, 0.1, 1 / 3,
                       -2.5, NULL, ".A", ".Z", "._", 123456789012345678, pi)
  day <- rep(list(0, -1, -3653, 22000, 23000, -21915, NULL, ".B"), length.out = n)
  clock <- as.list(rep(c(0.5, 86399.999, 3600, 0), length.out = n))
  clock[4] <- list(NULL)
  texts <- c("plain", "\u00fc", "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", "emoji \U0001f389",
             "", "  leading", "quote \" and \\ backslash", "Z", "a")
  build_sas(list(
    page_size = 4096, table_name = "SHAPES", file_label = "values that are easy to get wrong",
    columns = list(num_col("id"), num_col("stamp", "Stamp", "DATETIME", format_width = 26, format_decimals = 6),
                   num_col("day", "Day", "DATE", format_width = 9),
                   num_col("clock", "Clock", "TIME", format_width = 12, format_decimals = 3),
                   num_col("x", "Number"), num_col("none", "All missing"),
                   num_col("no_stamp", "No datetime", "DATETIME", format_width = 20),
                   chr_col("txt", 40, "Text"), chr_col("empty", 8, "All blank")),
    rows = lapply(seq_len(n), function(i) {
      list(i, stamp[[i]], day[[i]], clock[[i]], number[[i]],
           if (i %% 5 == 0) ".C" else NULL, NULL, texts[(i - 1) %% length(texts) + 1], NULL)
    })
  ), name = "parquet-shapes")
}

# Texts as long as SAS allows them nearly (30000 bytes), one ending in a multi-byte
# character, next to a blank and a short one.
long_texts_fixture <- function() {
  long <- substr(paste(sprintf("%05d.", 0:5000), collapse = ""), 1, 30000)
  wide <- paste0(substr(long, 1, 29994), "\u65e5\u672c")
  build_sas(list(
    page_size = 32768, table_name = "LONG",
    columns = list(num_col("id"), chr_col("long", 30000, "Long text"), chr_col("short", 4)),
    rows = list(list(1, long, "a"), list(2, wide, NULL), list(3, NULL, "bb"), list(4, "x", "c"))
  ), name = "parquet-long-texts")
}

# Generated rows: a date column (whole days), distinct texts ("r<i>c1") and numbers.
generated_fixture <- function() {
  build_sas(list(
    page_size = 8192,
    columns = list(num_col("d", format = "DATE", format_width = 9), chr_col("s", 12), num_col("n")),
    generate = list(rows = 2500)
  ), name = "parquet-generated")
}

# Texts that repeat four times each ("g00000" ... "g00624"), 2500 rows: a dictionary pays
# for them, and a small one fills early in every row group.
growing_dictionary_fixture <- function() {
  texts <- sprintf("g%05d", (0:2499) %/% 4)
  build_sas(list(
    page_size = 8192,
    columns = list(num_col("n"), chr_col("s", 8)),
    rows = lapply(seq_along(texts), function(i) list(i, texts[[i]]))
  ), name = "parquet-growing-dictionary")
}

# A repetitive text column (three texts and the blank) and numbers, 4000 rows.
repetitive_fixture <- function() {
  build_sas(list(
    page_size = 8192,
    columns = list(num_col("n"), chr_col("s", 8)),
    generate = list(rows = 4000, distinct = 3)
  ), name = "parquet-repetitive")
}

zero_columns_fixture <- function() {
  build_sas(list(layout = 32, page_size = 4096, columns = list(), generate = list(rows = 7)))
}

# --- the check of one converted file ----------------------------------------------------

# Parquet's physical and logical type of each kind.
parquet_type_of <- list(
  number = list(type = "DOUBLE", logical = NULL),
  text = list(type = "BYTE_ARRAY", logical = "STRING"),
  date = list(type = "INT32", logical = "DATE"),
  timestamp = list(type = "INT64", logical = "TIMESTAMP")
)

# The SAS clock value of a timestamp as DuckDB prints a TIMESTAMP: the fraction without
# its trailing zeros.
clock_text <- function(micros) {
  us <- as.double(micros)
  seconds <- floor(us / 1e6)
  fraction <- us - seconds * 1e6
  text <- format(as.POSIXct(seconds, origin = "1970-01-01", tz = "UTC"), "%Y-%m-%d %H:%M:%S",
                 tz = "UTC")
  if (fraction > 0) text <- paste0(text, sub("0+$", "", sprintf(".%06.0f", fraction)))
  text
}

sas_document <- function(kv, what) {
  value <- kv$value[kv$key == "sas"]
  expect_identical(length(value), 1L, info = what)
  if (length(value) != 1L) return(NULL)
  jsonlite::fromJSON(value, simplifyVector = FALSE)
}

# The row counts of the row groups of `n` rows cut at `group` rows.
group_sizes <- function(n, group) {
  if (n == 0) return(numeric())
  sizes <- rep(group, n %/% group)
  if (n %% group) sizes <- c(sizes, n %% group)
  as.double(sizes)
}

# Converts `path` (further arguments go to sas7bdat_to_parquet) and checks the file
# through nanoparquet and DuckDB. `groups`: the expected row counts of the row groups
# (by default one group, the rows being fewer than the default group size; not checked
# for a file without rows, which may have one empty group or none).
# Returns the file, what it must hold and what DuckDB read (NULL without DuckDB), for
# further checks.
check_readback <- function(path, what, dates = TRUE, missing_tags = FALSE, encoding = NULL,
                           columns = NULL, groups = NULL, ...) {
  out <- file.path(fresh_dir(), "out.parquet")
  sas7bdat_to_parquet(path, out, columns = columns, dates = dates, missing_tags = missing_tags,
                      encoding = encoding, ...)
  want <- expected_parquet(path, dates = dates, missing_tags = missing_tags, encoding = encoding,
                           columns = columns)
  if (is.null(groups)) groups <- as.double(want$rows)

  # nanoparquet
  info <- nanoparquet::read_parquet_info(out)
  expect_identical(info$num_rows, as.double(want$rows), info = what)
  schema <- nanoparquet::read_parquet_schema(out)[-1, ]
  expect_identical(schema$name, want$names, info = what)
  if (identical(schema$name, want$names)) {
    specs <- parquet_type_of[unname(want$kinds)]
    logical <- schema$logical_type
    field <- function(x, key) vapply(x, function(t) if (is.null(t[[key]])) NA_character_ else as.character(t[[key]]), "")
    expect_identical(setNames(schema$type, schema$name),
                     setNames(vapply(specs, `[[`, "", "type"), want$names), info = what)
    expect_identical(setNames(field(logical, "type"), schema$name),
                     setNames(field(specs, "logical"), want$names), info = what)
    expect_true(all(schema$repetition_type == "OPTIONAL"), info = what)
    stamps <- want$kinds == "timestamp"
    expect_true(all(field(logical[stamps], "unit") == "MICROS"), info = what)
    # a SAS datetime is a clock reading without a zone
    expect_true(all(field(logical[stamps], "is_adjusted_to_utc") == "FALSE"), info = paste(what, "isAdjustedToUTC"))
  }
  expect_parquet_values(nanoparquet_values(out, want$kinds), want, paste(what, "(nanoparquet)"))
  meta <- nanoparquet::read_parquet_metadata(out)
  if (want$rows) {
    expect_identical(meta$row_groups$num_rows, groups, info = paste(what, "row groups"))
  }
  kv <- meta$file_meta_data$key_value_metadata[[1]]
  sas <- sas_document(kv, what)
  expect_identical(sas, expected_sas_document(want$schema, dates), info = what)
  expect_identical(sum(kv$key == "ARROW:schema"), 1L, info = what)
  if (any(kv$key == "ARROW:schema")) {
    ipc <- c(jsonlite::base64_dec(kv$value[kv$key == "ARROW:schema"]),
             as.raw(c(255, 255, 255, 255, 0, 0, 0, 0)))
    arrow <- nanoarrow::infer_nanoarrow_schema(nanoarrow::read_nanoarrow(ipc))
    expect_identical(names(arrow$children), want$names, info = what)
  }
  created_by <- meta$file_meta_data$created_by
  expect_match(created_by, paste0("^vorliq version ", packageVersion("vorliq"), "\\b"), info = what)
  if (want$rows) {
    expect_chunk_statistics(out, want, what)
    expect_page_statistics(out, want, what)
  }

  # DuckDB (when it cannot be run here, the test ends with skip_without_duckdb())
  if (!duckdb_ready()) return(invisible(list(out = out, want = want, duck = NULL)))
  duck <- duckdb_read(out)
  expect_identical(duck$errors, setNames(list(), character()), info = what)
  names_types <- vapply(duck$columns, function(c) c$type, character(1))
  names(names_types) <- vapply(duck$columns, function(c) c$name, character(1))
  expect_identical(names_types, setNames(unname(duckdb_type_of[unname(want$kinds)]), want$names),
                   info = what)
  expect_identical(as.double(duck$num_rows), as.double(want$rows), info = what)
  expect_parquet_values(duckdb_values(duck, want$kinds), want, paste(what, "(DuckDB)"))
  if (want$rows) {
    expect_duckdb_statistics(duck, want, what)
    duck_groups <- duck$metadata$row_group_num_rows[!duplicated(duck$metadata$row_group_id)]
    expect_identical(duck_groups, groups, info = paste(what, "row groups (DuckDB)"))
  }
  duck_kv <- duck$kv
  expect_identical(duck_kv$value[duck_kv$key == "sas"], kv$value[kv$key == "sas"], info = what)
  expect_true("ARROW:schema" %in% duck_kv$key, info = what)
  expect_identical(duck$file$created_by, created_by, info = what)
  expect_identical(duck$file$num_rows, as.double(want$rows), info = what)
  if (want$rows) expect_identical(duck$file$num_row_groups, as.double(length(groups)), info = what)

  # A session in New York shows the SAS clock reading, not a UTC instant moved to its zone.
  stamps <- names(want$kinds)[want$kinds == "timestamp"]
  for (name in stamps) {
    first <- want$values[[name]][!is.na(want$values[[name]])][1]
    row <- duck$time_zone[duck$time_zone$column == name, , drop = FALSE]
    where <- paste(what, name, "in America/New_York")
    if (is.na(first)) {
      expect_identical(nrow(row), 0L, info = where)
      next
    }
    expect_identical(nrow(row), 1L, info = where)
    if (nrow(row) != 1L) next
    expect_identical(row$zone, "America/New_York", info = where)
    expect_identical(row$hour, floor(as.double(first) / 3.6e9) %% 24, info = where)
    expect_identical(row$text, clock_text(first), info = where)
  }
  invisible(list(out = out, want = want, duck = duck))
}

# --- the tests ------------------------------------------------------------------------------

test_that("every column kind, nulls, blanks and non-ASCII texts read back through nanoparquet and DuckDB", {
  skip_without_parquet_readers()
  cases <- list(
    list(fixture = "arrow_types", what = "kinds"),
    list(fixture = "arrow_types", what = "kinds, dates off", dates = FALSE),
    list(fixture = "arrow_types", what = "kinds, tags", missing_tags = TRUE),
    list(fixture = "arrow_types", what = "kinds, three columns, tags", missing_tags = TRUE,
         columns = c("score", "name", "stamp")),
    list(fixture = "shapes", what = "shapes", missing_tags = TRUE),
    list(fixture = "shapes", what = "shapes, dates off", dates = FALSE),
    list(fixture = "long", what = "30000-byte texts"),
    list(fixture = "arrow_empty", what = "no rows", missing_tags = TRUE),
    list(fixture = "sample", what = "sample")
  )
  for (case in cases) {
    path <- switch(case$fixture,
                   shapes = shapes_fixture(),
                   long = long_texts_fixture(),
                   sample = sample_path(),
                   fixture_path(case$fixture))
    # batches smaller than the file: row groups must not follow them
    check_readback(path, case$what, dates = case$dates %||% TRUE,
                   missing_tags = case$missing_tags %||% FALSE, columns = case$columns,
                   chunk_rows = 97L)
  }
  skip_without_duckdb()
})

test_that("the tag columns hold the letters of the special missing values", {
  skip_without_parquet_readers()
  out <- file.path(fresh_dir(), "tags.parquet")
  sas7bdat_to_parquet(shapes_fixture(), out, missing_tags = TRUE)
  got <- as.data.frame(nanoparquet::read_parquet(out))
  # what the letters must be, independently of the tag helper: .A, .Z, ._ of column x
  expect_identical(got$x_sas_missing[10:12], c("a", "z", "_"))
  expect_true(all(is.na(got$x_sas_missing[-(10:12)])))
  expect_identical(got$none_sas_missing, ifelse(seq_len(48) %% 5 == 0, "c", NA_character_))
  expect_true(all(is.na(got$none)))
})

test_that("every corpus file reads back exactly through nanoparquet and DuckDB", {
  skip_without_parquet_readers()
  dir <- corpus_dir()
  manifest <- utils::read.delim(file.path(dir, "manifest.tsv"), stringsAsFactors = FALSE)
  files <- list.files(file.path(dir, "files"), pattern = "[.]sas7bdat$", full.names = TRUE)
  expect_gt(length(files), 0)
  for (path in files) {
    enc <- encoding_for(manifest, basename(path))
    readable <- tryCatch({ read_sas7bdat(path, encoding = enc); TRUE }, error = function(e) e)
    if (!isTRUE(readable)) {
      # a file the reader refuses is refused by the conversion too, and leaves nothing
      dir_out <- fresh_dir()
      expect_error(sas7bdat_to_parquet(path, file.path(dir_out, "x.parquet"), encoding = enc),
                   class = "vorliq_error", info = basename(path))
      expect_identical(list.files(dir_out, all.files = TRUE, no.. = TRUE), character(),
                       info = basename(path))
      next
    }
    for (case in list(list(dates = TRUE, missing_tags = TRUE),
                      list(dates = FALSE, missing_tags = FALSE))) {
      check_readback(path, paste(basename(path), "dates", case$dates), dates = case$dates,
                     missing_tags = case$missing_tags, encoding = enc)
    }
  }
  skip_without_duckdb()
})

test_that("row groups hold row_group_rows rows whatever the batch size", {
  skip_without_parquet_readers()
  five_rows <- function() {
    build_sas(list(page_size = 4096, columns = list(num_col("n"), chr_col("s", 4)),
                   generate = list(rows = 5)), name = "parquet-five-rows")
  }
  cases <- list(
    list(row_group_rows = 400, chunk_rows = 150L),
    list(row_group_rows = 1000, chunk_rows = 64L),
    list(row_group_rows = 300, chunk_rows = 2500L),
    list(row_group_rows = 2500, chunk_rows = 7L),
    list(row_group_rows = 1, chunk_rows = 2L, path = five_rows, rows = 5)
  )
  for (case in cases) {
    what <- sprintf("row_group_rows %d, chunk_rows %d", case$row_group_rows, case$chunk_rows)
    path <- (case$path %||% generated_fixture)()
    check_readback(path, what, chunk_rows = case$chunk_rows, row_group_rows = case$row_group_rows,
                   groups = group_sizes(case$rows %||% 2500, case$row_group_rows))
  }
  skip_without_duckdb()
})

test_that("row_group_bytes closes a row group before row_group_rows is reached", {
  skip_without_parquet_readers()
  path <- generated_fixture()
  out <- file.path(fresh_dir(), "bytes.parquet")
  sas7bdat_to_parquet(path, out, chunk_rows = 100L, row_group_rows = 1e6, row_group_bytes = 4096)
  sizes <- nanoparquet::read_parquet_metadata(out)$row_groups$num_rows
  expect_gt(length(sizes), 2L)
  expect_identical(sum(sizes), 2500)
  want <- expected_parquet(path)
  expect_parquet_values(nanoparquet_values(out, want$kinds), want, "row_group_bytes")
  expect_chunk_statistics(out, want, "row_group_bytes")
})

test_that("every codec round-trips, and zstd shrinks a repetitive column", {
  skip_without_parquet_readers()
  path <- repetitive_fixture()
  cases <- list(
    list(compression = "snappy", name = "SNAPPY"),
    list(compression = "zstd", name = "ZSTD"),
    list(compression = "gzip", name = "GZIP"),
    list(compression = "uncompressed", name = "UNCOMPRESSED"),
    list(compression = "zstd", level = 1L, name = "ZSTD"),
    list(compression = "zstd", level = 3L, name = "ZSTD"),
    list(compression = "zstd", level = 19L, name = "ZSTD"),
    list(compression = "gzip", level = 6L, name = "GZIP"),
    list(compression = "gzip", level = 9L, name = "GZIP")
  )
  sizes <- list()
  for (case in cases) {
    what <- paste(case$compression, case$level %||% "default")
    # the level only where one is asked for: NULL is the codec's default
    level <- if (is.null(case$level)) list() else list(compression_level = case$level)
    result <- do.call(check_readback, c(list(path, what, compression = case$compression,
                                             chunk_rows = 1000L), level))
    chunks <- nanoparquet::read_parquet_metadata(result$out)$column_chunks
    expect_true(all(chunks$codec == case$name), info = what)
    if (!is.null(result$duck)) expect_true(all(result$duck$metadata$compression == case$name), info = what)
    text <- vapply(chunks$path_in_schema, `[`, "", 1) == "s"
    sizes[[paste(case$compression, case$level %||% "default")]] <- sum(chunks$total_compressed_size[text])
  }
  expect_lt(sizes[["zstd default"]], sizes[["uncompressed default"]] / 2)
  # no level is zstd's 3 and gzip's 6: the column compresses to the same size
  expect_identical(sizes[["zstd default"]], sizes[["zstd 3"]])
  expect_identical(sizes[["gzip default"]], sizes[["gzip 6"]])
  skip_without_duckdb()
})

test_that("a text column's dictionary falls back to plain text once it outgrows its limit", {
  skip_without_parquet_readers()
  # data pages by encoding, in file order, for each row group of column `name`
  page_encodings <- function(file, name) {
    meta <- nanoparquet::read_parquet_metadata(file)
    column <- meta$column_chunks$column[vapply(meta$column_chunks$path_in_schema, `[`, "", 1) == name][1]
    pages <- nanoparquet:::read_parquet_pages(file)
    pages <- pages[pages$column == column, ]
    split(ifelse(pages$page_type == "DICTIONARY_PAGE", "DICTIONARY_PAGE", pages$encoding), pages$row_group)
  }
  dictionary <- c("RLE_DICTIONARY", "PLAIN_DICTIONARY")

  # 625 texts of 6 bytes, each in 4 rows: 256 bytes of dictionary are full after about
  # 25 texts, about 100 rows into each row group
  old_options <- options(vorliq.parquet_dictionary_bytes = 256)
  on.exit(options(old_options))
  result <- check_readback(growing_dictionary_fixture(), "dictionary limit 256", chunk_rows = 128L,
                           row_group_rows = 1000, groups = c(1000, 1000, 500))
  for (group in page_encodings(result$out, "s")) {
    expect_identical(group[1], "DICTIONARY_PAGE")
    data <- group[-1]
    first_plain <- match("PLAIN", data)
    expect_false(is.na(first_plain), info = paste(group, collapse = " "))
    expect_gt(first_plain, 1L)
    expect_true(all(data[seq_len(first_plain - 1)] %in% dictionary), info = paste(group, collapse = " "))
    expect_true(all(data[first_plain:length(data)] == "PLAIN"), info = paste(group, collapse = " "))
  }

  # Texts that never repeat get no dictionary at all: it would not pay.
  result <- check_readback(generated_fixture(), "distinct texts", chunk_rows = 128L)
  for (group in page_encodings(result$out, "s")) {
    expect_true(all(group == "PLAIN"), info = paste(group, collapse = " "))
  }

  # Three texts stay under the limit: dictionary pages only, however low it is.
  result <- check_readback(repetitive_fixture(), "three texts, limit 256", chunk_rows = 500L)
  for (group in page_encodings(result$out, "s")) {
    expect_identical(group[1], "DICTIONARY_PAGE")
    expect_true(all(group[-1] %in% dictionary), info = paste(group, collapse = " "))
  }
  skip_without_duckdb()
})

test_that("a data set without columns gives a Parquet file with its row count and no columns", {
  skip_without_parquet_readers()
  path <- zero_columns_fixture()
  out <- file.path(fresh_dir(), "none.parquet")
  sas7bdat_to_parquet(path, out)
  info <- nanoparquet::read_parquet_info(out)
  expect_identical(info$num_rows, 7)
  expect_identical(info$num_cols, 0L)
  expect_identical(nrow(nanoparquet::read_parquet_schema(out)), 1L)  # the root only
  meta <- nanoparquet::read_parquet_metadata(out)
  expect_identical(sum(meta$row_groups$num_rows), 7)
  sas <- sas_document(meta$file_meta_data$key_value_metadata[[1]], "no columns")
  expect_identical(sas$columns, list())

  # DuckDB (1.5) refuses every Parquet file without columns, its metadata functions
  # included ("Need at least one non-root column in the file"); should a later version
  # read it, it must see the 7 rows.
  skip_without_duckdb()
  duck <- duckdb_read(out)
  if (is.null(duck$errors$file)) {
    expect_identical(duck$file$num_rows, 7)
  } else {
    expect_match(duck$errors$file, "at least one non-root column")
  }
})
