test_that("sas_format_kind classifies date, datetime and time formats with width and case", {
  cases <- c(
    # dates
    "DATE9." = "date", "date" = "date", "Date11" = "date", "DAY2." = "date",
    "DDMMYY10." = "date", "ddmmyyb10." = "date", "DDMMYYC10." = "date",
    "DDMMYYD10." = "date", "DDMMYYN8." = "date", "DDMMYYP10." = "date",
    "DDMMYYS10." = "date", "DOWNAME9." = "date", "E8601DA10." = "date",
    "B8601DA8." = "date", "JULDAY3." = "date", "JULIAN7." = "date",
    "MMDDYY10" = "date", "MMDDYYS10." = "date", "mmddyyd8." = "date", "MMYY7." = "date",
    "MMYYC7." = "date", "MMYYN6." = "date", "MONNAME9." = "date", "MONTH2." = "date",
    "MONYY7." = "date", "NENGO10." = "date", "QTR1." = "date", "QTRR3." = "date",
    "WEEKDATE29." = "date", "WEEKDATX29." = "date", "WEEKDAY1." = "date",
    "WORDDATE18." = "date", "WORDDATX18." = "date", "YEAR4." = "date",
    "YYMM7." = "date", "YYMMD7." = "date", "YYMMDD10." = "date", "YYMMDDN8." = "date",
    "YYMMDDP10." = "date", "YYMON7." = "date", "YYQ6." = "date", "YYQS8." = "date",
    "YYQR8." = "date", "YYQRC8." = "date",
    # datetimes
    "DATETIME20." = "datetime", "datetime" = "datetime", "DATETIME22.3" = "datetime",
    "DATEAMPM22." = "datetime", "DTDATE9." = "datetime", "DTMONYY7." = "datetime",
    "DTWKDATX29." = "datetime", "DTYEAR4." = "datetime", "E8601DT19.3" = "datetime",
    "e8601dt" = "datetime", "B8601DT15." = "datetime", "E8601DN10." = "datetime",
    "B8601DN8." = "datetime", "MDYAMPM25." = "datetime",
    # times
    "TIME8." = "time", "time" = "time", "TIME12.3" = "time", "TIMEAMPM11." = "time",
    "TOD8." = "time", "HHMM5." = "time", "HOUR2." = "time", "MMSS5." = "time",
    "E8601TM8." = "time", "B8601TM6." = "time",
    # other formats, including near misses
    "BEST12." = "other", "BEST" = "other", "F8.2" = "other", "E8." = "other",
    "COMMA10.2" = "other", "DOLLAR12.2" = "other", "PERCENT8.1" = "other",
    "$CHAR20." = "other", "$" = "other", "$DATE9." = "other", "DATES" = "other",
    "DATETIMES" = "other", "TIMER" = "other", "E8601" = "other", "DT" = "other",
    "YY" = "other", "" = "other"
  )
  expect_identical(sas_format_kind(names(cases)), unname(cases))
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
  expect_identical(seen, c("DATE", "TIME"))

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
               "classify refused DATE", fixed = TRUE)
})
