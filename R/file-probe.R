# A quick look at a file's first bytes, used only to explain why the native reader
# refused it: is it empty, compressed, a SAS7BDAT file at all, shorter than its header
# says? The decoder does the real validation; nothing here decides whether a file is read.

.sas7bdat_signature_tail <- as.raw(c(0x18, 0x1F, 0x10, 0x11))
.compressed_magic <- list(
  gzip = as.raw(c(0x1f, 0x8b)), bzip2 = charToRaw("BZh"),
  xz = as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)), zip = charToRaw("PK\x03\x04"),
  zstd = as.raw(c(0x28, 0xb5, 0x2f, 0xfd))
)

# Unsigned integer from `n` bytes at 0-based `offset` of `bytes`.
read_unsigned <- function(bytes, offset, n, little_endian) {
  b <- as.numeric(bytes[offset + seq_len(n)])
  if (!little_endian) b <- rev(b)
  sum(b * 256^(seq_len(n) - 1))
}

# list(size, compressed, signature, charset_code, header_size, page_size, page_count,
# pages_present); fields that cannot be read are NA (charset_code NULL).
sas_file_probe <- function(path) {
  size <- file.info(path, extra_cols = FALSE)$size
  out <- list(size = size, compressed = NA_character_, signature = FALSE,
              charset_code = NULL, header_size = NA_real_, page_size = NA_real_,
              page_count = NA_real_, pages_present = NA_real_)
  if (is.na(size) || size == 0) return(out)
  bytes <- tryCatch({
    con <- file(path, "rb", raw = TRUE)
    on.exit(close(con))
    readBin(con, "raw", 512L)
  }, error = function(e) raw())
  for (kind in names(.compressed_magic)) {
    magic <- .compressed_magic[[kind]]
    if (length(bytes) >= length(magic) && identical(bytes[seq_along(magic)], magic)) {
      out$compressed <- kind
      return(out)
    }
  }
  out$signature <- length(bytes) >= 32L && all(bytes[1:12] == as.raw(0)) &&
    identical(bytes[29:32], .sas7bdat_signature_tail)
  if (!out$signature || length(bytes) < 71L) return(out)
  out$charset_code <- as.integer(bytes[71])
  pad <- if (bytes[36] == charToRaw("3")) 4L else 0L
  is_64bit <- bytes[33] == charToRaw("3")
  little <- bytes[38] == as.raw(1)
  count_bytes <- if (is_64bit) 8L else 4L
  if (length(bytes) < 204L + pad + count_bytes) return(out)
  out$header_size <- read_unsigned(bytes, 196L + pad, 4L, little)
  out$page_size <- read_unsigned(bytes, 200L + pad, 4L, little)
  out$page_count <- read_unsigned(bytes, 204L + pad, count_bytes, little)
  if (out$page_size > 0) {
    out$pages_present <- max(0, floor((size - out$header_size) / out$page_size))
  }
  out
}
