#' vorliq: fast, exact reading of SAS7BDAT files
#'
#' The native library decodes SAS7BDAT files on a background thread and hands the rows
#' to R as data frames.
#' @keywords internal
#' @useDynLib vorliq, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
