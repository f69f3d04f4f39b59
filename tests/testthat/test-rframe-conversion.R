# Conversion of taken rows into R vectors across chunk boundaries: batches that start
# in the middle of a chunk, chunks that stay sparse, chunks that turn dense part-way,
# all-empty columns, slices longer than one interrupt block (16384 rows), and date
# shifts that must leave every missing value's bits alone.

rframe_rows <- 20000L

rframe_cache <- new.env()

rframe_fixture <- function() {
  if (!is.null(rframe_cache$fx)) return(rframe_cache$fx)
  i <- seq_len(rframe_rows) - 1L
  sparse <- ifelse(i %% 37L == 0L, paste0("\u00e9t\u00e9 ", i), "")  # stays sparse
  dense <- ifelse(i %% 10L == 3L, "", paste0("r", i))              # turns dense at row 255
  day <- as.list(i - 5000)
  day[i %% 97L == 13L] <- list(NULL)
  day[i %% 101L == 7L] <- ".A"
  day[i %% 211L == 5L] <- "._"
  moment <- as.list(i * 86400.5)
  moment[i %% 89L == 1L] <- ".Z"
  cols <- list(sparse = as.list(sparse), d = day, dense = as.list(dense),
               blank = as.list(rep("", rframe_rows)), dt = moment, x = as.list(i / 8))
  path <- build_sas(list(
    charset_code = 20,
    columns = list(chr_col("sparse", 16), num_col("d", format = "DATE", format_width = 9),
                   chr_col("dense", 8), chr_col("blank", 4),
                   num_col("dt", format = "DATETIME", format_width = 20), num_col("x")),
    rows = lapply(seq_len(rframe_rows), function(r) unname(lapply(cols, `[[`, r)))
  ), name = "rframe-conversion")
  rframe_cache$fx <- list(
    path = path, sparse = sparse, dense = dense, blank = rep("", rframe_rows), x = i / 8,
    day = list(sas = sas_number_bytes(day, 0), r = sas_number_bytes(day, 3653)),
    moment = list(sas = sas_number_bytes(moment, 0), r = sas_number_bytes(moment, 315619200)))
  rframe_cache$fx
}

# Expected bits of a numeric column: values shifted by `shift`, NULL as NA_real_, ".X"
# as NA_real_ tagged with "x" in bits 32-39.
sas_number_bytes <- function(values, shift) {
  number <- vapply(values, function(v) if (is.numeric(v)) v else 0, numeric(1))
  tag <- vapply(values, function(v) if (is.character(v)) tolower(substr(v, 2, 2)) else "", "")
  missing <- !vapply(values, is.numeric, logical(1))
  bytes <- double_bytes(number - shift)
  bytes[missing, ] <- double_bytes(NA_real_)[rep(1L, sum(missing)), ]
  tagged <- nzchar(tag)
  bytes[tagged, 5] <- bitwOr(bytes[tagged, 5], vapply(tag[tagged], utf8ToInt, 0L))
  bytes
}

check_frame <- function(df, fx, dates, what, classes = dates) {
  expect_identical(nrow(df), rframe_rows, info = what)
  expect_identical(as.vector(df$sparse), fx$sparse, info = what)
  expect_true(all(Encoding(df$sparse[nzchar(df$sparse)]) == "UTF-8"), info = what)
  expect_identical(as.vector(df$dense), fx$dense, info = what)
  expect_identical(as.vector(df$blank), fx$blank, info = what)
  expect_identical(as.vector(df$x), fx$x, info = what)
  # bit for bit: tagged NA values keep bits 32-39 through the shift
  units <- if (dates) "r" else "sas"
  expect_identical(double_bytes(unclass(df$d)), fx$day[[units]], info = what)
  expect_identical(double_bytes(unclass(df$dt)), fx$moment[[units]], info = what)
  if (classes) {
    expect_s3_class(df$d, "Date")
    expect_s3_class(df$dt, "POSIXct")
  }
}

