# Which SAS formats display a number as a calendar date, a date and time, or a time of
# day. The reader asks this for every numeric column that has a format, so that those
# columns can become Date, POSIXct or hms vectors. This is the one table of such
# formats; the help page of sas_format_kind() (below) lists it for users.
#
# The kind is what the stored number is, not what the format shows: DTDATE shows the
# date part of a datetime, so a DTDATE column holds datetimes. TOD shows the time of
# day of a time or of a datetime value, and the files that use it hold datetimes, so
# TOD columns are read as datetimes: nothing is lost, and a pure time value still
# reads as that time on 1960-01-01.

# Formats with the separator variants B (blank), C (colon), D (dash), N (none),
# P (period) and S (slash) appended to the base name.
.sas_separated_date_bases <- c("DDMMYY", "MMDDYY", "YYMMDD", "MMYY", "YYMM", "YYQ", "YYQR")

.sas_date_formats <- c(
  # day, month, quarter and year pictures
  "DATE", "DAY", "DDMMYY", "DOWNAME", "JULDAY", "JULIAN", "MMDDYY", "MMYY", "MONNAME",
  "MONTH", "MONYY", "QTR", "QTRR", "WEEKDATE", "WEEKDATX", "WEEKDAY", "WORDDATE",
  "WORDDATX", "YEAR", "YYMM", "YYMMDD", "YYMON", "YYQ", "YYQR", "WEEKU", "WEEKV", "WEEKW",
  "PDJULG", "PDJULI",
  # calendars of other eras
  "NENGO", "MINGUO", "HDATE", "HEBDATE",
  # ISO 8601 (extended, basic and the IS8601 names)
  "E8601DA", "B8601DA", "IS8601DA",
  # European language date formats
  "EURDFDD", "EURDFDE", "EURDFDN", "EURDFDWN", "EURDFMN", "EURDFMY", "EURDFWDX", "EURDFWKX",
  # national language date formats
  "NLDATE", "NLDATEL", "NLDATEM", "NLDATEMN", "NLDATES", "NLDATEW", "NLDATEWN",
  "NLDATEMD", "NLDATEMDL", "NLDATEMDM", "NLDATEMDS", "NLDATEYM", "NLDATEYML", "NLDATEYMM",
  "NLDATEYMS", "NLDATEYQ", "NLDATEYQL", "NLDATEYQM", "NLDATEYQS", "NLDATEYR", "NLDATEYW",
  as.vector(outer(.sas_separated_date_bases, c("B", "C", "D", "N", "P", "S"), paste0))
)

.sas_datetime_formats <- c(
  "DATETIME", "DATEAMPM", "DTDATE", "DTMONYY", "DTWKDATX", "DTYEAR", "DTYYQC", "MDYAMPM",
  # time of day of a datetime (see above)
  "TOD",
  # ISO 8601: date and time, with or without a zone; DN is the date part of a datetime
  "E8601DT", "B8601DT", "IS8601DT", "E8601DN", "B8601DN", "IS8601DN",
  "E8601DZ", "B8601DZ", "IS8601DZ", "E8601DX", "B8601DX", "E8601LX", "B8601LX",
  "EURDFDT",
  "NLDATM", "NLDATMAP", "NLDATMDT", "NLDATML", "NLDATMM", "NLDATMMD", "NLDATMMDL",
  "NLDATMMDM", "NLDATMMDS", "NLDATMMN", "NLDATMS", "NLDATMTM", "NLDATMTZ", "NLDATMW",
  "NLDATMWN", "NLDATMWZ", "NLDATMYM", "NLDATMYML", "NLDATMYMM", "NLDATMYMS", "NLDATMYQ",
  "NLDATMYQL", "NLDATMYQM", "NLDATMYQS", "NLDATMYR", "NLDATMYW", "NLDATMZ"
)

