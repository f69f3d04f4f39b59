info_names <- c("path", "status", "rows_total", "rows_delivered", "rows_decoded",
                "estimation_rows", "estimated_row_bytes", "compression", "encoding",
                "table_name", "label", "columns", "file_opens", "file_closes",
                "bytes_read", "seeks")

test_that("the information list describes a reader after open, after read_all and after close", {
  path <- build_sas(list(
    table_name = "TOWNS", file_label = "Towns and sizes",
    columns = list(num_col("pop", label = "Population", format = "COMMA", format_width = 10),
                   chr_col("town", 20, label = "Town"),
                   num_col("founded", format = "DATE", format_width = 9)),
    generate = list(rows = 600)
  ))
  h <- native_open(path, columns = c("town", "founded"))
  on.exit(native_close(h))
  info <- native_info(h)
  expect_identical(names(info), info_names)
  expect_null(attr(info, "class"))
  expect_identical(info$path, path)
  expect_identical(info$status, "open")
  expect_identical(info$rows_total, 600)
  expect_identical(info$rows_delivered, 0)
  expect_identical(info$compression, "none")
  expect_identical(info$table_name, "TOWNS")
  expect_identical(info$label, "Towns and sizes")
  expect_identical(info$encoding, "UTF-8")
  expect_gte(info$file_opens, 1)
  expect_gt(info$bytes_read, 0)
  for (counter in c("rows_total", "rows_delivered", "rows_decoded", "estimation_rows",
                    "estimated_row_bytes", "file_opens", "file_closes", "bytes_read", "seeks")) {
    expect_true(is.double(info[[counter]]) && length(info[[counter]]) == 1L, info = counter)
  }
  expect_identical(info$columns, data.frame(
    name = c("town", "founded"), type = c("character", "double"), width = c(20, 8),
    format = c("", "DATE9."), label = c("Town", "")
  ))
  # nothing is decoded before rows are asked for
  expect_identical(info$rows_decoded, 0)

  df <- native_read_all(h, 256L)
  after <- native_info(h)
  expect_identical(after$status, "eof")
  expect_identical(after$rows_delivered, 600)
  expect_identical(after$rows_decoded, 600)
  expect_identical(after$rows_delivered, after$rows_total)
  expect_identical(after$estimation_rows, 256)
  # 8 + 8 fixed bytes per row plus the string object (48 bytes) and bytes of the nine
  # in ten rows that hold a (distinct) string
  expect_gt(after$estimated_row_bytes, 16 + 0.9 * 48)
  expect_lt(after$estimated_row_bytes, 16 + 0.9 * 48 + 20)
  expect_gte(after$bytes_read, file.size(path) / 2)
  expect_identical(after$file_closes, after$file_opens)

  native_close(h)
  closed <- native_info(h)
  expect_identical(closed$status, "closed")
  expect_identical(closed$columns, info$columns)
  expect_identical(closed$rows_delivered, 600)
  expect_identical(closed$path, path)
  expect_identical(closed$file_closes, closed$file_opens)
})

test_that("a file without label, table name or encoding reports empty strings", {
  path <- build_sas(list(charset_code = 0, table_name = "", file_label = "",
                         columns = list(num_col("a")), rows = list(list(1))))
  h <- native_open(path)
  on.exit(native_close(h))
  info <- native_info(h)
  expect_identical(info[c("encoding", "table_name", "label")],
                   list(encoding = "", table_name = "", label = ""))
  df <- native_read_all(h)
  expect_null(attr(df, "label"))
  expect_identical(names(attributes(df)), c("names", "class", "row.names"))
})

test_that("compressed files report their compression", {
  for (compression in c("RLE", "RDC")) {
    path <- build_sas(list(compression = compression,
                           columns = list(num_col("a"), chr_col("s", 40)),
                           generate = list(rows = 300)))
    h <- native_open(path)
    expect_identical(native_info(h)$compression, compression)
    df <- native_read_all(h, 100L)
    native_close(h)
    expect_identical(df$s, generated_column("character", 1, 300), info = compression)
  }
})
