\name{read_sas7bdat}
\alias{read_sas7bdat}
\title{Read a whole SAS7BDAT file into a data frame}
\description{
Opens the file, decodes it on a background thread and returns every row as one data
frame; the reader is closed before the function returns, also on failure.
}
\usage{
read_sas7bdat(path, columns = NULL, encoding = NULL, dates = TRUE,
              chunk_rows = 65536L, chunk_bytes = 0)
}
\arguments{
  \item{path}{Path of the file (\code{~} is expanded).}
  \item{columns}{Names of the columns to read, in the order wanted; \code{NULL} for all
    columns in file order.}
  \item{encoding}{Character encoding of the file's text (an iconv name such as
    \code{"BIG-5"}), overriding the one the file declares; \code{NULL} to use the
    file's own.}
  \item{dates}{\code{TRUE} to turn columns with SAS date, datetime and time formats
    into \code{Date}, \code{POSIXct} (UTC) and \code{hms}/\code{difftime} vectors;
    \code{FALSE} to keep every number as stored (days or seconds since 1960-01-01).}
  \item{chunk_rows}{Most rows handed over from the decode thread per step. Changes
    memory use and responsiveness, not the result.}
  \item{chunk_bytes}{Byte budget per handed-over chunk; 0 for no limit.}
}
\value{
A data frame. Columns carry the SAS variable label in attribute \code{"label"} and
the SAS format name in \code{"format.sas"}; the data frame carries the file label in
\code{"label"}. SAS missing values are \code{NA}; the special missing values
\code{.A} to \code{.Z} and \code{._} keep their lower-case tag letter in bits 32 to 39
of the double.
}
\seealso{\code{\link{sas7bdat_open}} to read a file chunk by chunk.}
\examples{
path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
df <- read_sas7bdat(path)
str(df)
}