.sas_time_formats <- c(
  "TIME", "TIMEAMPM", "HHMM", "HOUR", "MMSS",
  "E8601TM", "B8601TM", "IS8601TM", "E8601TZ", "B8601TZ", "IS8601TZ",
  "E8601TX", "B8601TX", "E8601LZ", "B8601LZ", "IS8601LZ",
  "NLTIME", "NLTIMAP"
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
#' Classify SAS format names as dates, datetimes or times
#'
#' Tells which SAS formats display a number as a date (days since 1960-01-01), a
#' datetime (seconds since 1960-01-01 00:00:00) or a time of day (seconds since
#' midnight). The readers use it to give such columns R date classes: \code{Date},
#' \code{POSIXct} in UTC, and \code{hms}.
#'
#' @param format Character vector of SAS format names, with or without width and
#'   decimals (\code{"DATE9."}, \code{"datetime20"}, \code{"E8601DT19.3"}); the case of
#'   the name does not matter.
#' @return
#' A character vector of the same length holding \code{"date"}, \code{"datetime"},
#' \code{"time"} or \code{"other"} (also for \code{NA} and empty names).
#'
#' @section The formats:
#' The kind tells what the stored number is, not what the format shows. \code{DTDATE}
#' shows the date of a datetime, so it is a datetime format. \code{TOD} shows the time of
#' day of a time or of a datetime, and files store datetimes under it, so \code{TOD}
#' columns are read as datetimes: nothing is lost, and a pure time of day reads as that
#' time on 1960-01-01. The date formats \code{DDMMYY}, \code{MMDDYY}, \code{YYMMDD},
#' \code{MMYY}, \code{YYMM}, \code{YYQ} and \code{YYQR} also come with a separator letter
#' appended (\code{B}, \code{C}, \code{D}, \code{N}, \code{P}, \code{S}), as in
#' \code{MMDDYYS10.}.
#' \describe{
#'   \item{date}{B8601DA, DATE, DAY, DDMMYY, DDMMYYB, DDMMYYC, DDMMYYD, DDMMYYN, DDMMYYP,
#' DDMMYYS, DOWNAME, E8601DA, EURDFDD, EURDFDE, EURDFDN, EURDFDWN, EURDFMN,
#' EURDFMY, EURDFWDX, EURDFWKX, HDATE, HEBDATE, IS8601DA, JULDAY, JULIAN, MINGUO,
#' MMDDYY, MMDDYYB, MMDDYYC, MMDDYYD, MMDDYYN, MMDDYYP, MMDDYYS, MMYY, MMYYB,
#' MMYYC, MMYYD, MMYYN, MMYYP, MMYYS, MONNAME, MONTH, MONYY, NENGO, NLDATE,
#' NLDATEL, NLDATEM, NLDATEMD, NLDATEMDL, NLDATEMDM, NLDATEMDS, NLDATEMN, NLDATES,
#' NLDATEW, NLDATEWN, NLDATEYM, NLDATEYML, NLDATEYMM, NLDATEYMS, NLDATEYQ,
#' NLDATEYQL, NLDATEYQM, NLDATEYQS, NLDATEYR, NLDATEYW, PDJULG, PDJULI, QTR, QTRR,
#' WEEKDATE, WEEKDATX, WEEKDAY, WEEKU, WEEKV, WEEKW, WORDDATE, WORDDATX, YEAR,
#' YYMM, YYMMB, YYMMC, YYMMD, YYMMDD, YYMMDDB, YYMMDDC, YYMMDDD, YYMMDDN, YYMMDDP,
#' YYMMDDS, YYMMN, YYMMP, YYMMS, YYMON, YYQ, YYQB, YYQC, YYQD, YYQN, YYQP, YYQR,
#' YYQRB, YYQRC, YYQRD, YYQRN, YYQRP, YYQRS, YYQS}
#'   \item{datetime}{B8601DN, B8601DT, B8601DX, B8601DZ, B8601LX, DATEAMPM, DATETIME, DTDATE,
#' DTMONYY, DTWKDATX, DTYEAR, DTYYQC, E8601DN, E8601DT, E8601DX, E8601DZ, E8601LX,
#' EURDFDT, IS8601DN, IS8601DT, IS8601DZ, MDYAMPM, NLDATM, NLDATMAP, NLDATMDT,
#' NLDATML, NLDATMM, NLDATMMD, NLDATMMDL, NLDATMMDM, NLDATMMDS, NLDATMMN, NLDATMS,
#' NLDATMTM, NLDATMTZ, NLDATMW, NLDATMWN, NLDATMWZ, NLDATMYM, NLDATMYML,
#' NLDATMYMM, NLDATMYMS, NLDATMYQ, NLDATMYQL, NLDATMYQM, NLDATMYQS, NLDATMYR,
#' NLDATMYW, NLDATMZ, TOD}
#'   \item{time}{B8601LZ, B8601TM, B8601TX, B8601TZ, E8601LZ, E8601TM, E8601TX, E8601TZ, HHMM,
#' HOUR, IS8601LZ, IS8601TM, IS8601TZ, MMSS, NLTIMAP, NLTIME, TIME, TIMEAMPM}
#' }
#' @examples
#' sas_format_kind(c("DATE9.", "DATETIME20.", "TIME8.", "BEST12.", "mmddyys10.",
#'                   "IS8601DA10.", "TOD8.", "EURDFDD10."))
#' @export
sas_format_kind <- function(format) {
  if (is.factor(format)) format <- as.character(format)
  if (!is.character(format)) {
    vorliq_abort("A SAS format name must be a character vector.",
                 class = "vorliq_error_argument", call = sys.call())
  }
  kind <- unname(.sas_format_kinds[sas_format_base(enc2utf8(format))])
  kind[is.na(kind)] <- "other"
  kind
}
