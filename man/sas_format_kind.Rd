\name{sas_format_kind}
\alias{sas_format_kind}
\title{Classify SAS format names as dates, datetimes or times}
\description{
Tells which SAS formats display a number as a date (days since 1960-01-01), a
datetime (seconds since 1960-01-01 00:00:00) or a time of day (seconds since
midnight). The readers use it to give such columns R date classes.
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
\code{"time"} or \code{"other"}.
}
\examples{
sas_format_kind(c("DATE9.", "DATETIME20.", "TIME8.", "BEST12.", "mmddyys10."))
}
