\name{sas7bdat_to_parquet}
\alias{sas7bdat_to_parquet}
\title{Convert SAS7BDAT files to Parquet}
\description{
Writes each SAS file to a Parquet file without reading it whole. The native writer
takes the decoded rows batch by batch, straight from the decode thread, and encodes and
compresses them on worker threads while the next rows are decoded; no R object is made
per row or value. Memory stays at about one row group of encoded data whatever the
size of the file. No other package is needed.
}
\usage{
sas7bdat_to_parquet(path, parquet_path, columns = NULL, dates = TRUE,
                    missing_tags = FALSE, encoding = NULL, chunk_rows = 65536L,
                    compression = "snappy", compression_level = NULL,
                    row_group_rows = 1e6, row_group_bytes = 128 * 2^20,
                    overwrite = FALSE)
}
\arguments{
\item{path}{One or more SAS7BDAT files.}
\item{parquet_path}{The Parquet file to write for a single input; a directory (which
must exist) for several inputs, or when it names an existing directory: each input
then becomes \code{<base name>.parquet} in it, a folder that DuckDB, Arrow or Spark open
as one dataset.}
\item{columns}{Columns to keep, as in \code{\link{sas7bdat_open}}.}
\item{dates}{\code{TRUE}: date columns become Parquet \code{DATE} and datetime columns
\code{TIMESTAMP} in microseconds, with the SAS clock value and no time zone
(\code{isAdjustedToUTC = false}; see Details). \code{FALSE}: SAS values as doubles. Time
columns are seconds since midnight (double) either way.}
\item{missing_tags}{\code{TRUE}: one text column \code{"<column>_sas_missing"} per
numeric column holding the letter of each special missing value (\code{"a"} for
\code{.A}, \dots, \code{"_"} for \code{._}), null for a plain missing value or a number.}
\item{encoding}{Forces the character encoding of the SAS file, as in
\code{\link{sas7bdat_open}}.}
\item{chunk_rows}{Rows taken from the decoder at a time. It does not decide the row
groups.}
\item{compression}{\code{"snappy"} (the default), \code{"zstd"}, \code{"gzip"} or
\code{"uncompressed"}, through the system's compression libraries. A codec this build
of vorliq was made without is an error of class \code{"vorliq_error_argument"}.}
\item{compression_level}{\code{NULL} for the codec's default (zstd 3, gzip 6), or a
level: zstd 1 to 22, gzip 1 to 9; snappy has none.}
\item{row_group_rows, row_group_bytes}{A row group ends once it holds
\code{row_group_rows} rows or its columns take \code{row_group_bytes} bytes encoded,
whichever comes first. Parquet readers read and skip whole row groups; the defaults
(a million rows or 128 MB) suit DuckDB, Arrow and Spark.}
\item{overwrite}{Replace existing target files. Without it an existing target is an
error and nothing is written, and a target that another process creates meanwhile is
never replaced.}
}
\details{
Every target is checked before anything is written: a missing target directory, an
existing target file without \code{overwrite = TRUE}, or a target that is one of the
SAS files (also through a link) is an error of class \code{"vorliq_error_target"}.
Each file is written under a temporary name in the target directory, every write
checked; only when every output of the call is complete are they moved to their
targets. An error (a damaged input, a full disk, a read-only directory), or an
interrupt, leaves no temporary file and none of the call's outputs: a call with
several inputs either writes them all or none, and its error names the input that
failed. Paths are used as given, also non-ASCII ones in a C locale.

Text columns are dictionary-encoded, falling back to plain encoding for columns with
too many distinct texts; pages and row groups carry minimum, maximum and null count,
so readers can skip row groups. Blank SAS texts are empty strings, missing numbers
nulls.

SAS datetimes carry no time zone, and neither do the Parquet timestamps: a reader shows
the SAS clock value whatever its session's time zone (DuckDB reads them as
\code{TIMESTAMP}, not \code{TIMESTAMPTZ}; nanoparquet as \code{POSIXct} without a
\code{tzone}, printed in the session's zone with the same numbers as
\code{read_sas7bdat()}'s UTC values). The microseconds are exactly those of the Arrow
export.

A value the chosen Parquet type cannot hold
exactly (a fractional date, a datetime out of the timestamp range) fails the conversion
with an error of class \code{"vorliq_error_arrow"} naming the column; \code{dates = FALSE}
converts such files.

The SAS metadata is stored as the Parquet key-value metadata \code{"sas"}, one JSON
document:
\preformatted{
{"table_name": "...", "label": "...", "encoding": "...", "dates": true,
 "columns": [{"name": "...", "label": "...", "format": "...",
              "type": "numeric|character|date|datetime|time",
              "units": "...", "missing_tags": "..."}, ...],
 "missing_tags": {"<tag column>": "<column>", ...}}
}
\code{"units"} says what the stored numbers count (\code{"original"} for SAS values);
\code{"missing_tags"} of a column names its tag column (empty for none). The key
\code{"ARROW:schema"} holds the Arrow schema of \code{\link{sas7bdat_arrow_schema}}
(datetimes as timestamps without a zone), with
the same metadata as table and field metadata (\code{"sas.label"}, \code{"sas.format"},
\code{"sas.type"}, \code{"sas.units"}, \code{"sas.missing_tags"} or
\code{"sas.missing_for"}), so Arrow readers of the file see them too.
}
\value{The path(s) of the written Parquet file(s), invisibly.}
\seealso{\code{\link{sas7bdat_arrow_next}}, \code{\link{read_sas7bdat}}}
\examples{
sas <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
out <- tempfile(fileext = ".parquet")
sas7bdat_to_parquet(sas, out, missing_tags = TRUE, row_group_rows = 1e6)
if (requireNamespace("nanoparquet", quietly = TRUE)) {
  nanoparquet::read_parquet(out)
  nanoparquet::read_parquet_metadata(out)$file_meta_data$key_value_metadata
}
unlink(out)
}
