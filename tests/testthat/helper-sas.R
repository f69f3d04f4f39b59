# Shared helpers: synthetic SAS7BDAT files (committed fixtures made by the project's
# builder), the real-file corpus, and thin calls of the registered routines.

# --- JSON descriptions -----------------------------------------------------------------
# Written by jsonlite. Numbers are written beforehand with 17 significant digits (and
# handed over verbatim), so that every double round-trips exactly and the committed
# descriptions, and the fixture names hashed from them, stay the same byte for byte.
# A vector of any length but 1 is an array (an object when named); NA and NULL are null.
to_json <- function(x) {
  as.character(jsonlite::toJSON(json_values(x), auto_unbox = TRUE, null = "null",
                                na = "null", json_verbatim = TRUE))
}

json_values <- function(x) {
  if (is.null(x)) return(NULL)
  if (is.list(x)) {
    x[] <- lapply(x, json_values)
    return(x)
  }
  if (length(x) != 1L) return(json_values(as.list(x)))
  if (is.numeric(x) && !is.na(x)) return(structure(sprintf("%.17g", x), class = "json"))
  x
}

# Column descriptions for the builder.
num_col <- function(name, label = "", format = "", width = 8, format_width = 0,
                    format_decimals = 0) {
  list(name = name, type = "numeric", width = width, label = label, format = format,
       format_width = format_width, format_decimals = format_decimals)
}
chr_col <- function(name, width, label = "", format = "") {
  list(name = name, type = "character", width = width, label = label, format = format)
}

# Rows from a data frame-like list of column vectors (NA numbers become null, strings
# such as ".A" in a numeric column are special missing values).
rows_from_columns <- function(cols) {
  n <- length(cols[[1]])
  lapply(seq_len(n), function(i) unname(lapply(cols, function(v) v[[i]])))
}

# --- synthetic files ---------------------------------------------------------------------
# Every synthetic file a test needs is committed under fixtures/ together with the JSON
# description it was built from, so the tests run wherever the package is checked. The
# builder (VORLIQ_SAS_BUILDER) is needed only for the large files, never committed (their
# tests skip without it), and to make a fixture that is not there yet:
# tools/make-fixtures.sh runs the tests with VORLIQ_RECORD_FIXTURES=1 to add the missing
# ones, and rebuilds every committed fixture from its description. Outside recording, a
# missing fixture is a failure, also where the builder could make it.
sas_builder <- function() {
  builder <- Sys.getenv("VORLIQ_SAS_BUILDER")
  skip_if(!nzchar(builder), "VORLIQ_SAS_BUILDER is not set: no synthetic SAS7BDAT builder")
  skip_if_not(file.exists(builder),
              paste("the synthetic SAS7BDAT builder is missing at", builder))
  builder
}

fixture_dir <- function() test_path("fixtures")

