\name{sas_missing_tag}
\alias{sas_missing_tag}
\title{Tags of SAS special missing values}
\description{
SAS has 28 missing values for numbers: the plain \code{.} and the special
\code{.A} to \code{.Z} and \code{._}. vorliq reads all of them as R's \code{NA}, so
that R code treats them as missing, and keeps the tag of a special one in the
double itself: its lower-case letter (or \code{_}) is stored in bits 32 to 39 of the
\code{NA}. Arithmetic ignores it; copying, subsetting and saving keep it.
\code{sas_missing_tag} reads it back.
}
\usage{
sas_missing_tag(x)
}
\arguments{
  \item{x}{A double vector, such as a numeric, \code{Date}, \code{POSIXct} or
    \code{hms} column read by vorliq.}
}
\value{
A character vector as long as \code{x}: \code{"A"} to \code{"Z"} or \code{"_"} for a
special missing value, \code{NA} for everything else (numbers, the plain missing
value, \code{NaN}).
}
\examples{
path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
df <- read_sas7bdat(path, columns = c("id", "score"))
data.frame(df, tag = sas_missing_tag(df$score))
is.na(df$score)          # every SAS missing value is NA
}
