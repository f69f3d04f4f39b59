\name{sas_format_kind}
\alias{sas_format_kind}
\title{Classify SAS format names as dates, datetimes or times}
\description{
Tells which SAS formats display a number as a date (days since 1960-01-01), a
datetime (seconds since 1960-01-01 00:00:00) or a time of day (seconds since
midnight). The readers use it to give such columns R date classes: \code{Date},
\code{POSIXct} in UTC, and \code{hms}.
}
\usage{
sas_format_kind(format)
}
\arguments{
  \item{format}{Character vector of SAS format names, with or without width and
    decimals (\code{"DATE9."}, \code{"datetime20"}, \code{"E8601DT19.3"}); the case of
    the name does not matter.}
}
\value{
A character vector of the same length holding \code{"date"}, \code{"datetime"},
\code{"time"} or \code{"other"} (also for \code{NA} and empty names).
}
\section{The formats}{
The kind tells what the stored number is, not what the format shows. \code{DTDATE}
shows the date of a datetime, so it is a datetime format. \code{TOD} shows the time of
day of a time or of a datetime, and files store datetimes under it, so \code{TOD}
columns are read as datetimes: nothing is lost, and a pure time of day reads as that
time on 1960-01-01. The date formats \code{DDMMYY}, \code{MMDDYY}, \code{YYMMDD},
\code{MMYY}, \code{YYMM}, \code{YYQ} and \code{YYQR} also come with a separator letter
appended (\code{B}, \code{C}, \code{D}, \code{N}, \code{P}, \code{S}), as in
\code{MMDDYYS10.}.
\describe{
  \item{date}{B8601DA, DATE, DAY, DDMMYY, DDMMYYB, DDMMYYC, DDMMYYD, DDMMYYN, DDMMYYP,
DDMMYYS, DOWNAME, E8601DA, EURDFDD, EURDFDE, EURDFDN, EURDFDWN, EURDFMN,
EURDFMY, EURDFWDX, EURDFWKX, HDATE, HEBDATE, IS8601DA, JULDAY, JULIAN, MINGUO,
MMDDYY, MMDDYYB, MMDDYYC, MMDDYYD, MMDDYYN, MMDDYYP, MMDDYYS, MMYY, MMYYB,
MMYYC, MMYYD, MMYYN, MMYYP, MMYYS, MONNAME, MONTH, MONYY, NENGO, NLDATE,
NLDATEL, NLDATEM, NLDATEMD, NLDATEMDL, NLDATEMDM, NLDATEMDS, NLDATEMN, NLDATES,
NLDATEW, NLDATEWN, NLDATEYM, NLDATEYML, NLDATEYMM, NLDATEYMS, NLDATEYQ,
NLDATEYQL, NLDATEYQM, NLDATEYQS, NLDATEYR, NLDATEYW, PDJULG, PDJULI, QTR, QTRR,
WEEKDATE, WEEKDATX, WEEKDAY, WEEKU, WEEKV, WEEKW, WORDDATE, WORDDATX, YEAR,
YYMM, YYMMB, YYMMC, YYMMD, YYMMDD, YYMMDDB, YYMMDDC, YYMMDDD, YYMMDDN, YYMMDDP,
YYMMDDS, YYMMN, YYMMP, YYMMS, YYMON, YYQ, YYQB, YYQC, YYQD, YYQN, YYQP, YYQR,
YYQRB, YYQRC, YYQRD, YYQRN, YYQRP, YYQRS, YYQS}
  \item{datetime}{B8601DN, B8601DT, B8601DX, B8601DZ, B8601LX, DATEAMPM, DATETIME, DTDATE,
DTMONYY, DTWKDATX, DTYEAR, DTYYQC, E8601DN, E8601DT, E8601DX, E8601DZ, E8601LX,
EURDFDT, IS8601DN, IS8601DT, IS8601DZ, MDYAMPM, NLDATM, NLDATMAP, NLDATMDT,
NLDATML, NLDATMM, NLDATMMD, NLDATMMDL, NLDATMMDM, NLDATMMDS, NLDATMMN, NLDATMS,
NLDATMTM, NLDATMTZ, NLDATMW, NLDATMWN, NLDATMWZ, NLDATMYM, NLDATMYML,
NLDATMYMM, NLDATMYMS, NLDATMYQ, NLDATMYQL, NLDATMYQM, NLDATMYQS, NLDATMYR,
NLDATMYW, NLDATMZ, TOD}
  \item{time}{B8601LZ, B8601TM, B8601TX, B8601TZ, E8601LZ, E8601TM, E8601TX, E8601TZ, HHMM,
HOUR, IS8601LZ, IS8601TM, IS8601TZ, MMSS, NLTIMAP, NLTIME, TIME, TIMEAMPM}
}
}
\examples{
sas_format_kind(c("DATE9.", "DATETIME20.", "TIME8.", "BEST12.", "mmddyys10.",
                  "IS8601DA10.", "TOD8.", "EURDFDD10."))
}
