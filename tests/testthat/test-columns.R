test_that("columns come in file order, or in the order requested", {
  path <- build_sas(list(
    columns = list(num_col("a", label = "first"), chr_col("b", 4), num_col("c"), chr_col("d", 4)),
    rows = list(list(1, "w", 10, "x"), list(2, "y", 20, "z"))
  ))
  cases <- list(
    list(columns = character(), names = c("a", "b", "c", "d")),
    list(columns = c("d", "a"), names = c("d", "a")),
    list(columns = c("c", "b", "a"), names = c("c", "b", "a")),
    list(columns = "b", names = "b")
  )
  for (case in cases) {
    h <- native_open(path, columns = case$columns)
    expect_identical(native_info(h)$columns$name, case$names)
    df <- native_read_all(h)
    native_close(h)
    expect_identical(names(df), case$names)
    all <- list(a = c(1, 2), b = c("w", "y"), c = c(10, 20), d = c("x", "z"))
    for (name in case$names) expect_identical(as.vector(df[[name]]), all[[name]])
  }
  # a selected column keeps its own attributes wherever it lands
  h <- native_open(path, columns = c("b", "a"))
  on.exit(native_close(h))
  expect_identical(attr(native_read_all(h)$a, "label"), "first")
})

test_that("strings survive both layouts: dense, sparse, blank and all-empty columns", {
  n <- 700
  i <- seq_len(n) - 1
  every <- sprintf("v%03d-%s", i, strrep("x", i %% 7))
  sparse <- ifelse(i %% 10 == 0, paste0("s", i), "")
  late_dense <- ifelse(i < 300, ifelse(i %% 50 == 0, "early", ""), paste0("L", i))
  blank <- rep("", n)
  utf8 <- rep(c("Zoë", "", "東京", "naïve café", "Ålesund"), length.out = n)
  cols <- list(every = every, sparse = sparse, late_dense = late_dense, blank = blank,
               utf8 = utf8, num = as.double(i), last_blankish = ifelse(i %% 3 == 0, "", "t"))
  path <- build_sas(list(
    charset_code = 20,
    columns = list(chr_col("every", 16), chr_col("sparse", 8), chr_col("late_dense", 8),
                   chr_col("blank", 8), chr_col("utf8", 16), num_col("num"),
                   chr_col("last_blankish", 4)),
    rows = rows_from_columns(lapply(cols, as.list))
  ))
  check <- function(got, info) {
    for (name in names(cols)) {
      expect_identical(as.vector(got[[name]]), cols[[name]], info = paste(info, name))
    }
    expect_true(all(Encoding(got$utf8[got$utf8 != ""]) == "UTF-8"), info = info)
  }
  for (chunk_rows in c(65536L, 100L, 255L, 256L, 300L, 7L)) {
    h <- native_open(path)
    check(native_read_all(h, chunk_rows), paste("read_all", chunk_rows))
    native_close(h)
    h <- native_open(path)
    check(bind_rows_plain(next_all(h, chunk_rows)), paste("next", chunk_rows))
    native_close(h)
  }
  # batches that start in the middle of chunks
  h <- native_open(path)
  on.exit(native_close(h))
  frames <- list()
  for (rows in c(3L, 250L, 1L, 200L, 400L)) frames[[length(frames) + 1L]] <- native_next(h, rows)
  check(bind_rows_plain(frames), "mixed requests")
  # a selection whose last column is a string that is sometimes blank
  h2 <- native_open(path, columns = c("num", "sparse"))
  on.exit(native_close(h2), add = TRUE)
  df <- native_read_all(h2, 64L)
  expect_identical(df$sparse, sparse)
  expect_identical(as.vector(df$num), as.double(i))
})

