\name{sas7bdat_open}
\alias{sas7bdat_open}
\alias{sas7bdat_next}
\alias{sas7bdat_close}
\alias{print.sas7bdat_reader}
\title{Read a SAS7BDAT file chunk by chunk}
\description{
\code{sas7bdat_open} opens a reader whose background thread decodes the file;
\code{sas7bdat_next} returns the next rows as a data frame, or \code{NULL} once every
row was delivered; \code{sas7bdat_close} stops the reader and releases the file. A
reader that is no longer referenced is closed by the garbage collector. Readers cannot
be saved and restored in another session.
}
\usage{
sas7bdat_open(path, columns = NULL, encoding = NULL, chunk_bytes = 0,
              n_max = Inf, skip = 0)
sas7bdat_next(reader, n = 65536L, dates = TRUE)
sas7bdat_close(reader)
\method{print}{sas7bdat_reader}(x, ...)
}
\arguments{
  \item{path, columns, encoding, chunk_bytes, n_max, skip}{As for \code{\link{read_sas7bdat}}; with a
    non-zero \code{chunk_bytes} a call to \code{sas7bdat_next} returns fewer rows once
    their estimated size reaches the budget (always at least one row).}
  \item{reader, x}{A reader from \code{sas7bdat_open}.}
  \item{n}{Most rows to return: a positive whole number, or \code{Inf} for every
    remaining row (within the reader's \code{chunk_bytes} budget, if it has one).}
  \item{dates}{As for \code{\link{read_sas7bdat}}.}
  \item{...}{Ignored.}
}
\value{
\code{sas7bdat_open}: a reader. \code{sas7bdat_next}: a data frame of 1 to \code{n}
rows, or \code{NULL} at the end. \code{sas7bdat_close}: \code{NULL}, invisibly.
}
\section{Interrupts}{
A read can be interrupted (Ctrl-C, Esc) while it waits for the decode thread or
converts rows. The interrupt stops the reader: its decode thread ends, the file is
closed and the reader's status becomes \code{"closed"}. A stopped reader cannot resume;
a later \code{sas7bdat_next} fails with an error of class \code{vorliq_error_closed}.
Open the file again to read it. An interrupted read never returns \code{NULL} or part of
the rows. Inside \code{\link{suspendInterrupts}} a read is not stopped: it runs to
completion and R acts on the interrupt afterwards.
}
\section{Errors}{
A file that fails part-way (for example a truncated file) first delivers every row
decoded before the failure, then raises the error on each later call; the reader's
status is then \code{"error"}. Error classes are listed in \code{\link{read_sas7bdat}}.
}
\seealso{\code{\link{sas7bdat_info}} for what a reader knows,
\code{\link{read_sas7bdat_chunked}} for a callback per chunk.}
\examples{
path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
reader <- sas7bdat_open(path, columns = c("name", "visit_date"))
reader
while (!is.null(rows <- sas7bdat_next(reader, n = 4))) print(rows)
sas7bdat_info(reader)$status      # "eof"
sas7bdat_close(reader)

# the rest of a file in one call
reader <- sas7bdat_open(path)
first <- sas7bdat_next(reader, n = 2)
rest <- sas7bdat_next(reader, n = Inf)
nrow(rest)
sas7bdat_close(reader)

# a closed reader cannot be read again
tryCatch(sas7bdat_next(reader), vorliq_error_closed = function(e) conditionMessage(e))
}
