# Every real SAS file of the corpus, read whole with dates off, against the values an
# independent reader decoded from it.

test_that("every corpus file reads exactly as expected", {
  expectations <- corpus_expectations()
  expect_gt(length(expectations), 0)
  for (exp in expectations) {
    path <- exp$path
    what <- exp$file
    h <- native_open(path, encoding = exp$encoding_override)
    df <- tryCatch(native_read_all(h, 65536L, FALSE), error = function(e) e)
    info <- native_info(h)
    native_close(h)
    if (inherits(df, "error")) {
      fail(paste(what, "failed:", conditionMessage(df)))
      next
    }
    columns <- exp$columns
    names_expected <- vapply(columns, `[[`, character(1), "name")
    expect_identical(names(df), names_expected, info = what)
    expect_identical(nrow(df), as.integer(exp$rows), info = what)
    expect_identical(info$rows_total, as.double(exp$rows), info = what)
    expect_identical(info$table_name, exp$table_name, info = what)
    expect_identical(info$compression,
                     c(none = "none", SASYZCRL = "RLE", SASYZCR2 = "RDC")[[if (nzchar(exp$compression)) exp$compression else "none"]],
                     info = what)
    expect_identical(info$columns$type,
                     ifelse(vapply(columns, `[[`, character(1), "type") == "numeric", "double", "character"),
                     info = what)
    expect_identical(info$columns$width, vapply(columns, function(c) as.double(c$width), 0), info = what)
    for (k in seq_along(columns)) {
      col <- columns[[k]]
      got <- df[[k]]
      where <- paste(what, col$name)
      label <- attr(got, "label", exact = TRUE)
      format <- attr(got, "format.sas", exact = TRUE)
      expect_identical(if (is.null(label)) "" else label, col$label, info = where)
      # the reader completes a format with its width and decimals (DATE9., BEST12.);
      # the expected documents hold the bare name
      bare <- if (is.null(format)) "" else sub("[0-9]*[.][0-9]*$", "", format)
      expect_identical(bare, col$format_name, info = where)
      values <- exp$data[[col$name]]
      is_null <- vapply(values, is.null, logical(1))
      if (col$type == "numeric") {
        expect_type(got, "double")
        expect_identical(is.na(got), is_null, info = where)
        want <- vapply(values[!is_null], as.double, numeric(1))
        # bit for bit, so -0 and 0 or NaN payloads cannot hide
        expect_identical(double_bytes(got[!is_null]), double_bytes(want), info = where)
      } else {
        expect_type(got, "character")
        expect_false(anyNA(got), info = where)
        want <- vapply(values, function(v) if (is.null(v)) NA_character_ else v, character(1))
        expect_identical(enc2utf8(as.vector(got)), want, info = where)
      }
    }
  }
})