test_that("SAS missing values are NA with the tag letter in bits 32-39", {
  values <- list(1.5, NA, ".A", ".B", ".Z", "._", -0.25, ".A")
  path <- build_sas(list(
    columns = list(num_col("x"), num_col("d", format = "DATE", format_width = 9),
                   num_col("dt", format = "DATETIME", format_width = 20)),
    rows = lapply(values, function(v) list(v, v, v))
  ))
  expected <- rbind(double_bytes(1.5), double_bytes(NA_real_), tagged_na_bytes("a"),
                    tagged_na_bytes("b"), tagged_na_bytes("z"), tagged_na_bytes("_"),
                    double_bytes(-0.25), tagged_na_bytes("a"))
  expect_identical(expected[3, 5], 0x61L)
  for (dates in c(TRUE, FALSE)) {
    h <- native_open(path)
    df <- native_read_all(h, 3L, dates)
    native_close(h)
    expect_identical(double_bytes(df$x), expected, info = paste("dates", dates))
    expect_identical(is.na(df$x), c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE))
    # the epoch shift leaves missing values bit for bit
    na <- is.na(df$x)
    expect_identical(double_bytes(unclass(df$d))[na, ], expected[na, ], info = paste("dates", dates))
    expect_identical(double_bytes(unclass(df$dt))[na, ], expected[na, ], info = paste("dates", dates))
  }
})

date_file <- function() {
  build_sas(list(
    file_label = "Dates and times",
    columns = list(
      num_col("d", label = "Day", format = "DATE", format_width = 9),
      num_col("dt", label = "Moment", format = "DATETIME", format_width = 20),
      num_col("t", label = "Clock", format = "TIME", format_width = 8),
      num_col("t_bare", format = "HHMM", format_width = 5),
      num_col("plain"),
      num_col("fmt_only", format = "BEST", format_width = 12),
      chr_col("s", 8, label = "Text", format = "$CHAR")
    ),
    rows = list(
      list(0, 315619200, 3600, 60, 1, 2, "a"),
      list(-3653, 0, 0, 0, 2, 3, "b"),
      list(22646, 1956645000, 86399, 45000, 3, 4, ""),
      list(NA, ".C", NA, NA, NA, NA, "d"),
      list(-1, -1, 0.5, 1, 5, 6, "e")
    )
  ))
}

test_that("date, datetime and time columns get R classes and the 1970 epoch with dates = TRUE", {
  h <- native_open(date_file())
  on.exit(native_close(h))
  df <- native_read_all(h, 2L, TRUE)
  expect_identical(as.vector(unclass(df$d)), c(-3653, -7306, 18993, NA, -3654))
  expect_identical(format(df$d[1:3]), c("1960-01-01", "1949-12-31", "2022-01-01"))
  expect_identical(as.vector(unclass(df$dt))[-4], c(0, -315619200, 1641025800, -315619201))
  expect_identical(format(df$dt[3], "%Y-%m-%d %H:%M:%S", tz = "UTC"), "2022-01-01 08:30:00")
  expect_identical(as.vector(unclass(df$t)), c(3600, 0, 86399, NA, 0.5))
  expect_identical(as.vector(unclass(df$t_bare)), c(60, 0, 45000, NA, 1))
  expect_identical(df$plain, c(1, 2, 3, NA, 5))

  expect_identical(attributes(df$d), list(label = "Day", format.sas = "DATE9.", class = "Date"))
  expect_identical(attributes(df$dt), list(label = "Moment", format.sas = "DATETIME20.",
                                           class = c("POSIXct", "POSIXt"), tzone = "UTC"))
  expect_identical(attributes(df$t), list(units = "secs", class = c("hms", "difftime"),
                                          format.sas = "TIME8.", label = "Clock"))
  expect_identical(attributes(df$t_bare), list(units = "secs", class = c("hms", "difftime"),
                                               format.sas = "HHMM5."))
  expect_null(attributes(df$plain))
  expect_identical(attributes(df$fmt_only), list(format.sas = "BEST12."))
  expect_identical(attributes(df$s), list(label = "Text", format.sas = "$CHAR."))
  expect_identical(names(attributes(df)), c("names", "class", "row.names", "label"))
  expect_identical(attr(df, "label"), "Dates and times")
  expect_identical(.row_names_info(df, 0L), c(NA_integer_, -5L))
})

