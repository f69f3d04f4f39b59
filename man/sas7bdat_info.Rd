\name{sas7bdat_info}
\alias{sas7bdat_info}
\title{What a reader knows about its file}
\description{
Describes a SAS7BDAT file and how far a reader has come. Given a path, opens the file,
reads its metadata (no rows) and closes it again; given a reader, reports its current
state, also after the end of the data, an error or \code{\link{sas7bdat_close}}.
}
\usage{
sas7bdat_info(x, columns = NULL, encoding = NULL)
}
\arguments{
  \item{x}{A reader from \code{\link{sas7bdat_open}}, or the path of a file.}
  \item{columns, encoding}{With a path: as for \code{\link{read_sas7bdat}}. Ignored for
    a reader.}
}
\value{
A list:
\describe{
  \item{path}{The file's path.}
  \item{status}{\code{"open"} (rows may remain), \code{"eof"} (every row was
    delivered), \code{"error"} (decoding failed; the next read raises the error) or
    \code{"closed"} (stopped by \code{sas7bdat_close}, an interrupt, or, for a path,
    after its metadata was read).}
  \item{rows_total}{The number of rows the reader will deliver: the number the file
    declares, or the rows within the window of \code{skip} and \code{n_max}.}
  \item{rows_delivered}{Rows handed to R so far.}
  \item{rows_decoded}{Rows the decode thread has completed so far (it runs at most
    one chunk ahead of R).}
  \item{estimation_rows, estimated_row_bytes}{The estimated size of a row in R, in
    bytes, and the number of rows it rests on (at most 256); \code{chunk_bytes}
    budgets are counted in these bytes.}
  \item{compression}{\code{"none"}, \code{"RLE"} or \code{"RDC"}: how the file stores
    its rows.}
  \item{encoding}{The character encoding the file declares; empty when none.}
  \item{table_name}{The data-set name stored in the file.}
  \item{label}{The data-set label; empty when none.}
  \item{columns}{A data frame with one row per selected column: \code{name},
    \code{type} (\code{"double"} or \code{"character"}; dates and times are doubles
    in the file), \code{width} (storage width in bytes), \code{format} and
    \code{label} (empty when none).}
  \item{file_opens, file_closes, bytes_read, seeks}{The reader's file operations so
    far.}
}
}
\examples{
path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
info <- sas7bdat_info(path)      # metadata only, no rows read
info$rows_total
info$columns

reader <- sas7bdat_open(path)
invisible(sas7bdat_next(reader, n = 4))
str(sas7bdat_info(reader))
sas7bdat_close(reader)
sas7bdat_info(reader)$status     # "closed"
}
