# One Parquet file assembled from files of one row group each: read back by nanoparquet,
# its row groups, offsets and metadata must be those of the parts, in order.

skip_without_nanoparquet <- function() skip_if_not_installed("nanoparquet")

# Writes each data frame of `frames` as a Parquet file of one row group and assembles
# them into `out`.
assemble_frames <- function(frames, out, schema = NULL, ...) {
  part <- paste0(out, ".part")
  on.exit(unlink(part))
  writer <- vorliq:::parquet_parts_open(out)
  on.exit(vorliq:::parquet_parts_close(writer), add = TRUE, after = FALSE)
  for (frame in frames) {
    nanoparquet::write_parquet(
      frame, part, schema = schema, ...,
      options = nanoparquet::parquet_options(num_rows_per_row_group = max(nrow(frame), 1L)))
    vorliq:::parquet_parts_add(writer, part)
  }
  vorliq:::parquet_parts_finish(writer)
  invisible(out)
}

part_frame <- function(rows, first) {
  i <- seq_len(rows) + first - 1L
  data.frame(x = i + 0.5,
             day = structure(18262L + i, class = "Date"),
             text = ifelse(i %% 3 == 0, NA, paste0("v", i %% 4)),  # dictionary-encoded
             long = strrep(letters[(i %% 26) + 1L], 40 + i %% 7),
             stringsAsFactors = FALSE)
}

test_that("the parts' rows come back in order, one row group per part, offsets moved", {
  skip_without_nanoparquet()
  dir <- fresh_dir()
  schema <- nanoparquet::parquet_schema(x = list("DOUBLE", repetition_type = "OPTIONAL"),
                                        day = list("DATE", repetition_type = "OPTIONAL"),
                                        text = list("STRING", repetition_type = "OPTIONAL"),
                                        long = list("STRING", repetition_type = "OPTIONAL"))
  # 1 part, 3 parts, and 17 (more than a short list header holds), with uneven sizes,
  # under each compression.
  for (case in list(list(parts = 1L, compression = "snappy"),
                    list(parts = 3L, compression = "uncompressed"),
                    list(parts = 17L, compression = "zstd"),
                    list(parts = 4L, compression = "gzip"))) {
    sizes <- 40L + (seq_len(case$parts) * 37L) %% 29L
    starts <- cumsum(c(1L, sizes))[seq_along(sizes)]
    frames <- Map(part_frame, sizes, starts)
    out <- file.path(dir, sprintf("parts-%d-%s.parquet", case$parts, case$compression))
    assemble_frames(frames, out, schema = schema, compression = case$compression,
                    metadata = c(note = "kept"))
    what <- paste(case$parts, "parts,", case$compression)

    got <- as.data.frame(nanoparquet::read_parquet(out))
    want <- do.call(rbind, frames)
    rownames(want) <- NULL
    expect_identical(got, want, info = what)

    meta <- nanoparquet::read_parquet_metadata(out)
    expect_identical(meta$file_meta_data$num_rows, as.double(sum(sizes)), info = what)
    expect_identical(meta$row_groups$num_rows, as.double(sizes), info = what)
    kv <- meta$file_meta_data$key_value_metadata[[1]]
    expect_identical(kv$value[kv$key == "note"], "kept", info = what)
    # Every chunk starts after the one before it and inside the file's data.
    chunks <- meta$column_chunks
    first_page <- pmin(chunks$data_page_offset, chunks$dictionary_page_offset, na.rm = TRUE)
    expect_true(all(diff(first_page) > 0), info = what)
    expect_true(all(first_page + chunks$total_compressed_size <= file.size(out)), info = what)
    expect_true(any(!is.na(chunks$dictionary_page_offset)), info = what)
  }
})

test_that("one part assembles to the very bytes nanoparquet wrote", {
  skip_without_nanoparquet()
  dir <- fresh_dir()
  frames <- list(part_frame(50L, 1L))
  out <- file.path(dir, "one.parquet")
  assemble_frames(frames, out, metadata = c(sas = "{}"))
  nanoparquet::write_parquet(frames[[1]], file.path(dir, "direct.parquet"),
                             metadata = c(sas = "{}"),
                             options = nanoparquet::parquet_options(num_rows_per_row_group = 50L))
  expect_identical(readBin(out, "raw", file.size(out)),
                   readBin(file.path(dir, "direct.parquet"), "raw", file.size(out) + 1))
})

