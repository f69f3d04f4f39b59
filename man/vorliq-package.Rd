\name{vorliq-package}
\alias{vorliq-package}
\alias{vorliq}
\docType{package}
\title{Fast, exact reading of SAS7BDAT files}
\description{
Reads SAS7BDAT data sets into R data frames on a background decode thread, chunk by
chunk (\code{\link{sas7bdat_open}}) or whole (\code{\link{read_sas7bdat}}), keeping
SAS labels, formats, date classes and special missing values.
}
\keyword{package}
