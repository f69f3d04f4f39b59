test_that("sas_format_kind classifies date, datetime and time formats with width and case", {
  cases <- rbind(
    # dates
    c("DATE9.", "date"), c("date", "date"), c("Date11", "date"), c("DAY2.", "date"),
    c("DDMMYY10.", "date"), c("ddmmyyb10.", "date"), c("DDMMYYC10.", "date"),
    c("DDMMYYD10.", "date"), c("DDMMYYN8.", "date"), c("DDMMYYP10.", "date"),
    c("DDMMYYS10.", "date"), c("DOWNAME9.", "date"), c("E8601DA10.", "date"),
    c("B8601DA8.", "date"), c("JULDAY3.", "date"), c("JULIAN7.", "date"),
    c("MMDDYY10", "date"), c("MMDDYYS10.", "date"), c("mmddyyd8.", "date"), c("MMYY7.", "date"),
    c("MMYYC7.", "date"), c("MMYYN6.", "date"), c("MONNAME9.", "date"), c("MONTH2.", "date"),
    c("MONYY7.", "date"), c("NENGO10.", "date"), c("QTR1.", "date"), c("QTRR3.", "date"),
    c("WEEKDATE29.", "date"), c("WEEKDATX29.", "date"), c("WEEKDAY1.", "date"),
    c("WORDDATE18.", "date"), c("WORDDATX18.", "date"), c("YEAR4.", "date"),
    c("YYMM7.", "date"), c("YYMMD7.", "date"), c("YYMMDD10.", "date"), c("YYMMDDN8.", "date"),
    c("YYMMDDP10.", "date"), c("YYMON7.", "date"), c("YYQ6.", "date"), c("YYQS8.", "date"),
    c("YYQR8.", "date"), c("YYQRC8.", "date"),
    # datetimes
    c("DATETIME20.", "datetime"), c("datetime", "datetime"), c("DATETIME22.3", "datetime"),
    c("DATEAMPM22.", "datetime"), c("DTDATE9.", "datetime"), c("DTMONYY7.", "datetime"),
    c("DTWKDATX29.", "datetime"), c("DTYEAR4.", "datetime"), c("E8601DT19.3", "datetime"),
    c("e8601dt", "datetime"), c("B8601DT15.", "datetime"), c("E8601DN10.", "datetime"),
    c("B8601DN8.", "datetime"), c("MDYAMPM25.", "datetime"),
    # times
    c("TIME8.", "time"), c("time", "time"), c("TIME12.3", "time"), c("TIMEAMPM11.", "time"),
    c("TOD8.", "datetime"), c("tod11.2", "datetime"), c("HHMM5.", "time"), c("HOUR2.", "time"), c("MMSS5.", "time"),
    c("E8601TM8.", "time"), c("B8601TM6.", "time"),
    # ISO 8601 names, European and national-language formats
    c("IS8601DA10.", "date"), c("IS8601DT19.", "datetime"), c("IS8601DN10.", "datetime"),
    c("IS8601DZ20.", "datetime"), c("IS8601TM8.", "time"), c("IS8601TZ14.", "time"),
    c("IS8601LZ14.", "time"), c("E8601DZ20.", "datetime"), c("E8601LX19.", "datetime"),
    c("EURDFDD10.", "date"), c("eurdfde9.", "date"), c("EURDFMY7.", "date"),
    c("EURDFWKX29.", "date"), c("EURDFDT20.", "datetime"), c("NLDATE20.", "date"),
    c("NLDATEYQM8.", "date"), c("NLDATM30.", "datetime"), c("NLDATMTM8.", "datetime"),
    c("NLTIME8.", "time"), c("HDATE17.", "date"), c("PDJULG4.", "date"),
    # other formats, including near misses
    c("BEST12.", "other"), c("BEST", "other"), c("F8.2", "other"), c("E8.", "other"),
    c("COMMA10.2", "other"), c("DOLLAR12.2", "other"), c("PERCENT8.1", "other"),
    c("$CHAR20.", "other"), c("$", "other"), c("$DATE9.", "other"), c("DATES", "other"),
    c("DATETIMES", "other"), c("TIMER", "other"), c("E8601", "other"), c("DT", "other"),
    c("IS8601", "other"), c("EURDF", "other"), c("EURDFDD", "date"),
    c("YY", "other"), c("", "other")
  )
  expect_identical(sas_format_kind(cases[, 1]), cases[, 2])
})

