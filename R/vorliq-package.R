#' Fast, exact reading of SAS7BDAT files
#'
#' Reads SAS7BDAT data sets into R data frames on a background decode thread, chunk by
#' chunk (\code{\link{sas7bdat_open}}) or whole (\code{\link{read_sas7bdat}}), keeping
#' SAS labels, formats, date classes and special missing values.
#'
#' @keywords package
#' @useDynLib vorliq, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

# Time columns carry the class "hms": importing hms registers its print and vctrs
# methods, so they print as hh:mm:ss and survive binding.
#' @importFrom hms hms
NULL
