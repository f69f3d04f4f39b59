# Inputs other than a plain SAS file: compressed files, zip archives and URLs are
# unpacked to temporary files that every entry point removes again, and messages name
# the path the user gave.

plain_sample <- function() {
  path <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
  skip_if_not(nzchar(path), "the package was installed without its sample file")
  path
}

# A new scratch directory under tempdir().
input_dir <- function() {
  dir <- tempfile("inputs-test-")
  dir.create(dir)
  dir
}

# `bytes` written through one of R's compressing connections.
write_compressed <- function(bytes, path, connection) {
  con <- connection(path, "wb")
  writeBin(bytes, con)
  close(con)
  path
}

# The sample file in every container this machine can make, by name; a container it
# cannot make is left out.
compressed_samples <- function(dir) {
  sample <- plain_sample()
  bytes <- readBin(sample, "raw", file.size(sample))
  files <- list(
    gzip = write_compressed(bytes, file.path(dir, "sample.sas7bdat.gz"), gzfile),
    bzip2 = write_compressed(bytes, file.path(dir, "sample.sas7bdat.bz2"), bzfile),
    xz = write_compressed(bytes, file.path(dir, "sample.sas7bdat.xz"), xzfile),
    # the content decides, not the name
    gzip_unnamed = write_compressed(bytes, file.path(dir, "sample-gz.sas7bdat"), gzfile)
  )
  if (vorliq:::native_zstd_supported()) {
    zst <- file.path(dir, "sample.sas7bdat.zst")
    expect_null(vorliq:::native_zstd_compress(sample, zst, 3L))
    files$zstd <- zst
  }
  if (nzchar(Sys.which("zip"))) {
    file.copy(sample, file.path(dir, "inner.sas7bdat"))
    files$zip <- zip_of(dir, "sample.zip", "inner.sas7bdat")
    unlink(file.path(dir, "inner.sas7bdat"))
  }
  files
}

zip_of <- function(dir, zip, members) {
  old <- setwd(dir)
  on.exit(setwd(old))
  expect_identical(utils::zip(zip, members, flags = "-q"), 0L)
  file.path(dir, zip)
}

# Every chunk and position a chunked read hands its callback.
chunks_of <- function(path) {
  chunks <- list()
  read_sas7bdat_chunked(path, function(df, pos) chunks[[length(chunks) + 1]] <<- list(pos, df),
                        chunk_rows = 4)
  chunks
}

# A file:// URL of an existing path ("file:///C:/..." on Windows).
file_url <- function(path) {
  path <- normalizePath(path, winslash = "/")
  paste0("file://", if (!startsWith(path, "/")) "/", path)
}

# Names of the files tempdir() holds now.
temp_files <- function() list.files(tempdir(), all.files = TRUE, no.. = TRUE)

test_that("compressed files and zip archives read as the plain file, through every entry point, leaving no temporary file", {
  dir <- input_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  sample <- plain_sample()
  expected <- read_sas7bdat(sample)
  files <- compressed_samples(dir)
  skip_if(length(files) < 4, "no compressed inputs")
  before <- temp_files()
  for (kind in names(files)) {
    path <- files[[kind]]
    expect_identical(read_sas7bdat(path), expected, info = kind)
    expect_identical(read_sas7bdat(path, columns = c(2, 1), skip = 1, n_max = 3),
                     read_sas7bdat(sample, columns = c(2, 1), skip = 1, n_max = 3), info = kind)

    expect_identical(chunks_of(path), chunks_of(sample), info = kind)

    reader <- sas7bdat_open(path)
    expect_identical(reader$path, path)
    expect_identical(sas7bdat_info(reader)$path, path)
    expect_output(print(reader), basename(path), fixed = TRUE)
    # the reader's temporary file lives as long as the reader
    expect_length(setdiff(temp_files(), before), 1L)
    expect_identical(sas7bdat_next(reader, n = Inf), expected, info = kind)
    sas7bdat_close(reader)
    expect_identical(setdiff(temp_files(), before), character(), info = kind)

    expect_identical(sas7bdat_info(path)$columns, sas7bdat_info(sample)$columns, info = kind)
    expect_identical(setdiff(temp_files(), before), character(), info = kind)
  }
})

test_that("a reader left unclosed removes its temporary file when it is collected", {
  dir <- input_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- compressed_samples(dir)
  before <- temp_files()
  local({
    reader <- sas7bdat_open(files$gzip)
    expect_length(setdiff(temp_files(), before), 1L)
  })
  gc()
  gc()
  expect_identical(setdiff(temp_files(), before), character())
})

