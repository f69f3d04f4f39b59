# SAS special missing values (.A to .Z and ._) reach R as NA whose lower-case tag letter
# sits in bits 32 to 39 of the double; a plain SAS missing value (.) is R's NA unchanged.

#' Tags of SAS special missing values
#'
#' SAS has 28 missing values for numbers: the plain \code{.} and the special
#' \code{.A} to \code{.Z} and \code{._}. vorliq reads all of them as R's \code{NA}, so
#' that R code treats them as missing, and keeps the tag of a special one in the
#' double itself: its lower-case letter (or \code{_}) is stored in bits 32 to 39 of the
#' \code{NA}. Arithmetic ignores it; copying, subsetting and saving keep it.
#' \code{sas_missing_tag} reads it back.
#'
#' @param x A double vector, such as a numeric, \code{Date}, \code{POSIXct} or
#'   \code{hms} column read by vorliq.
#' @return
#' A character vector as long as \code{x}: \code{"A"} to \code{"Z"} or \code{"_"} for a
#' special missing value, \code{NA} for everything else (numbers, the plain missing
#' value, \code{NaN}).
#' @examples
#' path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
#' df <- read_sas7bdat(path, columns = c("id", "score"))
#' data.frame(df, tag = sas_missing_tag(df$score))
#' is.na(df$score)          # every SAS missing value is NA
#' @export
sas_missing_tag <- function(x) {
  if (!is.double(x)) {
    vorliq_abort_argument("x", "a double vector (a numeric, Date, POSIXct or hms column)",
                          call = sys.call())
  }
  tag <- rep(NA_character_, length(x))
  # R's NA, not any other NaN: only those carry a tag
  na <- which(is.na(x) & !is.nan(x))
  if (length(na)) {
    bytes <- writeBin(as.vector(unclass(x))[na], raw(), endian = "little")
    code <- as.integer(bytes[seq.int(5L, by = 8L, length.out = length(na))])
    letter <- code >= 0x61L & code <= 0x7aL | code == 0x5fL
    tag[na[letter]] <- toupper(vapply(as.raw(code[letter]), rawToChar, character(1)))
  }
  tag
}
