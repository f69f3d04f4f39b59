# The ways a Parquet conversion can go wrong on its way to disk: a full disk, a directory
# it may not write, a name too long, the target being the input, two writers racing for
# one target, a damaged file among several, non-ASCII paths in a C locale, an interrupt,
# an existing target; the same for datasets of part files (rows_per_file). Each ends in
# the documented condition and leaves the directory as it was: no target, no temporary
# (hidden ".<name>...tmp") file, no dataset directory the call made.

skip_without_parquet_writer <- function() {
  skip_if_not_installed("nanoarrow")
  skip_if_not_installed("nanoparquet")
}

is_root <- function() identical(unname(Sys.info()[["effective_user"]]), "root")

# Everything in `dir`, hidden files included.
dir_entries <- function(dir) list.files(dir, all.files = TRUE, no.. = TRUE)

# A million rows (about 45 MB) that take a while to convert; built on demand, never
# committed (the file the interrupt tests read).
large_fixture <- function() {
  build_sas(list(
    columns = list(num_col("a"), num_col("b"), chr_col("s", 24), num_col("c"), chr_col("t", 16)),
    generate = list(rows = 1000000)
  ), name = "interrupt-1M", large = TRUE)
}

# A copy of a committed fixture, named `as`, in `dir`.
fixture_copy <- function(name, dir, as) {
  copy <- file.path(dir, as)
  stopifnot(file.copy(fixture_path(name), copy))
  copy
}

# --- child R processes ------------------------------------------------------------------

# The bash command that runs `lines` (R code; `args` holds the command-line arguments)
# in a child Rscript with this session's libraries, after `shell` (ulimits, traps). The
# code reports a conversion with report_outcome(expr), which prints "outcome: ok",
# "outcome: target: <message>" (vorliq_error_target), "outcome: interrupt" or
# "outcome: error <classes>: <message>".
child_command <- function(lines, args = character(), shell = "") {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    'args <- commandArgs(TRUE)',
    'report_outcome <- function(expr) {',
    '  outcome <- tryCatch({ force(expr); "ok" },',
    '    vorliq_error_target = function(e) paste("target:", conditionMessage(e)),',
    '    interrupt = function(e) "interrupt",',
    '    error = function(e) paste0("error ", paste(class(e), collapse = ","), ": ", conditionMessage(e)))',
    '  cat("outcome:", gsub("\\n", " ", outcome), "\\n")',
    '}',
    lines), script)
  rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
  paste(shell, "exec", rscript, "--vanilla", shQuote(script), paste(shQuote(args), collapse = " "))
}

child_env <- function(env = character()) {
  c(paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))), env)
}

# Runs the child to its end; returns its output.
run_child <- function(lines, args = character(), shell = "", env = character()) {
  out <- suppressWarnings(system2("bash", c("-c", shQuote(child_command(lines, args, shell))),
                                  stdout = TRUE, stderr = TRUE, env = child_env(env)))
  paste(out, collapse = "\n")
}

# Starts the child in the background, its output going to `log`.
start_child <- function(lines, args, log) {
  system2("bash", c("-c", shQuote(child_command(lines, args))), wait = FALSE,
          stdout = log, stderr = log, env = child_env())
}

child_outcome <- function(output) {
  line <- regmatches(output, regexpr("outcome: [^\n]*", output))
  if (length(line)) trimws(sub("^outcome: ", "", line)) else NA_character_
}

# Runs two children of `lines` on `args` at once, both waiting for the same start so
# that their conversions overlap; returns their outcomes and their outputs together.
race_children <- function(lines, args) {
  go <- tempfile("go-")
  lines <- c(sprintf("while (!file.exists(%s)) Sys.sleep(0.01)", deparse(go)), lines)
  logs <- c(tempfile("racer-"), tempfile("racer-"))
  for (log in logs) start_child(lines, args, log)
  file.create(go)
  finished <- function() all(vapply(logs, function(log) {
    file.exists(log) && any(grepl("^outcome: ", readLines(log, warn = FALSE)))
  }, logical(1)))
  deadline <- Sys.time() + 600
  while (!finished() && Sys.time() < deadline) Sys.sleep(0.2)
  outputs <- vapply(logs, function(log) paste(readLines(log, warn = FALSE), collapse = "\n"), "")
  list(outcomes = vapply(outputs, child_outcome, "", USE.NAMES = FALSE),
       report = paste(outputs, collapse = "\n---\n"))
}