test_that("compressed inputs convert to Parquet named after the input without its endings", {
  dir <- input_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  sample <- plain_sample()
  files <- compressed_samples(dir)
  out <- file.path(dir, "out")
  dir.create(out)
  before <- temp_files()
  reference <- sas7bdat_to_parquet(sample, file.path(dir, "reference.parquet"))
  for (kind in intersect(c("gzip", "bzip2", "xz", "zstd", "zip"), names(files))) {
    written <- sas7bdat_to_parquet(files[[kind]], out, overwrite = TRUE)
    expect_identical(basename(written), "sample.parquet", info = kind)
    if (requireNamespace("nanoparquet", quietly = TRUE)) {
      expect_identical(as.data.frame(nanoparquet::read_parquet(written)),
                       as.data.frame(nanoparquet::read_parquet(reference)), info = kind)
    } else {
      expect_identical(unname(tools::md5sum(written)), unname(tools::md5sum(reference)), info = kind)
    }
  }
  expect_identical(setdiff(temp_files(), before), character())

  # a target that is the input itself is still refused, also for a compressed input
  err <- tryCatch(sas7bdat_to_parquet(files$gzip, files$gzip, overwrite = TRUE), error = function(e) e)
  expect_s3_class(err, "vorliq_error_target")
  expect_true(file.exists(files$gzip))
})

test_that("damaged containers fail with classed errors naming the path as given, and leave no temporary file", {
  dir <- input_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- compressed_samples(dir)
  gz <- files$gzip
  bytes <- readBin(gz, "raw", file.size(gz))
  truncated <- file.path(dir, "cut.sas7bdat.gz")
  writeBin(bytes[seq_len(length(bytes) %/% 2)], truncated)
  damaged <- file.path(dir, "damaged.sas7bdat.gz")
  middle <- seq(20, length(bytes) - 20)
  writeBin(c(bytes[1:19], rep(as.raw(0xff), length(middle)), bytes[-(1:(max(middle)))]), damaged)
  cases <- list(list(path = truncated, class = "vorliq_error_format"),
                list(path = damaged, class = "vorliq_error_format"))
  if (!is.null(files$zstd)) {
    zst <- readBin(files$zstd, "raw", file.size(files$zstd))
    cut_zst <- file.path(dir, "cut.sas7bdat.zst")
    writeBin(zst[seq_len(length(zst) - 10)], cut_zst)
    cases[[length(cases) + 1]] <- list(path = cut_zst, class = "vorliq_error_format",
                                       pattern = "zstd-compressed but cannot be decompressed")
  }
  if (nzchar(Sys.which("zip"))) {
    sample <- plain_sample()
    file.copy(sample, file.path(dir, "a.sas7bdat"))
    file.copy(sample, file.path(dir, "b.sas7bdat"))
    writeLines("notes", file.path(dir, "notes.txt"))
    two <- zip_of(dir, "two.zip", c("a.sas7bdat", "b.sas7bdat"))
    none <- zip_of(dir, "none.zip", "notes.txt")
    cases <- c(cases, list(
      list(path = two, class = "vorliq_error_format",
           pattern = "holding 2 SAS7BDAT files \\(it holds 'a.sas7bdat', 'b.sas7bdat'\\)"),
      list(path = none, class = "vorliq_error_format",
           pattern = "holding no SAS7BDAT files \\(it holds 'notes.txt'\\)")))
  }
  before <- temp_files()
  for (case in cases) {
    for (read in list(read_sas7bdat, sas7bdat_open, sas7bdat_info,
                      function(p) sas7bdat_to_parquet(p, file.path(dir, "x.parquet")))) {
      err <- tryCatch({ read(case$path); NULL }, error = function(e) e)
      expect_s3_class(err, case$class)
      expect_identical(err$file, case$path)
      expect_match(conditionMessage(err), paste0("^'", case$path, "'"), fixed = FALSE)
      if (!is.null(case$pattern)) expect_match(conditionMessage(err), case$pattern)
    }
    expect_identical(setdiff(temp_files(), before), character(), info = case$path)
  }
})

test_that("URLs are downloaded first, compressed ones decompressed; a failed download is an open error naming the URL", {
  dir <- input_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  sample <- plain_sample()
  files <- compressed_samples(dir)
  expected <- read_sas7bdat(sample)
  before <- temp_files()
  for (path in c(sample, files$gzip)) {
    url <- file_url(path)
    expect_identical(read_sas7bdat(url), expected, info = url)
    reader <- sas7bdat_open(url)
    expect_identical(sas7bdat_info(reader)$path, url)
    sas7bdat_close(reader)
  }
  expect_identical(setdiff(temp_files(), before), character())

  missing <- paste0(file_url(dir), "/no-such.sas7bdat.gz")
  err <- tryCatch(read_sas7bdat(missing), error = function(e) e)
  expect_s3_class(err, "vorliq_error_open")
  expect_identical(err$file, missing)
  expect_match(conditionMessage(err), paste0("Cannot download '", missing, "'."), fixed = TRUE)
  expect_identical(setdiff(temp_files(), before), character())
})
