\name{sas7bdat_arrow_next}
\alias{sas7bdat_arrow_next}
\alias{sas7bdat_arrow_schema}
\alias{sas7bdat_arrow_allocated_bytes}
\title{Arrow record batches of a SAS7BDAT reader}
\description{
\code{sas7bdat_arrow_next()} returns the next rows of a reader as one Arrow record
batch: a \code{nanoarrow_array} of a struct type with one child per selected column.
\code{sas7bdat_arrow_schema()} returns the schema those batches have.
\code{sas7bdat_arrow_allocated_bytes()} reports the memory the batches' column buffers
have taken. The first two need the package \pkg{nanoarrow}.
}
\usage{
sas7bdat_arrow_next(reader, n = 65536L, dates = TRUE, missing_tags = FALSE)
sas7bdat_arrow_schema(reader, dates = TRUE, missing_tags = FALSE)
sas7bdat_arrow_allocated_bytes(reader, reset = FALSE)
}
\arguments{
\item{reader}{A reader from \code{\link{sas7bdat_open}}.}
\item{n}{The largest number of rows in the batch (a byte budget given to
\code{sas7bdat_open} may make batches smaller).}
\item{dates}{\code{TRUE}: date columns become Arrow dates (date32) and datetime
columns UTC timestamps in microseconds. \code{FALSE}: every number keeps its SAS value
(days or seconds since 1960-01-01).}
\item{missing_tags}{\code{TRUE}: every numeric column gets a text column named
\code{"<column>_sas_missing"} holding the letter (\code{"a"} to \code{"z"}, \code{"_"})
of each SAS special missing value (\code{.A} to \code{.Z}, \code{._}) and null
elsewhere.}
\item{reset}{Set the count back to zero after reading it.}
}
\details{
Every SAS missing value is an Arrow null; the tag columns keep what kind of missing
value it was. Time columns are seconds since midnight (float64) either way.

The SAS metadata travels as Arrow metadata. Schema: \code{"sas.table_name"},
\code{"sas.label"}, \code{"sas.encoding"}. Each column: \code{"sas.label"},
\code{"sas.format"}, \code{"sas.type"} (\code{"numeric"}, \code{"character"},
\code{"date"}, \code{"datetime"} or \code{"time"}), \code{"sas.units"} (what the numbers
count: \code{"original"} for SAS values, \code{"days since 1970-01-01"},
\code{"microseconds since 1970-01-01 UTC"} or \code{"seconds"}) and
\code{"sas.missing_tags"} (the name of its tag column, or empty). A tag column has
\code{"sas.missing_for"}, the column it belongs to.

A batch owns its memory: it stays valid after later batches and after the reader is
closed. A date that is not a whole number of days, or a datetime beyond the range of
a microsecond timestamp, fails the batch with an error of class
\code{"vorliq_error_arrow"} naming the column; the rows of a failed batch are not
consumed, so the next call (for example with \code{dates = FALSE}) offers them again.
}
\value{
\code{sas7bdat_arrow_next()}: a \code{nanoarrow_array}, or \code{NULL} at the end of
the data. \code{sas7bdat_arrow_schema()}: a \code{nanoarrow_schema}.
\code{sas7bdat_arrow_allocated_bytes()}: the bytes of column buffers allocated since
the reader was opened or last reset (a double).
}
\seealso{\code{\link{sas7bdat_to_parquet}}, \code{\link{as_nanoarrow_array_stream.sas7bdat_reader}}}
\examples{
if (requireNamespace("nanoarrow", quietly = TRUE)) {
  reader <- sas7bdat_open(system.file("extdata", "sample.sas7bdat", package = "vorliq"))
  batch <- sas7bdat_arrow_next(reader, n = 4, missing_tags = TRUE)
  as.data.frame(batch)
  sas7bdat_arrow_schema(reader)$children$visit_date$metadata
  sas7bdat_arrow_allocated_bytes(reader)
  sas7bdat_close(reader)
}
}