convert_line <- 'report_outcome(vorliq::sas7bdat_to_parquet(args[1], args[2], compression = "uncompressed"))'

# --- mounts -----------------------------------------------------------------------------

# A new directory with a tmpfs of `size` mounted on it (root on Linux only), NULL when
# that is not possible here. The caller unmounts it with unmount().
tmpfs_dir <- function(size, read_only = FALSE) {
  if (!identical(Sys.info()[["sysname"]], "Linux") || !is_root() || !nzchar(Sys.which("mount"))) return(NULL)
  dir <- fresh_dir()
  options <- paste0("size=", size, if (read_only) ",ro")
  status <- suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", options, "tmpfs", shQuote(dir)),
                                     stdout = FALSE, stderr = FALSE))
  if (identical(status, 0L)) dir else NULL
}
unmount <- function(dir) invisible(system2("umount", shQuote(dir), stdout = FALSE, stderr = FALSE))

# --- the tests ----------------------------------------------------------------------------

test_that("a full disk is a target error and leaves neither target nor temporary file", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  path <- large_fixture()

  # a file size limit: writes beyond 64 KB fail with EFBIG (SIGXFSZ ignored)
  dir <- fresh_dir()
  output <- run_child(convert_line, c(path, file.path(dir, "big.parquet")),
                      shell = "trap '' XFSZ; ulimit -f 64;")
  expect_match(child_outcome(output), "^target: ", info = output)
  expect_identical(dir_entries(dir), character(), info = output)

  # a file system that fills up: ENOSPC
  small <- tmpfs_dir("256k")
  if (is.null(small)) skip("a small tmpfs needs root on Linux (mount)")
  on.exit(unmount(small), add = TRUE)
  output <- run_child(convert_line, c(path, file.path(small, "big.parquet")))
  expect_match(child_outcome(output), "^target: ", info = output)
  expect_identical(dir_entries(small), character(), info = output)
})

test_that("a directory that cannot be written is a target error", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  if (is_root()) {
    # root ignores permissions: only a read-only file system stops it
    dir <- tmpfs_dir("64k", read_only = TRUE)
    if (is.null(dir)) skip("root needs a read-only tmpfs, and mounting one failed")
    on.exit(unmount(dir), add = TRUE)
  } else {
    dir <- fresh_dir()
    Sys.chmod(dir, "0555")
    on.exit(Sys.chmod(dir, "0755"), add = TRUE)
  }
  expect_error(sas7bdat_to_parquet(fixture_path("arrow_types"), file.path(dir, "x.parquet")),
               class = "vorliq_error_target")
  expect_identical(dir_entries(dir), character())
})

test_that("a target name longer than the file system allows is a target error", {
  skip_without_parquet_writer()
  dir <- fresh_dir()
  target <- file.path(dir, paste0(strrep("n", 300), ".parquet"))
  expect_error(sas7bdat_to_parquet(fixture_path("arrow_types"), target), class = "vorliq_error_target")
  expect_identical(dir_entries(dir), character())
})

test_that("the input is never a target, under any of its names", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  cases <- list(
    list(target = "in.sas7bdat", overwrite = FALSE),
    list(target = "in.sas7bdat", overwrite = TRUE),
    list(target = "./in.sas7bdat", overwrite = TRUE),
    list(target = "symlink.parquet", overwrite = TRUE),
    list(target = "hardlink.parquet", overwrite = TRUE)
  )
  for (case in cases) {
    # a directory of its own for each case: a failed case must not spoil the next
    dir <- fresh_dir()
    input <- fixture_copy("arrow_types", dir, "in.sas7bdat")
    stopifnot(file.symlink(input, file.path(dir, "symlink.parquet")),
              file.link(input, file.path(dir, "hardlink.parquet")))
    before <- unname(tools::md5sum(input))
    what <- paste(case$target, "overwrite", case$overwrite)
    expect_error(sas7bdat_to_parquet(input, file.path(dir, case$target), overwrite = case$overwrite),
                 class = "vorliq_error_target", info = what)
    expect_identical(unname(tools::md5sum(input)), before, info = what)
    expect_identical(Sys.readlink(file.path(dir, "symlink.parquet")), input, info = what)
    expect_setequal(dir_entries(dir), c("in.sas7bdat", "symlink.parquet", "hardlink.parquet"))
  }
})

