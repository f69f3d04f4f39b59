\name{sas7bdat_open}
\alias{sas7bdat_open}
\alias{sas7bdat_next}
\alias{sas7bdat_info}
\alias{sas7bdat_close}
\alias{print.sas7bdat_reader}
\title{Read a SAS7BDAT file chunk by chunk}
\description{
\code{sas7bdat_open} opens a reader whose background thread decodes the file;
\code{sas7bdat_next} returns the next rows as a data frame, or \code{NULL} once every
row was delivered; \code{sas7bdat_info} describes the reader; \code{sas7bdat_close}
stops it and releases the file. A reader that is no longer referenced is closed by
the garbage collector. Readers cannot be saved and restored in another session.
}
\usage{
sas7bdat_open(path, columns = NULL, encoding = NULL, chunk_bytes = 0)
sas7bdat_next(reader, n = 65536L, dates = TRUE)
sas7bdat_info(reader)
sas7bdat_close(reader)
\method{print}{sas7bdat_reader}(x, ...)
}
\arguments{
  \item{path, columns, encoding, chunk_bytes}{As for \code{\link{read_sas7bdat}}; with a
    non-zero \code{chunk_bytes} a call to \code{sas7bdat_next} returns fewer rows once
    their estimated size reaches the budget (always at least one row).}
  \item{reader, x}{A reader from \code{sas7bdat_open}.}
  \item{n}{Most rows to return; must be positive.}
  \item{dates}{As for \code{\link{read_sas7bdat}}.}
  \item{...}{Ignored.}
}
\value{
\code{sas7bdat_open}: a reader. \code{sas7bdat_next}: a data frame of 1 to \code{n}
rows, or \code{NULL} at the end. \code{sas7bdat_close}: \code{NULL}, invisibly.
\code{sas7bdat_info}: a list with \code{path}, \code{status} (\code{"open"},
\code{"eof"}, \code{"error"} or \code{"closed"}), \code{rows_total},
\code{rows_delivered}, \code{rows_decoded}, \code{estimation_rows},
\code{estimated_row_bytes}, \code{compression}, \code{encoding}, \code{table_name},
\code{label}, \code{columns} (a data frame of name, type, width, format and label of
the selected columns), \code{file_opens}, \code{file_closes}, \code{bytes_read} and
\code{seeks}.
}
\examples{
path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
reader <- sas7bdat_open(path, columns = c("name", "visit_date"))
while (!is.null(rows <- sas7bdat_next(reader, n = 2L))) print(rows)
sas7bdat_info(reader)$status
sas7bdat_close(reader)
}