test_that("a part without rows or with another schema, and a part that is no Parquet file", {
  skip_without_nanoparquet()
  dir <- fresh_dir()
  empty <- part_frame(0L, 1L)
  out <- file.path(dir, "empty.parquet")
  assemble_frames(list(empty), out)
  expect_identical(nanoparquet::read_parquet_info(out)$num_rows, 0)
  expect_identical(names(nanoparquet::read_parquet(out)), names(empty))

  out <- file.path(dir, "mixed.parquet")
  expect_error(assemble_frames(list(part_frame(3L, 1L), data.frame(y = 1)), out),
               "different schema")

  writer <- vorliq:::parquet_parts_open(file.path(dir, "bad.parquet"))
  on.exit(vorliq:::parquet_parts_close(writer))
  not_parquet <- file.path(dir, "not.parquet")
  writeBin(charToRaw("PAR1 but nothing after it"), not_parquet)
  expect_error(vorliq:::parquet_parts_add(writer, not_parquet), "magic bytes")
})

test_that("a conversion never reads back the file it is writing", {
  # Re-reading the growing output (as nanoparquet's append does) costs memory in
  # proportion to the rows written so far.
  skip_if_not_installed("nanoarrow")
  skip_without_nanoparquet()
  readers <- c("append_parquet", "read_parquet_metadata", "read_parquet_schema", "read_parquet")
  nanoparquet <- asNamespace("nanoparquet")
  for (f in readers) {
    suppressMessages(trace(f, quote(stop("the conversion read its own output")),
                           where = nanoparquet, print = FALSE))
  }
  on.exit(for (f in readers) suppressMessages(untrace(f, where = nanoparquet)))
  expect_error(nanoparquet::read_parquet_metadata("x"), "its own output")
  out <- file.path(fresh_dir(), "kinds.parquet")
  expect_no_error(sas7bdat_to_parquet(fixture_path("arrow_types"), out, chunk_rows = 100L))
  expect_true(file.exists(out))
})

test_that("parts with more columns than a short list header holds keep every column", {
  skip_without_nanoparquet()
  wide <- function(rows, first) {
    i <- seq_len(rows) + first - 1L
    frame <- as.data.frame(lapply(1:40, function(j) i * 100 + j + 0.25))
    names(frame) <- sprintf("c%02d", 1:40)
    frame$label <- paste0("row", i)
    frame
  }
  frames <- list(wide(30L, 1L), wide(45L, 31L), wide(7L, 76L))
  out <- file.path(fresh_dir(), "wide.parquet")
  assemble_frames(frames, out)
  want <- do.call(rbind, frames)
  rownames(want) <- NULL
  expect_identical(as.data.frame(nanoparquet::read_parquet(out)), want)
  meta <- nanoparquet::read_parquet_metadata(out)
  expect_identical(meta$row_groups$num_rows, c(30, 45, 7))
  expect_identical(nrow(meta$column_chunks), 3L * 41L)
})

test_that("a damaged footer fails with a message and never reads past its end", {
  skip_without_nanoparquet()
  dir <- fresh_dir()
  part <- file.path(dir, "part.parquet")
  nanoparquet::write_parquet(part_frame(20L, 1L), part)
  bytes <- readBin(part, "raw", file.size(part))
  n <- length(bytes)
  footer_length <- sum(as.integer(bytes[(n - 7L):(n - 4L)]) * 256^(0:3))
  footer <- bytes[(n - 8L - footer_length + 1L):(n - 8L)]
  read_footer <- function(b) .Call(vorliq:::`_vorliq_native_parquet_part`, b, 0, 0)
  whole <- read_footer(footer)
  expect_identical(whole$num_rows, 20)
  expect_identical(whole$row_group_count, 1)

  # Every shorter footer ends inside some value.
  for (k in seq_len(length(footer) - 1L)) {
    expect_error(read_footer(footer[seq_len(k)]), "Parquet footer", info = paste("cut at", k))
  }
  # Changed bytes may still parse, but must never crash or read outside the footer.
  set.seed(7)
  for (trial in 1:300) {
    damaged <- footer
    at <- sample.int(length(footer), 3)
    damaged[at] <- as.raw(sample.int(256, 3) - 1L)
    result <- tryCatch(read_footer(damaged), error = function(e) conditionMessage(e))
    expect_true(is.character(result) || is.list(result), info = paste("trial", trial))
  }
  expect_error(.Call(vorliq:::`_vorliq_native_parquet_part`, 1:3, 0, 0), "raw vector")
})