test_that("of two writers racing for one target, one wins and the other gets a target error", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  path <- large_fixture()
  dir <- fresh_dir()
  target <- file.path(dir, "race.parquet")
  race <- race_children(convert_line, c(path, target))
  outcomes <- race$outcomes
  report <- race$report
  expect_identical(sum(outcomes == "ok", na.rm = TRUE), 1L, info = report)
  expect_identical(sum(startsWith(outcomes, "target: "), na.rm = TRUE), 1L, info = report)
  expect_identical(dir_entries(dir), "race.parquet", info = report)
  expect_identical(nanoparquet::read_parquet_info(target)$num_rows, 1e6, info = report)
})

test_that("a damaged file among several fails the call, naming it, and leaves no output", {
  skip_without_parquet_writer()
  inputs_dir <- fresh_dir()
  inputs <- vapply(paste0("a", 1:4, ".sas7bdat"), function(name) fixture_copy("arrow_types", inputs_dir, name), "")
  whole <- readBin(inputs[3], "raw", file.size(inputs[3]))
  writeBin(whole[seq_len(length(whole) %/% 2)], inputs[3])
  # the reader itself refuses the cut file
  expect_error(read_sas7bdat(inputs[3]), class = "vorliq_error")

  out <- fresh_dir()
  err <- expect_error(sas7bdat_to_parquet(unname(inputs), out), class = "vorliq_error")
  expect_match(conditionMessage(err), "a3", fixed = TRUE)
  # all or nothing: a1 and a2, written before a3 failed, are gone too
  expect_identical(dir_entries(out), character())
})

test_that("non-ASCII paths work in a C locale", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  skip_if_not(l10n_info()[["UTF-8"]], "making the non-ASCII directories needs a UTF-8 session")
  root <- fresh_dir()
  in_dir <- file.path(root, "in-\u00fc-\u65e5\u672c")
  out_dir <- file.path(root, "out-\u00fc-\u65e5\u672c")
  dir.create(in_dir)
  dir.create(out_dir)
  input <- fixture_copy("arrow_types", in_dir, "data-\u00fc.sas7bdat")
  hex <- function(path) paste(as.character(charToRaw(enc2utf8(path))), collapse = "")
  # The child gets the paths' UTF-8 bytes, as strings marked UTF-8 (as "\u00fc" makes
  # them) or unmarked (as list.files() returns them in a C locale).
  lines <- c(
    'from_hex <- function(h) rawToChar(as.raw(strtoi(substring(h, seq(1, nchar(h), 2), seq(2, nchar(h), 2)), 16L)))',
    'input <- from_hex(args[1]); target <- from_hex(args[2])',
    'Encoding(input) <- args[3]; Encoding(target) <- args[3]',
    'cat("ctype:", Sys.getlocale("LC_CTYPE"), "\\n")',
    'report_outcome(vorliq::sas7bdat_to_parquet(input, target))')
  cases <- list(
    list(marked = "UTF-8", target = file.path(out_dir, "r\u00e9sultat.parquet")),
    list(marked = "unknown", target = file.path(out_dir, "r\u00e9sultat.parquet")),
    list(marked = "UTF-8", target = out_dir),
    list(marked = "unknown", target = out_dir)
  )
  for (case in cases) {
    output <- run_child(lines, c(hex(input), hex(case$target), case$marked), env = c("LC_ALL=C", "LANG=C"))
    expect_match(output, "ctype: C\\b", info = output)
    expect_identical(child_outcome(output), "ok", info = output)
    written <- if (case$target == out_dir) file.path(out_dir, "data-\u00fc.parquet") else case$target
    expect_identical(dir_entries(out_dir), basename(written), info = output)
    if (file.exists(written)) {
      expect_identical(nanoparquet::read_parquet_info(written)$num_rows, 700, info = output)
    }
    unlink(file.path(out_dir, dir_entries(out_dir)))
  }
  expect_identical(dir_entries(in_dir), basename(input))
})