test_that("sas_format_kind ignores surrounding blanks, keeps length and maps NA to other", {
  expect_identical(sas_format_kind(c(" DATE9. ", NA, "TIME8.")), c("date", "other", "time"))
  expect_identical(sas_format_kind(character()), character())
  expect_error(sas_format_kind(9), "must be a character vector")
})

test_that("classify sees only formatted numeric columns and its exact answers count", {
  path <- build_sas(list(
    columns = list(num_col("d", format = "DATE", format_width = 9), num_col("plain"),
                   chr_col("s", 8, format = "$CHAR"), num_col("t", format = "TIME", format_width = 8)),
    rows = list(list(0, 1, "a", 3600))
  ))
  seen <- character()
  h <- native_open(path, classify = function(f) { seen <<- c(seen, f); "other" })
  native_close(h)
  expect_identical(seen, c("DATE9.", "TIME8."))

  # Only the exact words make date classes; anything else leaves a plain double.
  answers <- c("date" = "Date", "Date" = "numeric", "date " = "numeric",
               "DATE" = "numeric", "time" = "hms/difftime", "datetime" = "POSIXct/POSIXt")
  for (answer in names(answers)) {
    h <- native_open(path, columns = "d", classify = function(f) answer)
    df <- native_read_all(h)
    native_close(h)
    expect_identical(paste(class(df$d), collapse = "/"), answers[[answer]], info = answer)
  }
})

test_that("a classify answer that is not one string fails the open with the conversion message", {
  path <- build_sas(list(
    columns = list(num_col("d", format = "DATE", format_width = 9)),
    rows = list(list(0))
  ))
  cases <- list(
    list(answer = c("date", "date"), message = "Expecting a single string value: [type=character; extent=2]."),
    list(answer = 1, message = "Expecting a single string value: [type=double; extent=1]."),
    list(answer = character(), message = "Expecting a single string value: [type=character; extent=0].")
  )
  for (case in cases) {
    expect_error(native_open(path, classify = function(f) case$answer), case$message,
                 fixed = TRUE)
  }
  # An R error inside classify reaches the caller as that error.
  expect_error(native_open(path, classify = function(f) stop("classify refused ", f)),
               "classify refused DATE9.", fixed = TRUE)
})

test_that("TOD columns hold datetimes and read as such, losslessly", {
  # TOD shows the time of day of its value; files store datetimes under it
  values <- list(1956646800, 30600, NA, ".T")
  path <- build_sas(list(
    columns = list(num_col("tod", format = "TOD", format_width = 8),
                   num_col("iso", format = "IS8601DA", format_width = 10),
                   num_col("eur", format = "EURDFDT", format_width = 20)),
    rows = lapply(values, function(v) list(v, if (is.numeric(v)) 22646 else v, v))
  ))
  df <- read_sas7bdat(path)
  expect_s3_class(df$tod, "POSIXct")
  expect_identical(format(df$tod, "%Y-%m-%d %H:%M:%S", tz = "UTC"),
                   c("2022-01-01 09:00:00", "1960-01-01 08:30:00", NA, NA))
  expect_identical(as.vector(unclass(df$tod))[1:2] + 315619200, c(1956646800, 30600))
  expect_identical(sas_missing_tag(df$tod), c(NA, NA, NA, "T"))
  expect_s3_class(df$iso, "Date")
  expect_identical(format(df$iso[1]), "2022-01-01")
  expect_s3_class(df$eur, "POSIXct")
  plain <- read_sas7bdat(path, dates = FALSE)
  expect_identical(as.vector(plain$tod)[1:2], c(1956646800, 30600))
})

test_that("the help page lists exactly the formats of the table", {
  db <- tools::Rd_db("vorliq")
  rd <- db[["sas_format_kind.Rd"]]
  skip_if(is.null(rd), "the help pages are not installed")
  lines <- capture.output(tools::Rd2txt(rd, options = list(width = 10000)))
  listed <- function(kind) {
    line <- grep(paste0("^ *", kind, "[: ]+[A-Z0-9]+, "), lines, value = TRUE)
    expect_length(line, 1)
    trimws(strsplit(sub(paste0("^ *", kind, "[: ]+"), "", line[1]), ",")[[1]])
  }
  table <- vorliq:::.sas_format_kinds
  for (kind in c("date", "datetime", "time")) {
    expect_setequal(listed(kind), names(table)[table == kind])
  }
})