test_that("native_next batches of any size, starting mid-chunk, convert both string layouts", {
  fx <- rframe_fixture()
  # Request patterns: the decode thread sizes its chunks by the latest request, so
  # alternating sizes make batches start and end inside chunks of either layout.
  patterns <- list(c(7L), c(300L, 50L), c(1000L, 255L, 4096L), c(16385L, 3L), c(65536L))
  for (pattern in patterns) {
    for (dates in c(FALSE, TRUE)) {
      h <- native_open(fx$path)
      frames <- list()
      k <- 0L
      repeat {
        df <- native_next(h, pattern[k %% length(pattern) + 1L], dates)
        if (is.null(df)) break
        k <- k + 1L
        frames[[k]] <- df
      }
      native_close(h)
      whole <- lapply(setNames(seq_along(frames[[1]]), names(frames[[1]])), function(j) {
        unlist(lapply(frames, function(f) unclass(f[[j]])), use.names = FALSE)
      })
      whole <- structure(whole, class = "data.frame", row.names = c(NA, -length(whole[[1]])))
      what <- paste("requests", paste(pattern, collapse = ","), "dates", dates)
      check_frame(whole, fx, dates, what, classes = FALSE)
      date_classes <- unique(lapply(frames, function(f) class(f$d)))
      expect_identical(date_classes, list(if (dates) "Date" else "numeric"), info = what)
    }
  }
})

test_that("native_read_all fills every batch in place, whatever chunk_rows is", {
  fx <- rframe_fixture()
  for (chunk_rows in c(1L, 255L, 256L, 4999L, 16385L, 65536L)) {
    for (dates in c(FALSE, TRUE)) {
      h <- native_open(fx$path)
      df <- native_read_all(h, chunk_rows, dates)
      expect_identical(native_info(h)$rows_delivered, as.double(rframe_rows))
      native_close(h)
      check_frame(df, fx, dates, paste("chunk_rows", chunk_rows, "dates", dates))
      expect_identical(attr(df, "row.names"), seq_len(rframe_rows))
      expect_identical(.row_names_info(df), -rframe_rows)
    }
  }
})

test_that("repeated texts come back exactly, however alike their bytes are", {
  # Texts that a cheap hash of their length and ends cannot tell apart: the same first
  # and last eight bytes around a different middle, short texts that differ in one
  # inner byte, prefixes of one another, multi-byte UTF-8. They repeat in a cycle, as
  # codes do, next to a column of distinct texts long enough that repeats stop being
  # looked for part-way through a batch.
  alike <- c(sprintf("ABCDEFGH%sSTUVWXYZ", c("1", "2", "12", "21", "")),
             "a", "b", "ab", "ba", "aab", "abb", "abab", "abba", "aXXb", "aYYb",
             "abcdefg", "abcXefg", "abcdefgh", "abcdefghi", "\u00e9t\u00e9", "\u00e9t\u00e8",
             "", " x", "x")
  n <- 5000L
  codes <- rep_len(alike, n)
  distinct <- sprintf("%07d", seq_len(n))
  path <- build_sas(list(
    charset_code = 20,
    columns = list(chr_col("code", 24), chr_col("id", 8)),
    rows = lapply(seq_len(n), function(r) list(codes[[r]], distinct[[r]]))
  ), name = "repeated-texts")
  for (chunk_rows in c(n, 4500L, 333L, 1L)) {
    df <- read_whole_or_batched(path, chunk_rows, n)
    what <- paste("chunk_rows", chunk_rows)
    # SAS pads texts with blanks, so a leading blank stays and a trailing one cannot
    expect_identical(as.vector(df$code), codes, info = what)
    expect_identical(as.vector(df$id), distinct, info = what)
    expect_true(all(Encoding(df$code[grepl("\u00e9", df$code)]) == "UTF-8"), info = what)
  }
})

