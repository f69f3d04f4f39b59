# Datasets of part files (rows_per_file) and conversions on several threads: the parts,
# read in name order by nanoparquet and by DuckDB (the whole directory at once), hold
# the rows read_sas7bdat reads, each part under the schema and key-value metadata of
# the single-file conversion; several inputs convert at once into the files they give
# alone. The failures that must leave nothing behind are in test-parquet-safety.R.

dataset_parts <- function(dir) {
  sort(list.files(dir, pattern = "^part-[0-9]+\\.parquet$", full.names = TRUE))
}

key_values <- function(file) {
  kv <- nanoparquet::read_parquet_metadata(file)$file_meta_data$key_value_metadata[[1]]
  kv[order(kv$key), , drop = FALSE]
}

test_that("the parts, in name order, hold the rows of the file under one schema and metadata", {
  skip_without_parquet_readers()
  cases <- list(
    list(fixture = "parquet-shapes", rows_per_file = 7, parts = 7, missing_tags = TRUE),  # 48 rows
    list(fixture = "parquet-generated", rows_per_file = 1000, parts = 3, threads = 1),
    list(fixture = "parquet-generated", rows_per_file = 1000, parts = 3, threads = 3),
    list(fixture = "parquet-generated", rows_per_file = 1e4, parts = 1),  # fewer rows than a part
    list(fixture = "parquet-generated", rows_per_file = 3e9, parts = 1),  # beyond 2^31
    list(fixture = "arrow_empty", rows_per_file = 10, parts = 1)  # no rows: one part, the schema
  )
  for (case in cases) {
    what <- paste(case$fixture, "by", format(case$rows_per_file), "threads", case$threads %||% "default")
    path <- fixture_path(case$fixture)
    missing_tags <- case$missing_tags %||% FALSE
    dir <- file.path(fresh_dir(), "dataset")
    out <- sas7bdat_to_parquet(path, dir, rows_per_file = case$rows_per_file,
                               threads = case$threads, missing_tags = missing_tags)
    expect_identical(as.vector(out), dir, info = what)
    parts <- dataset_parts(dir)
    expect_identical(basename(parts), sprintf("part-%05d.parquet", seq_len(case$parts) - 1L), info = what)
    expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), basename(parts), info = what)

    want <- expected_parquet(path, missing_tags = missing_tags)
    rows <- vapply(parts, function(part) nanoparquet::read_parquet_info(part)$num_rows, 0)
    expect_identical(unname(rows), pmin(case$rows_per_file, pmax(0, want$rows - (seq_along(parts) - 1) * case$rows_per_file)),
                     info = what)
    each <- lapply(parts, nanoparquet_values, kinds = want$kinds)
    got <- lapply(stats::setNames(nm = names(each[[1]])), function(name) {
      do.call(c, lapply(each, `[[`, name))
    })
    expect_parquet_values(got, want, what)

    # every part carries the schema and the key-value metadata of the single file
    single <- file.path(fresh_dir(), "single.parquet")
    sas7bdat_to_parquet(path, single, missing_tags = missing_tags)
    for (part in parts) {
      schema <- function(file) nanoparquet::read_parquet_schema(file)[, -1]  # all but the file name
      expect_identical(schema(part), schema(single),
                       info = paste(what, basename(part)))
      expect_identical(key_values(part), key_values(single), info = paste(what, basename(part)))
    }

    # DuckDB reads the directory as one table, the parts by name, their rows in order
    if (duckdb_ready()) {
      duck <- duckdb_read(file.path(dir, "*.parquet"))
      expect_identical(duck$errors, structure(list(), names = character()), info = what)
      expect_identical(as.double(duck$num_rows), as.double(want$rows), info = what)
      if (want$rows > 0) expect_parquet_values(duckdb_values(duck, want$kinds), want, paste(what, "DuckDB"))
    }
  }
  skip_without_duckdb()
})

test_that("several inputs convert at once into the files each gives alone", {
  skip_without_parquet_readers()
  inputs_dir <- fresh_dir()
  names <- c("a.sas7bdat", "b.sas7bdat", "c.sas7bdat")
  sources <- c("parquet-generated", "parquet-shapes", "arrow_types")
  inputs <- file.path(inputs_dir, names)
  stopifnot(file.copy(vapply(sources, fixture_path, ""), inputs))
  # the same bytes whatever the threads: each file's conversion is its own
  alone <- fresh_dir()
  sas7bdat_to_parquet(inputs, alone, threads = 1)
  together <- fresh_dir()
  out <- sas7bdat_to_parquet(inputs, together, threads = 3)
  expect_identical(as.vector(out), file.path(together, c("a.parquet", "b.parquet", "c.parquet")))
  expect_identical(unname(tools::md5sum(out)),
                   unname(tools::md5sum(file.path(alone, c("a.parquet", "b.parquet", "c.parquet")))))

  # with rows_per_file each input becomes a dataset directory of its own
  datasets <- fresh_dir()
  out <- sas7bdat_to_parquet(inputs, datasets, rows_per_file = 1000, threads = 2)
  expect_identical(as.vector(out), file.path(datasets, c("a", "b", "c")))
  expect_identical(lapply(out, function(d) basename(dataset_parts(d))),
                   list(sprintf("part-%05d.parquet", 0:2), "part-00000.parquet", "part-00000.parquet"))
  plain <- function(file) {
    frame <- as.data.frame(nanoparquet::read_parquet(file))
    rownames(frame) <- NULL
    frame
  }
  for (k in seq_along(inputs)) {
    parts <- do.call(rbind, lapply(dataset_parts(out[k]), plain))
    rownames(parts) <- NULL
    expect_identical(parts, plain(file.path(alone, sub("sas7bdat$", "parquet", names[k]))), info = names[k])
  }
})

test_that("rows_per_file and threads are checked", {
  path <- fixture_path("arrow_types")
  dir <- fresh_dir()
  for (bad in list(0, -1, 1.5, NA, "10", c(1, 2), Inf)) {
    expect_error(sas7bdat_to_parquet(path, file.path(dir, "d"), rows_per_file = bad),
                 class = "vorliq_error_argument", info = format(bad))
    expect_error(sas7bdat_to_parquet(path, file.path(dir, "x.parquet"), threads = bad),
                 class = "vorliq_error_argument", info = format(bad))
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})
