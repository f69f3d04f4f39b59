\name{read_sas7bdat}
\alias{read_sas7bdat}
\title{Read a whole SAS7BDAT file into a data frame}
\description{
Opens the file, decodes it on a background thread and returns every row as one data
frame; the reader is closed before the function returns, also on failure.
}
\usage{
read_sas7bdat(path, columns = NULL, encoding = NULL, dates = TRUE,
              n_max = Inf, skip = 0, chunk_rows = 65536L, chunk_bytes = 0,
              progress = interactive())
}
\arguments{
  \item{path}{Path of the file (\code{~} is expanded).}
  \item{columns}{The columns to read, in the order wanted: names, or positions in the
    file (1 is the first column); \code{NULL} for all columns in file order. A name the
    file does not hold exactly is matched without regard to case, as SAS does.}
  \item{encoding}{Character encoding of the file's text (an iconv name such as
    \code{"BIG-5"} or \code{"latin1"}), overriding the one the file declares;
    \code{NULL} to use the file's own.}
  \item{dates}{\code{TRUE} to turn columns with SAS date, datetime and time formats
    (see \code{\link{sas_format_kind}}) into \code{Date}, \code{POSIXct} (UTC) and
    \code{hms} vectors; \code{FALSE} to keep every number as stored (days or seconds
    since 1960-01-01, seconds since midnight).}
  \item{n_max}{Most rows to read: a non-negative whole number, or \code{Inf} for
    all.}
  \item{skip}{Rows to leave out at the start of the file. Skipped rows are passed
    over by the decoder without being converted.}
  \item{chunk_rows}{Most rows handed over from the decode thread per step. Changes
    memory use and responsiveness, not the result.}
  \item{chunk_bytes}{Byte budget per handed-over chunk; 0 for no limit.}
  \item{progress}{Show a progress bar when the read runs for more than a few
    seconds. On by default only in interactive sessions.}
}
\value{
A data frame. Columns carry the SAS variable label in attribute \code{"label"} and
the SAS format name in \code{"format.sas"}; the data frame carries the file label in
\code{"label"}.

SAS missing values are \code{NA}. The special missing values \code{.A} to \code{.Z}
and \code{._} are \code{NA} too, but keep their tag: the lower-case letter (or
\code{_}) is stored in bits 32 to 39 of the double, where ordinary R arithmetic
ignores it; \code{\link{sas_missing_tag}} reads it back.
}
\section{Memory}{
On Linux, a result column of 2 MiB or more (262,144 rows and up) gets memory of its
own, aligned and advised for transparent huge pages when the system offers them, so
that filling it takes one page fault per 2 MiB instead of one per 4 KiB. R frees such
a column like any other vector and \code{object.size()} counts it, but R's own heap
figures (\code{gc()}, and the limit set by \code{mem.maxVSize()}) leave it out.
vorliq counts these columns itself and runs R's garbage collector before a new one
once they have doubled since the last collection, so results no longer referenced are
given back as they would be on R's own heap.
}
\section{Errors}{
Every error is a condition of class \code{"vorliq_error"} with a subclass that says
what went wrong, and a message that names the file:
\describe{
  \item{\code{vorliq_error_open}}{the file cannot be opened (missing, a directory, not
    a regular file, no permission).}
  \item{\code{vorliq_error_format}}{the file is not a SAS7BDAT file, is empty,
    compressed (gzip and the like), damaged or uses features the reader does not
    support; a truncated file has the further class
    \code{vorliq_error_truncated}.}
  \item{\code{vorliq_error_encoding}}{an unknown \code{encoding}, or text that cannot
    be converted; pass \code{encoding} to override the file's own.}
  \item{\code{vorliq_error_column}}{a requested column does not exist or is asked for
    twice.}
  \item{\code{vorliq_error_argument}}{an argument of the wrong type or value; the
    message names the argument.}
  \item{\code{vorliq_error_closed}}{a read from a closed reader.}
  \item{\code{vorliq_error_read}}{the operating system failed to read the file.}
}
The condition's \code{file} field holds the path and its \code{detail} field the
native library's own message.
}
\seealso{\code{\link{sas7bdat_open}} and \code{\link{read_sas7bdat_chunked}} to read
a file chunk by chunk, \code{\link{sas7bdat_info}} for a file's columns without reading
its rows.}
\examples{
path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
df <- read_sas7bdat(path)
str(df)
df$appointment           # a time of day, printed as hh:mm:ss
attr(df$visit_date, "format.sas")

# columns by name (any case) or position; numbers as stored
read_sas7bdat(path, columns = c("ID", "visit_date"), dates = FALSE)
read_sas7bdat(path, columns = c(2, 1))

# rows 3 and 4 only
read_sas7bdat(path, skip = 2, n_max = 2)

# errors are classed conditions
tryCatch(read_sas7bdat("no-such-file.sas7bdat"),
         vorliq_error_open = function(e) conditionMessage(e))
}
