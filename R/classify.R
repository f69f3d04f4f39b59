# Which SAS formats display a number as a calendar date, a date and time, or a time of
# day. The reader asks this for every numeric column that has a format, so that those
# columns can become Date, POSIXct or hms/difftime vectors.

# Formats with the separator variants B (blank), C (colon), D (dash), N (none),
# P (period) and S (slash) appended to the base name.
.sas_separated_date_bases <- c("DDMMYY", "MMDDYY", "YYMMDD", "MMYY", "YYMM", "YYQ", "YYQR")

.sas_date_formats <- c(
  "DATE", "DAY", "DDMMYY", "DOWNAME", "E8601DA", "B8601DA", "JULDAY", "JULIAN",
  "MMDDYY", "MMYY", "MONNAME", "MONTH", "MONYY", "NENGO", "MINGUO", "QTR", "QTRR",
  "WEEKDATE", "WEEKDATX", "WEEKDAY", "WORDDATE", "WORDDATX", "YEAR", "YYMM", "YYMMDD",
  "YYMON", "YYQ", "YYQR", "WEEKU", "WEEKV", "WEEKW",
  "NLDATE", "NLDATEL", "NLDATEM", "NLDATEMN", "NLDATES", "NLDATEW", "NLDATEWN",
  "NLDATEYM", "NLDATEYQ", "NLDATEYR", "NLDATEYW",
  as.vector(outer(.sas_separated_date_bases, c("B", "C", "D", "N", "P", "S"), paste0))
)

.sas_datetime_formats <- c(
  "DATETIME", "DATEAMPM", "DTDATE", "DTMONYY", "DTWKDATX", "DTYEAR", "DTYYQC",
  "E8601DT", "B8601DT", "E8601DN", "B8601DN", "E8601DZ", "B8601DZ", "E8601DX", "B8601DX",
  "E8601LX", "B8601LX", "MDYAMPM", "NLDATM", "NLDATMAP", "NLDATML", "NLDATMM",
  "NLDATMS", "NLDATMW"
)

.sas_time_formats <- c(
  "TIME", "TIMEAMPM", "TOD", "HHMM", "HOUR", "MMSS", "E8601TM", "B8601TM",
  "E8601TZ", "B8601TZ", "E8601TX", "B8601TX", "E8601LZ", "B8601LZ", "NLTIME", "NLTIMAP"
)

.sas_format_kinds <- c(
  stats::setNames(rep("date", length(.sas_date_formats)), .sas_date_formats),
  stats::setNames(rep("datetime", length(.sas_datetime_formats)), .sas_datetime_formats),
  stats::setNames(rep("time", length(.sas_time_formats)), .sas_time_formats)
)

# Bare SAS format name: upper case, without surrounding blanks, width and decimals.
# A format name never ends in a digit, so trailing digits and a period are the width
# and the decimals ("E8601DT19.3" is E8601DT of width 19 with 3 decimals).
sas_format_base <- function(format) {
  name <- toupper(trimws(format))
  sub("[0-9]*([.][0-9]*)?$", "", name)
}

# "date", "datetime", "time" or "other" for each format name; case-insensitive on the
# name. Missing and empty names are "other".
sas_format_kind <- function(format) {
  if (is.factor(format)) format <- as.character(format)
  if (!is.character(format)) {
    stop("A SAS format name must be a character vector.", call. = FALSE)
  }
  kind <- unname(.sas_format_kinds[sas_format_base(enc2utf8(format))])
  kind[is.na(kind)] <- "other"
  kind
}
