# A data set without columns (SAS writes one, e.g. from a step that keeps no variable):
# its rows hold no bytes, so it reads as a data frame without columns, and the
# information list gives the number of rows the file declares.
test_that("a data set without columns reads as a data frame without columns", {
  for (rows in c(0, 7)) {
    path <- build_sas(list(layout = 32, page_size = 4096, columns = list(),
                           generate = list(rows = rows)))
    df <- read_sas7bdat(path)
    expect_s3_class(df, "data.frame")
    expect_identical(ncol(df), 0L, info = rows)
    expect_identical(nrow(df), 0L, info = rows)

    info <- sas7bdat_info(path)
    expect_identical(info$rows_total, rows, info = rows)
    expect_identical(nrow(info$columns), 0L, info = rows)

    reader <- sas7bdat_open(path)
    expect_null(sas7bdat_next(reader), info = rows)
    info <- sas7bdat_info(reader)
    expect_identical(info$status, "eof", info = rows)
    expect_identical(info$rows_total, rows, info = rows)
    sas7bdat_close(reader)
  }
})
