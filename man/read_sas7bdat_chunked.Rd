\name{read_sas7bdat_chunked}
\alias{read_sas7bdat_chunked}
\title{Process a SAS7BDAT file chunk by chunk with a callback}
\description{
Reads the file chunk by chunk and calls \code{callback(df, pos)} for each chunk,
where \code{df} is a data frame of up to \code{chunk_rows} rows and \code{pos} the
position (from 1) of its first row among the rows read (after \code{skip}). The read stops early when the
callback returns \code{FALSE}; any other value continues. The reader is closed when
the function returns, also on error.
}
\usage{
read_sas7bdat_chunked(path, callback, chunk_rows = 10000L, columns = NULL,
                      encoding = NULL, dates = TRUE, n_max = Inf, skip = 0,
                      chunk_bytes = 0, progress = interactive())
}
\arguments{
  \item{path, columns, encoding, dates, n_max, skip, chunk_bytes, progress}{As for
    \code{\link{read_sas7bdat}}.}
  \item{callback}{A function of two arguments, the chunk and the position of its
    first row.}
  \item{chunk_rows}{Most rows per chunk.}
}
\value{The number of rows handed to the callback, invisibly.}
\examples{
path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
# the mean score, two rows at a time
total <- 0
read_sas7bdat_chunked(path, function(df, pos) {
  total <<- total + sum(df$score, na.rm = TRUE)
}, chunk_rows = 2)
total

# stop after the first chunk
read_sas7bdat_chunked(path, function(df, pos) {
  print(df[, c("id", "name")])
  FALSE
}, chunk_rows = 3)
}