test_that("with dates = FALSE every number stays in SAS units and only label and format remain", {
  h <- native_open(date_file())
  on.exit(native_close(h))
  df <- native_read_all(h, 65536L, FALSE)
  expect_identical(df$d, structure(c(0, -3653, 22646, NA, -1), label = "Day", format.sas = "DATE9."))
  expect_identical(df$dt[-4], c(315619200, 0, 1956645000, -1))
  expect_identical(attributes(df$dt), list(label = "Moment", format.sas = "DATETIME20."))
  expect_identical(df$t, structure(c(3600, 0, 86399, NA, 0.5), label = "Clock", format.sas = "TIME8."))
  expect_identical(attributes(df$t_bare), list(format.sas = "HHMM5."))
  expect_null(attributes(df$plain))

  # the chunked path builds the same columns
  h2 <- native_open(date_file())
  on.exit(native_close(h2), add = TRUE)
  first <- native_next(h2, 2L, FALSE)
  expect_identical(attributes(first$t), list(label = "Clock", format.sas = "TIME8."))
  expect_identical(.row_names_info(first, 0L), c(NA_integer_, -2L))
  second <- native_next(h2, 2L, TRUE)
  expect_identical(attributes(second$t), list(units = "secs", class = c("hms", "difftime"),
                                              format.sas = "TIME8.", label = "Clock"))
  expect_identical(as.vector(unclass(second$d)), c(18993, NA))
})

test_that("non-ASCII names, labels and file label arrive marked UTF-8", {
  path <- build_sas(list(
    charset_code = 20, file_label = "Fichier répété",
    columns = list(num_col("température", label = "Température (°C)"),
                   chr_col("ville", 16, label = "Ville d'été")),
    rows = list(list(21.5, "Genève"))
  ))
  h <- native_open(path)
  on.exit(native_close(h))
  df <- native_read_all(h)
  expect_identical(names(df), c("température", "ville"))
  expect_identical(Encoding(names(df)), c("UTF-8", "unknown"))
  expect_identical(attr(df[[1]], "label"), "Température (°C)")
  expect_identical(Encoding(attr(df[[1]], "label")), "UTF-8")
  expect_identical(attr(df, "label"), "Fichier répété")
  expect_identical(Encoding(attr(df, "label")), "UTF-8")
  expect_identical(as.vector(df$ville), "Genève")
  expect_identical(Encoding(df$ville), "UTF-8")
  info <- native_info(h)
  expect_identical(info$label, "Fichier répété")
  expect_identical(info$columns$name, c("température", "ville"))
})

test_that("infinities stay infinite through the epoch shift; zero moves to the R epoch", {
  path <- build_sas(list(
    columns = list(num_col("d", format = "DATE", format_width = 9),
                   num_col("dt", format = "DATETIME", format_width = 20),
                   num_col("t", format = "TIME", format_width = 8)),
    rows = list(list("Inf", "Inf", "Inf"), list("-Inf", "-Inf", "-Inf"), list(0, 0, 0))
  ))
  expected <- list(
    `TRUE` = list(d = c(Inf, -Inf, -3653), dt = c(Inf, -Inf, -315619200), t = c(Inf, -Inf, 0)),
    `FALSE` = list(d = c(Inf, -Inf, 0), dt = c(Inf, -Inf, 0), t = c(Inf, -Inf, 0))
  )
  for (dates in c(TRUE, FALSE)) {
    h <- native_open(path)
    df <- native_read_all(h, 65536L, dates)
    native_close(h)
    got <- lapply(df, function(x) as.vector(unclass(x)))
    expect_identical(got, expected[[as.character(dates)]], info = paste("dates", dates))
  }
})
