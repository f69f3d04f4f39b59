\name{sas7bdat_to_parquet}
\alias{sas7bdat_to_parquet}
\title{Convert SAS7BDAT files to Parquet, batch by batch}
\description{
Writes each SAS file to a Parquet file without reading it whole: the rows go through
the Arrow export in batches of \code{chunk_rows}, each batch becoming one row group, so
memory stays at about one batch whatever the size of the file. Needs the packages
\pkg{nanoarrow} and \pkg{nanoparquet}.
}
\usage{
sas7bdat_to_parquet(path, parquet_path, columns = NULL, dates = TRUE,
                    missing_tags = FALSE, encoding = NULL, chunk_rows = 65536L,
                    compression = "snappy", overwrite = FALSE)
}
\arguments{
\item{path}{One or more SAS7BDAT files.}
\item{parquet_path}{The Parquet file to write for a single input; a directory (which
must exist) for several inputs, or when it names an existing directory: each input
then becomes \code{<base name>.parquet} in it, a folder that DuckDB, Arrow or Spark open
as one dataset.}
\item{columns}{Columns to keep, as in \code{\link{sas7bdat_open}}.}
\item{dates}{\code{TRUE}: date columns become Parquet \code{DATE} and datetime columns
\code{TIMESTAMP} (microseconds, UTC). \code{FALSE}: SAS values as doubles. Time columns
are seconds since midnight (double) either way.}
\item{missing_tags}{\code{TRUE}: one text column \code{"<column>_sas_missing"} per
numeric column holding the letter of each special missing value (\code{"a"} for
\code{.A}, \dots, \code{"_"} for \code{._}), null for a plain missing value or a number.}
\item{encoding}{Forces the character encoding of the SAS file, as in
\code{\link{sas7bdat_open}}.}
\item{chunk_rows}{Rows per batch and row group.}
\item{compression}{\code{"snappy"}, \code{"gzip"}, \code{"zstd"} or
\code{"uncompressed"}.}
\item{overwrite}{Replace existing target files. Without it an existing target is an
error and nothing is written.}
}
\details{
Every target is checked before anything is written: a missing target directory, or an
existing target file without \code{overwrite = TRUE}, is an error of class
\code{"vorliq_error_target"}. Each file is written under a temporary name in the target
directory and renamed when complete, so an error or an interrupt never leaves a
half-written file under the target name. A value the chosen Parquet type cannot hold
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
\code{"ARROW:schema"} holds the Arrow schema of \code{\link{sas7bdat_arrow_schema}}, with
the same metadata as table and field metadata (\code{"sas.label"}, \code{"sas.format"},
\code{"sas.type"}, \code{"sas.units"}, \code{"sas.missing_tags"} or
\code{"sas.missing_for"}), so Arrow readers of the file see them too.
}
\value{The path(s) of the written Parquet file(s), invisibly.}
\seealso{\code{\link{sas7bdat_arrow_next}}, \code{\link{read_sas7bdat}}}
\examples{
if (requireNamespace("nanoarrow", quietly = TRUE) &&
    requireNamespace("nanoparquet", quietly = TRUE)) {
  sas <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
  out <- tempfile(fileext = ".parquet")
  sas7bdat_to_parquet(sas, out, missing_tags = TRUE)
  nanoparquet::read_parquet(out)
  nanoparquet::read_parquet_metadata(out)$file_meta_data$key_value_metadata
  unlink(out)
}
}
