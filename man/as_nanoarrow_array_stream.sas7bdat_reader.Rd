\name{as_nanoarrow_array_stream.sas7bdat_reader}
\alias{as_nanoarrow_array_stream.sas7bdat_reader}
\title{A SAS7BDAT reader as an Arrow array stream}
\description{
The method of \code{nanoarrow::as_nanoarrow_array_stream()} for a reader from
\code{\link{sas7bdat_open}}: an Arrow stream of record batches over the reader's
remaining rows, so that \pkg{nanoarrow}, \pkg{arrow} or \pkg{duckdb} consume a SAS file
batch by batch without a data frame in between.
}
\usage{
\method{as_nanoarrow_array_stream}{sas7bdat_reader}(x, ..., schema = NULL, n = 65536L,
  dates = TRUE, missing_tags = FALSE)
}
\arguments{
\item{x}{A reader from \code{\link{sas7bdat_open}}.}
\item{...}{Unused.}
\item{schema}{Must be \code{NULL}: the stream has the reader's own schema (see
\code{\link{sas7bdat_arrow_schema}}).}
\item{n}{Rows per batch.}
\item{dates, missing_tags}{As in \code{\link{sas7bdat_arrow_next}}.}
}
\details{
The batches are those \code{\link{sas7bdat_arrow_next}} returns, with the same schema
and SAS metadata; reading them consumes the reader's rows. The stream keeps the reader
alive. Batches are pulled on R's main thread (as nanoarrow, arrow and duckdb do when
called from R); a pull from another thread fails with an error. An interrupt while a
batch is read closes the reader and ends the stream with an error.
}
\value{A \code{nanoarrow_array_stream}.}
\examples{
if (requireNamespace("nanoarrow", quietly = TRUE)) {
  reader <- sas7bdat_open(system.file("extdata", "sample.sas7bdat", package = "vorliq"))
  stream <- nanoarrow::as_nanoarrow_array_stream(reader, n = 4)
  stream$get_next()   # the first 4 rows
  as.data.frame(stream) # the rest
  sas7bdat_close(reader)
}
}