test_that("an interrupt during a conversion leaves neither target nor temporary file", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  path <- large_fixture()
  dir <- fresh_dir()
  # The signal is timed from the moment the conversion starts, however slow the machine;
  # a million rows at gzip's slowest level take far longer than 0.15 s to convert, also
  # on a fast machine.
  lines <- c(
    'marker <- tempfile()',
    'system(sprintf("(while [ ! -e %s ]; do sleep 0.05; done; sleep 0.15; kill -INT %d)",',
    '               shQuote(marker), Sys.getpid()), wait = FALSE)',
    'file.create(marker)',
    sub('compression = "uncompressed"', 'compression = "gzip", compression_level = 9', convert_line, fixed = TRUE))
  output <- run_child(lines, c(path, file.path(dir, "x.parquet")))
  expect_identical(child_outcome(output), "interrupt", info = output)
  expect_identical(dir_entries(dir), character(), info = output)
})

test_that("an existing target is refused without overwrite and left as it was", {
  skip_without_parquet_writer()
  dir <- fresh_dir()
  target <- file.path(dir, "a2.parquet")
  writeLines("not to be touched", target)
  expect_error(sas7bdat_to_parquet(fixture_path("arrow_types"), target), class = "vorliq_error_target")
  expect_identical(readLines(target), "not to be touched")

  # among several inputs: refused before any is written
  inputs_dir <- fresh_dir()
  inputs <- vapply(c("a1.sas7bdat", "a2.sas7bdat"), function(name) fixture_copy("arrow_types", inputs_dir, name), "")
  expect_error(sas7bdat_to_parquet(unname(inputs), dir), class = "vorliq_error_target")
  expect_identical(dir_entries(dir), "a2.parquet")
  expect_identical(readLines(target), "not to be touched")
})

# --- datasets of part files ---------------------------------------------------------------

dataset_line <- 'report_outcome(vorliq::sas7bdat_to_parquet(args[1], args[2], compression = "uncompressed", rows_per_file = 150000, threads = 2))'

test_that("a dataset on a full disk or in a directory that cannot be written leaves nothing", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  path <- large_fixture()

  # a file size limit: the parts' writes beyond 64 KB fail with EFBIG
  dir <- fresh_dir()
  output <- run_child(dataset_line, c(path, file.path(dir, "dataset")),
                      shell = "trap '' XFSZ; ulimit -f 64;")
  expect_match(child_outcome(output), "^target: ", info = output)
  expect_identical(dir_entries(dir), character(), info = output)

  small <- tmpfs_dir("256k")
  if (is.null(small)) skip("a small tmpfs needs root on Linux (mount)")
  on.exit(unmount(small), add = TRUE)
  output <- run_child(dataset_line, c(path, file.path(small, "dataset")))
  expect_match(child_outcome(output), "^target: ", info = output)
  expect_identical(dir_entries(small), character(), info = output)

  # the dataset directory cannot be made
  read_only <- tmpfs_dir("64k", read_only = TRUE)
  if (is.null(read_only)) skip("mounting a read-only tmpfs failed")
  on.exit(unmount(read_only), add = TRUE)
  expect_error(sas7bdat_to_parquet(fixture_path("arrow_types"), file.path(read_only, "dataset"),
                                   rows_per_file = 100),
               class = "vorliq_error_target")
  expect_identical(dir_entries(read_only), character())
})

test_that("an interrupt during a dataset's conversion leaves no part and no directory", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  path <- large_fixture()
  dir <- fresh_dir()
  lines <- c(
    'marker <- tempfile()',
    'system(sprintf("(while [ ! -e %s ]; do sleep 0.05; done; sleep 0.3; kill -INT %d)",',
    '               shQuote(marker), Sys.getpid()), wait = FALSE)',
    'file.create(marker)',
    sub('compression = "uncompressed"', 'compression = "gzip", compression_level = 9', dataset_line, fixed = TRUE))
  output <- run_child(lines, c(path, file.path(dir, "dataset")))
  expect_identical(child_outcome(output), "interrupt", info = output)
  expect_identical(dir_entries(dir), character(), info = output)
})

test_that("of two writers racing for one dataset, one wins whole and the other gets a target error", {
  skip_without_parquet_writer()
  skip_on_os("windows")
  path <- large_fixture()
  dir <- fresh_dir()
  target <- file.path(dir, "race")
  race <- race_children(dataset_line, c(path, target))
  outcomes <- race$outcomes
  report <- race$report
  expect_identical(sum(outcomes == "ok", na.rm = TRUE), 1L, info = report)
  expect_identical(sum(startsWith(outcomes, "target: "), na.rm = TRUE), 1L, info = report)
  expect_identical(dir_entries(target), sprintf("part-%05d.parquet", 0:6), info = report)
  rows <- vapply(file.path(target, dir_entries(target)), function(p) nanoparquet::read_parquet_info(p)$num_rows, 0)
  expect_identical(unname(rows), c(rep(150000, 6), 100000), info = report)
})

