# SAS special missing values (.A to .Z and ._) reach R as NA whose lower-case tag letter
# sits in bits 32 to 39 of the double; a plain SAS missing value (.) is R's NA unchanged.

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