test_that("texts read alike whole, chunked, in small chunks and through Arrow", {
  # A column of 30 texts repeating across every chunk boundary (with blanks and
  # non-ASCII texts), a column blank for its first 700 rows but every 40th and then
  # filled with repeats (stored sparse, then dense), and a column that repeats for 1500
  # rows and then never again, so that its repeats stop being looked for.
  pool <- c(sprintf("site-%02d-north", 1:20), "\u00e9t\u00e9", "\u65e5\u672c", "a", "ab", "abc",
            " lead", sprintf("x%sy", strrep("m", 1:4)))
  n <- 6000L
  i <- seq_len(n)
  low <- pool[(i * 7L) %% length(pool) + 1L]
  low[i %% 11L == 5L] <- ""
  late <- ifelse(i <= 700L & i %% 40L != 0L, "", pool[(i * 3L) %% length(pool) + 1L])
  turning <- ifelse(i <= 1500L, pool[i %% 7L + 1L], sprintf("t%06d", i))
  path <- build_sas(list(
    charset_code = 20,
    columns = list(chr_col("low", 20), chr_col("late", 20), chr_col("turning", 20), num_col("x")),
    rows = lapply(i, function(r) list(low[[r]], late[[r]], turning[[r]], r))
  ), name = "coded-texts")
  read_with <- function(how) {
    switch(how,
      whole = { h <- native_open(path); on.exit(native_close(h)); native_read_all(h, 65536L) },
      chunked = { h <- native_open(path); on.exit(native_close(h)); bind_rows_plain(next_all(h, 777L)) },
      # several chunks per batch, so that texts made for one chunk serve the next
      small_chunks = { h <- native_open(path, chunk_bytes = 32768); on.exit(native_close(h)); native_read_all(h, 65536L) },
      arrow = { skip_without_arrow(); batches_frame(arrow_batches(path, 1000L)) })
  }
  for (how in c("whole", "chunked", "small_chunks", "arrow")) {
    df <- read_with(how)
    expect_identical(as.vector(df$low), low, info = how)
    expect_identical(as.vector(df$late), late, info = how)
    expect_identical(as.vector(df$turning), turning, info = how)
    expect_true(all(Encoding(df$low[grepl("[^ -~]", df$low)]) == "UTF-8"), info = how)
  }
})

test_that("columns of repeated texts read back exactly around blanks and where repeats stop", {
  # "rare" holds a text every third row (it stays sparse) from a small set, then new
  # texts from row 6000 on, so that repeats stop being looked for inside a chunk while
  # the column is sparse; "blanks" holds one of a few texts one row in five; "last" is
  # the last column, whose blanks reach the reader as empty texts.
  n <- 14000L
  i <- seq_len(n) - 1L
  few <- c("north", "south", "\u00e9t\u00e9", "a longer repeated text", "x")
  rare <- ifelse(i %% 3L != 0L, "", ifelse(i < 6000L, few[i %% 5L + 1L], paste0("new ", i)))
  blanks <- ifelse(i %% 5L == 2L, few[i %% 4L + 1L], "")
  last <- ifelse(i %% 4L == 1L, "", few[i %% 3L + 2L])
  path <- build_sas(list(
    charset_code = 20,
    columns = list(chr_col("rare", 24), num_col("x"), chr_col("blanks", 24), chr_col("last", 24)),
    rows = lapply(seq_len(n), function(r) list(rare[[r]], i[[r]], blanks[[r]], last[[r]]))
  ), name = "repeats-stop")
  for (chunk_rows in c(n, 1500L, 256L)) {
    df <- read_whole_or_batched(path, chunk_rows, n)
    what <- paste("chunk_rows", chunk_rows)
    expect_identical(as.vector(df$rare), rare, info = what)
    expect_identical(as.vector(df$blanks), blanks, info = what)
    expect_identical(as.vector(df$last), last, info = what)
    expect_identical(as.vector(df$x), as.double(i), info = what)
  }
})