test_that("an existing dataset is replaced only with overwrite, and its extra parts go", {
  skip_without_parquet_writer()
  path <- fixture_path("parquet-generated")  # 2500 rows
  dir <- file.path(fresh_dir(), "dataset")
  sas7bdat_to_parquet(path, dir, rows_per_file = 500)
  expect_identical(dir_entries(dir), sprintf("part-%05d.parquet", 0:4))
  before <- tools::md5sum(file.path(dir, dir_entries(dir)))
  writeLines("kept", file.path(dir, "README"))

  expect_error(sas7bdat_to_parquet(path, dir, rows_per_file = 1000), class = "vorliq_error_target")
  expect_identical(tools::md5sum(file.path(dir, sprintf("part-%05d.parquet", 0:4))), before)

  # a failure leaves the old dataset as it was
  expect_error(sas7bdat_to_parquet(fixture_path("arrow_lossy"), dir, rows_per_file = 1000, overwrite = TRUE),
               class = "vorliq_error_arrow")
  expect_identical(tools::md5sum(file.path(dir, sprintf("part-%05d.parquet", 0:4))), before)

  sas7bdat_to_parquet(path, dir, rows_per_file = 1000, overwrite = TRUE)
  expect_identical(dir_entries(dir), c("README", sprintf("part-%05d.parquet", 0:2)))
  rows <- vapply(file.path(dir, sprintf("part-%05d.parquet", 0:2)),
                 function(p) nanoparquet::read_parquet_info(p)$num_rows, 0)
  expect_identical(unname(rows), c(1000, 1000, 500))
})

test_that("a dataset target that is a file, or a part that is the input, is refused", {
  skip_without_parquet_writer()
  dir <- fresh_dir()
  file <- file.path(dir, "dataset")
  writeLines("a file", file)
  expect_error(sas7bdat_to_parquet(fixture_path("arrow_types"), file, rows_per_file = 10, overwrite = TRUE),
               class = "vorliq_error_target")
  expect_identical(readLines(file), "a file")

  # the parent of a new dataset directory must exist
  expect_error(sas7bdat_to_parquet(fixture_path("arrow_types"), file.path(dir, "no", "dataset"),
                                   rows_per_file = 10),
               class = "vorliq_error_target")

  dataset <- file.path(dir, "d")
  dir.create(dataset)
  input <- fixture_copy("arrow_types", dataset, "part-00000.parquet")
  before <- unname(tools::md5sum(input))
  expect_error(sas7bdat_to_parquet(input, dataset, rows_per_file = 10, overwrite = TRUE),
               class = "vorliq_error_target")
  expect_identical(unname(tools::md5sum(input)), before)
  expect_identical(dir_entries(dataset), "part-00000.parquet")
})

test_that("a failing file among several datasets fails the call, naming it, and leaves no output", {
  skip_without_parquet_writer()
  inputs_dir <- fresh_dir()
  inputs <- vapply(paste0("a", 1:4, ".sas7bdat"), function(name) fixture_copy("arrow_types", inputs_dir, name), "")
  # a truncated file fails while its metadata is read, before any conversion starts
  whole <- readBin(inputs[3], "raw", file.size(inputs[3]))
  writeBin(whole[seq_len(length(whole) %/% 2)], inputs[3])
  out <- fresh_dir()
  err <- expect_error(sas7bdat_to_parquet(unname(inputs), out, rows_per_file = 100, threads = 2),
                      class = "vorliq_error_format")
  expect_match(conditionMessage(err), "a3", fixed = TRUE)
  expect_identical(dir_entries(out), character())

  # a date that is no whole day fails in the middle of its conversion, on a native thread,
  # while the other inputs' parts are being written
  lossy <- fixture_copy("arrow_lossy", inputs_dir, "lossy.sas7bdat")
  for (threads in c(1, 2)) {
    err <- expect_error(sas7bdat_to_parquet(c(unname(inputs[-3]), lossy), out, rows_per_file = 100,
                                            threads = threads),
                        class = "vorliq_error_arrow")
    expect_match(conditionMessage(err), "lossy", fixed = TRUE)
    expect_match(conditionMessage(err), "Input 4 of 4", fixed = TRUE)
    expect_identical(dir_entries(out), character())
  }
})
