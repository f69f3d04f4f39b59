# Result columns of 2 MiB and more get memory mapped on their own (huge pages advised
# where Linux offers them). They must hold the same values as ordinary vectors and their
# memory must go back to the system when R collects them.

large_desc <- list(
  columns = list(chr_col("s", 1), num_col("x", width = 3, format = "DATE", format_width = 9)),
  generate = list(rows = 270000)  # 270,000 pointers or doubles: just over 2 MiB a column
)

# The mapping of this process that holds `address` (a number), as c(start, end), from
# /proc/self/smaps with its THPeligible flag; NULL when none does.
mapping_of <- function(address) {
  lines <- readLines("/proc/self/smaps")
  heads <- grep("^[0-9a-f]+-[0-9a-f]+ ", lines)
  ranges <- do.call(rbind, lapply(strsplit(sub(" .*", "", lines[heads]), "-"), function(r) {
    as.numeric(paste0("0x", r))
  }))
  hit <- which(ranges[, 1] <= address & address < ranges[, 2])
  if (!length(hit)) return(NULL)
  body_end <- if (hit < length(heads)) heads[hit + 1] - 1 else length(lines)
  body <- lines[(heads[hit] + 1):body_end]
  eligible <- grep("^THPeligible:", body, value = TRUE)
  list(range = ranges[hit, ], eligible = if (length(eligible)) grepl("1", eligible) else NA)
}

vector_address <- function(x) {
  text <- tracemem(x)
  untracemem(x)
  as.numeric(sub("^<(0x[0-9a-f]+)>$", "\\1", text))
}

test_that("large columns read the same as the chunks of a chunked read", {
  path <- build_sas(large_desc)
  whole <- read_sas7bdat(path)
  expect_identical(nrow(whole), 270000L)
  expect_identical(whole$s, substr(generated_column("character", 0, 270000), 1, 1))
  expect_s3_class(whole$x, "Date")
  expect_identical(attr(whole$x, "format.sas"), "DATE9.")

  # Chunks of 50,000 rows are small vectors from R's own allocator.
  reader <- sas7bdat_open(path)
  on.exit(sas7bdat_close(reader), add = TRUE)
  parts <- list()
  while (!is.null(df <- sas7bdat_next(reader, 50000))) parts[[length(parts) + 1L]] <- df
  bound <- bind_rows_plain(parts)
  expect_identical(bound$s, whole$s)
  expect_identical(double_bytes(bound$x), double_bytes(unclass(whole$x)))

  # The vectors survive copies, modification and serialisation like any other.
  copy <- whole$x
  copy[1] <- as.Date("2000-01-01")
  expect_false(identical(copy[1], whole$x[1]))
  expect_identical(unserialize(serialize(whole, NULL)), whole)
})

test_that("chunks of numbers gathered in several steps hold the whole read's rows", {
  path <- build_sas(large_desc)
  whole <- read_sas7bdat(path, columns = "x")
  # A numbers-only selection takes a chunk of many rows in steps of about 2 MB of rows
  # (here 131,072): 200,000 rows are two steps, the rest one; 270,001 asks for more
  # rows than there are, gathered in three steps and large enough for its own mapping.
  for (case in list(list(n = 200000, sizes = c(200000L, 70000L)), list(n = 270001, sizes = 270000L),
                    list(n = 131072, sizes = c(131072L, 131072L, 7856L)))) {
    reader <- sas7bdat_open(path, columns = "x")
    parts <- list()
    while (!is.null(df <- sas7bdat_next(reader, case$n))) parts[[length(parts) + 1L]] <- df
    sas7bdat_close(reader)
    info <- paste("n =", case$n)
    expect_identical(vapply(parts, nrow, integer(1)), case$sizes, info = info)
    for (part in parts) {
      expect_s3_class(part$x, "Date")
      expect_identical(attr(part$x, "format.sas"), "DATE9.", info = info)
    }
    bound <- bind_rows_plain(parts)
    expect_identical(double_bytes(bound$x), double_bytes(unclass(whole$x)), info = info)
  }
})

test_that("a large column's own mapping is advised for huge pages and given back", {
  skip_if_not(file.exists("/proc/self/smaps"), "needs /proc/self/smaps (Linux)")
  thp <- "/sys/kernel/mm/transparent_hugepage/enabled"
  skip_if_not(file.exists(thp) && !grepl("\\[never\\]", readLines(thp)),
              "transparent huge pages are not offered here")
  address <- tryCatch(vector_address(1:10 + 0), error = function(e) NA)
  skip_if(is.na(address), "this R cannot report vector addresses (no memory profiling)")

  path <- build_sas(large_desc)
  # Eager, so that the text column is an R vector too (a lazy one has no such memory
  # until it is materialised).
  whole <- read_sas7bdat(path, altrep = FALSE)
  for (name in c("s", "x")) {
    found <- mapping_of(vector_address(whole[[name]]))
    expect_false(is.null(found), info = name)
    expect_identical(found$range[[1]] %% 2^21, 0, info = name)  # starts on a huge page
    if (!is.na(found$eligible)) expect_true(found$eligible, info = name)
  }
  ranges <- lapply(c("s", "x"), function(name) mapping_of(vector_address(whole[[name]]))$range)

  rm(whole)
  invisible(gc())
  for (range in ranges) {
    now <- mapping_of(range[[1]])
    expect_false(!is.null(now) && identical(now$range, range),
                 info = "the mapping outlived its vector")
  }
})

test_that("reading again and again into one variable does not pile up mapped results", {
  skip_if_not(file.exists("/proc/self/status"), "needs /proc/self/status (Linux)")
  path <- build_sas(large_desc)
  rss_mb <- function() {
    line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  df <- read_sas7bdat(path)
  invisible(gc())
  before <- rss_mb()
  # 60 results of about 4.3 MB each: kept mapped, they would add some 260 MB.
  for (i in 1:60) df <- read_sas7bdat(path)
  expect_identical(nrow(df), 270000L)
  expect_lt(rss_mb() - before, 150)
})