# Returns the path of the file described by `desc` (a list): the committed fixture when
# there is one (its description must be the same), else, when recording, a new fixture
# built now. `large` files are never committed: they are built on demand and their tests
# skip without the builder.
build_sas <- function(desc, name = NULL, large = FALSE) {
  skip_if_not_installed("jsonlite")
  json <- to_json(desc)
  if (is.null(name)) name <- paste0("f", substr(digest_text(json), 1, 16))
  committed <- file.path(fixture_dir(), paste0(name, ".sas7bdat"))
  committed_json <- file.path(fixture_dir(), paste0(name, ".json"))
  if (!large && file.exists(committed) && file.exists(committed_json)) {
    stored <- paste(readLines(committed_json, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
    if (!identical(stored, json)) {
      stop("fixture ", name, " was built from another description; run tools/make-fixtures.sh")
    }
    return(committed)
  }
  record <- !large && identical(Sys.getenv("VORLIQ_RECORD_FIXTURES"), "1")
  # Only large files are built where the tests run: any other file comes from fixtures/,
  # so that the tests read the same bytes with or without the builder.
  if (!large && !record) {
    stop("fixture ", name, " is not committed; run tools/make-fixtures.sh --collect")
  }
  dir <- if (record) fixture_dir() else file.path(tempdir(), "vorliq-fixtures")
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  out <- file.path(dir, paste0(name, ".sas7bdat"))
  if (file.exists(out) && !record) return(out)
  builder <- sas_builder()
  desc_path <- file.path(dir, paste0(name, ".json"))
  writeLines(json, desc_path, useBytes = TRUE)
  log <- suppressWarnings(system2(builder, c(shQuote(desc_path), shQuote(out)),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(log, "status")
  if (!is.null(status) && status != 0 || !file.exists(out)) {
    unlink(out)
    stop("the SAS7BDAT builder failed on ", desc_path, ":\n", paste(log, collapse = "\n"))
  }
  out
}

digest_text <- function(text) {
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(text, f, useBytes = TRUE)
  unname(tools::md5sum(f))
}

# --- the corpus ------------------------------------------------------------------------
corpus_dir <- function() {
  shared <- Sys.getenv("VORLIQ_SHARED_DIR", "../../../shared")
  dir <- file.path(shared, "corpus")
  skip_if_not(dir.exists(dir), paste("the SAS7BDAT corpus is absent at", dir))
  normalizePath(dir)
}

# The corpus's expected values, one list per file as its expected/*.json holds them, with
# `path` added: the SAS file described. Skips without the corpus or jsonlite.
corpus_expectations <- function() {
  dir <- corpus_dir()
  skip_if_not_installed("jsonlite")
  files <- list.files(file.path(dir, "expected"), pattern = "[.]json$", full.names = TRUE)
  lapply(files, function(file) {
    exp <- jsonlite::fromJSON(file, simplifyVector = FALSE)
    exp$path <- file.path(dir, "files", exp$file)
    exp
  })
}

# --- routines --------------------------------------------------------------------------
vorliq_ns <- asNamespace("vorliq")
routine <- function(name) get(paste0("_vorliq_native_", name), envir = vorliq_ns)

native_open <- function(path, columns = character(), encoding = "", chunk_bytes = 0,
                        classify = vorliq::sas_format_kind, skip = 0, n_max = 0) {
  .Call(routine("open"), path, columns, encoding, chunk_bytes, classify, skip, n_max)
}
native_next <- function(h, chunk_rows = 65536L, dates = TRUE) {
  .Call(routine("next"), h, chunk_rows, dates)
}
native_read_all <- function(h, chunk_rows = 65536L, dates = TRUE, altrep = TRUE, progress = NULL) {
  .Call(routine("read_all"), h, chunk_rows, dates, progress, altrep)
}
native_close <- function(h) .Call(routine("close"), h)
native_info <- function(h) .Call(routine("info"), h)

# Reads every remaining row with native_next; returns the list of data frames.
next_all <- function(h, chunk_rows, dates = TRUE) {
  out <- list()
  while (!is.null(df <- native_next(h, chunk_rows, dates))) out[[length(out) + 1L]] <- df
  out
}

# rbind without touching attributes of the first frame's columns.
bind_rows_plain <- function(frames) {
  if (!length(frames)) return(NULL)
  cols <- lapply(seq_along(frames[[1]]), function(j) {
    unlist(lapply(frames, function(f) unclass(f[[j]])), use.names = FALSE)
  })
  names(cols) <- names(frames[[1]])
  cols
}

# All rows of `path`: in one whole read when `chunk_rows` is the row count `n`, else
# gathered from batches of `chunk_rows` (columns without their attributes).
read_whole_or_batched <- function(path, chunk_rows, n) {
  h <- native_open(path)
  on.exit(native_close(h))
  if (chunk_rows == n) native_read_all(h, 65536L) else bind_rows_plain(next_all(h, chunk_rows))
}

# Bits of doubles as 8 little-endian bytes each (one row per value).
double_bytes <- function(x) matrix(as.integer(writeBin(as.double(x), raw(), endian = "little")),
                                    ncol = 8, byrow = TRUE)

# NA_real_ with a tag character in bits 32-39.
tagged_na_bytes <- function(tag) {
  b <- double_bytes(NA_real_)
  b[1, 5] <- bitwOr(b[1, 5], utf8ToInt(tag))
  b
}

# --- generated rows --------------------------------------------------------------------
# The values the builder writes for "generate": row i (0-based), column j (0-based):
# numeric i + j/8 (system missing when i %% 97 == 13, .A when i %% 101 == 7); character
# "r<i>c<j>", blank when i %% 10 == 3.
generated_column <- function(type, j, n) {
  i <- seq_len(n) - 1
  if (type == "numeric") {
    v <- i + j / 8
    v[i %% 97 == 13 | i %% 101 == 7] <- NA
    v
  } else {
    v <- paste0("r", i, "c", j)
    v[i %% 10 == 3] <- ""
    v
  }
}

generated_columns <- function(columns, n) {
  out <- lapply(seq_along(columns), function(k) generated_column(columns[[k]]$type, k - 1, n))
  names(out) <- vapply(columns, `[[`, character(1), "name")
  out
}

# The reader's estimated bytes per row, for columns of distinct strings (as the
# generated ones are): 8 per column (a double or a string pointer), and for each stored
# (non-blank) string R's 48-byte string object plus its bytes.
row_size_estimates <- function(columns, values) {
  fixed <- 8 * length(columns)
  strings <- Filter(is.character, values)
  fixed + Reduce(`+`, lapply(strings, function(s) ifelse(nzchar(s), 48 + nchar(s, type = "bytes"), 0)), 0)
}

# Rows per batch that native_next hands out for the requests `n` (recycled until the
# end of data) under the byte budget: the shortest run of rows whose estimates reach
# the budget, else up to n rows.
expected_batch_sizes <- function(estimates, n, budget) {
  pos <- 0
  sizes <- integer()
  total <- length(estimates)
  k <- 0
  while (pos < total) {
    want <- n[k %% length(n) + 1]
    k <- k + 1
    take <- min(want, total - pos)
    if (budget > 0) {
      reached <- which(cumsum(estimates[pos + seq_len(take)]) >= budget)
      if (length(reached)) take <- min(take, reached[1])
    }
    sizes <- c(sizes, as.integer(take))
    pos <- pos + take
  }
  sizes
}

# Thread count of this process and whether it holds `path` open (Linux /proc).
process_threads <- function() {
  status <- readLines("/proc/self/status")
  as.integer(sub("^Threads:\\s*", "", grep("^Threads:", status, value = TRUE)))
}
# The thread count after a thread has been joined. pthread_join returns once the
# thread has left user space, but the kernel drops it from the process's count a
# moment later, so a read straight after a join can still include it. Polls for
# up to `seconds` until the count reaches `expected`, and returns the last count.
threads_after_join <- function(expected, seconds = 5) {
  deadline <- Sys.time() + seconds
  repeat {
    count <- process_threads()
    if (identical(count, as.integer(expected)) || Sys.time() > deadline) return(count)
    Sys.sleep(0.01)
  }
}
holds_file_open <- function(path) {
  links <- Sys.readlink(list.files("/proc/self/fd", full.names = TRUE))
  normalizePath(path) %in% links
}
skip_without_proc <- function() {
  skip_if_not(file.exists("/proc/self/status") && dir.exists("/proc/self/fd"),
              "needs /proc to observe threads and open files")
}

# Waits (briefly) until cond() holds; the decode thread ends asynchronously only where
# the reader does not join it, so this is for observing, not for pacing.
eventually <- function(cond, seconds = 5) {
  deadline <- Sys.time() + seconds
  while (!cond() && Sys.time() < deadline) Sys.sleep(0.01)
  cond()
}

# The page geometry a SAS7BDAT file's header declares (header size, page size, page
# count), read from its first bytes; the tests use it to cut files at known places.
sas_page_geometry <- function(path) {
  bytes <- readBin(path, "raw", 512L)
  pad <- if (bytes[36] == charToRaw("3")) 4L else 0L
  little <- bytes[38] == as.raw(1)
  count_bytes <- if (bytes[33] == charToRaw("3")) 8L else 4L
  unsigned <- function(offset, n) {
    b <- as.numeric(bytes[offset + seq_len(n)])
    if (!little) b <- rev(b)
    sum(b * 256^(seq_len(n) - 1))
  }
  list(header_size = unsigned(196L + pad, 4L), page_size = unsigned(200L + pad, 4L),
       page_count = unsigned(204L + pad, count_bytes))
}
