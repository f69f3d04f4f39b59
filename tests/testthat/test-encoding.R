# Encodings named by the caller: a character set the platform's iconv may lack (read
# through the library's own tables), a file whose charset code the library does not
# know, and a name nobody knows.

# "Café", "€" in MacRoman bytes and a plain text, in a file declaring `code`.
macroman_file <- function(code) {
  build_sas(list(charset_code = code, layout = 32, page_size = 1024, header_size = 1024,
                 columns = list(chr_col("t", 8)),
                 rows = list(list(list(raw = "4361668E20202020")),
                             list(list(raw = "DB20202020202020")),
                             list("plain"))),
            name = paste0("macroman-code-", code))
}

test_that("encoding = 'MACROMAN' reads MacRoman texts, whatever the header declares", {
  for (code in c(62, 74)) {
    for (name in c("MACROMAN", "macroman", "Mac-Roman")) {
      df <- read_sas7bdat(macroman_file(code), encoding = name)
      expect_identical(df$t, c("Caf\u00e9", "\u20ac", "plain"), info = paste(code, name))
      expect_identical(Encoding(df$t[1:2]), c("UTF-8", "UTF-8"))
    }
  }
  # Without the name, the declared WINDOWS-1252 gives other characters.
  expect_identical(read_sas7bdat(macroman_file(62))$t[1], "Caf\u017d")
})

test_that("a charset code the library does not know needs an encoding, and an unknown name fails at open", {
  path <- macroman_file(74)
  err <- tryCatch(read_sas7bdat(path), error = function(e) e)
  expect_s3_class(err, "vorliq_error_encoding")
  expect_match(conditionMessage(err), "declares character set code 74")
  expect_match(err$detail, "Unsupported character set code: 74", fixed = TRUE)
  for (open in list(read_sas7bdat, sas7bdat_open)) {
    err <- tryCatch(open(path, encoding = "NO-SUCH-CHARSET"), error = function(e) e)
    expect_s3_class(err, "vorliq_error_encoding")
    expect_match(conditionMessage(err), "NO-SUCH-CHARSET", fixed = TRUE)
  }
})
