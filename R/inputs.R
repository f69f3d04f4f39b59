# Inputs that are not a plain SAS file on disk: a compressed file (gzip, bzip2, xz,
# zstd), a zip archive holding one SAS file, or a URL. Each becomes a plain file in
# tempdir(), streamed block by block (never held whole in memory), which the native
# reader opens; messages keep naming what the user handed over. The temporary files
# belong to an "input" environment: release_input() removes them, and so does its
# finalizer when the environment is collected, so that an error or an interrupt between
# making them and handing them to a reader leaves nothing behind.

# The leading bytes that tell each container apart, whatever the file is called.
.input_magic <- list(
  gzip = as.raw(c(0x1f, 0x8b)),
  bzip2 = charToRaw("BZh"),
  xz = as.raw(c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00)),
  zstd = as.raw(c(0x28, 0xb5, 0x2f, 0xfd)),
  zip = as.raw(c(0x50, 0x4b, 0x03, 0x04))
)

# Name endings of containers, left out of a default Parquet file name.
.container_suffix <- "\\.(gz|bz2|xz|zst|zip)$"

# Bytes copied per step when decompressing through an R connection.
.input_block_bytes <- 2^20

is_url <- function(path) grepl("^(https?|ftp|file)://", path, ignore.case = TRUE)

# A new input for `origin` (the path or URL the user gave): the file to open is
# input$file; input$temporary lists what to remove.
new_input <- function(origin) {
  input <- new.env(parent = emptyenv())
  input$origin <- origin
  input$file <- origin
  input$temporary <- character()
  reg.finalizer(input, release_input, onexit = TRUE)
  input
}

release_input <- function(input) {
  if (length(input$temporary)) unlink(input$temporary, recursive = TRUE, force = TRUE)
  input$temporary <- character()
  invisible(NULL)
}

# A fresh temporary path, recorded for removal before anything is written to it.
input_temporary <- function(input, fileext = ".sas7bdat") {
  path <- tempfile("vorliq-input-", fileext = fileext)
  input$temporary <- c(input$temporary, path)
  path
}

# Resolves `path` to a plain file the native reader can open: downloads a URL, then
# unpacks containers (a few levels, so a gzip-compressed zip works too). On failure the
# temporary files are removed before the error leaves.
resolve_input <- function(path, call = NULL) {
  input <- new_input(path)
  done <- FALSE
  on.exit(if (!done) release_input(input))
  if (is_url(path)) download_input(input, call)
  for (level in 1:3) {
    container <- input_container(input$file)
    if (is.null(container)) break
    unpacked <- if (container == "zip") unzip_input(input, call) else decompress_input(input, container, call)
    # Each level's file is removed once the next one holds its content.
    if (input$file %in% input$temporary) {
      unlink(input$file)
      input$temporary <- setdiff(input$temporary, input$file)
    }
    input$file <- unpacked
  }
  done <- TRUE
  input
}

# "gzip", "bzip2", "xz", "zstd", "zip", or NULL for anything else (also a file that
# cannot be read: the native reader then says why). Only a regular file is looked into:
# opening a FIFO to read it would wait for a writer.
input_container <- function(file) {
  if (path_kind(file) != "file") return(NULL)
  head <- tryCatch(suppressWarnings(readBin(file, "raw", 6L)), error = function(e) raw())
  for (name in names(.input_magic)) {
    magic <- .input_magic[[name]]
    if (length(head) >= length(magic) && identical(head[seq_along(magic)], magic)) return(name)
  }
  NULL
}

download_input <- function(input, call) {
  url <- input$origin
  target <- input_temporary(input, fileext = "")
  failure <- tryCatch({
    status <- utils::download.file(url, target, mode = "wb", quiet = TRUE)
    if (status != 0) paste("download.file() returned status", status) else NULL
  }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
  if (!is.null(failure)) {
    vorliq_abort(sprintf("Cannot download %s.", quote_path(url)), class = "vorliq_error_open",
                 file = url, detail = failure, show_detail = TRUE, call = call)
  }
  input$file <- target
}

# Streams a gzip, bzip2, xz or zstd file into a new temporary file, returned.
decompress_input <- function(input, container, call) {
  source <- input$file
  target <- input_temporary(input)
  failure <- if (container == "zstd") {
    if (!.Call(`_vorliq_native_zstd_supported`)) {
      vorliq_abort(sprintf("%s is zstd-compressed and this build of vorliq has no zstd; decompress it first.",
                           quote_path(input$origin)),
                   class = "vorliq_error_format", file = input$origin, call = call,
                   compression = "zstd")
    }
    .Call(`_vorliq_native_zstd_decompress`, source, target)
  } else {
    copy_connection(source, target, container)
  }
  if (!is.null(failure)) {
    vorliq_abort(sprintf("%s is %s-compressed but cannot be decompressed; it is damaged or cut off.",
                         quote_path(input$origin), container),
                 class = "vorliq_error_format", file = input$origin, detail = failure,
                 show_detail = TRUE, call = call, compression = container)
  }
  target
}

# Copies the decompressed content of `source` to `target` through R's connection for
# the container; NULL on success, else the failure's text. Warnings of the connection
# (R reports damaged data with them) are failures.
copy_connection <- function(source, target, container) {
  tryCatch(copy_blocks(source, target, container),
           error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
}

copy_blocks <- function(source, target, container) {
  open_connection <- switch(container, gzip = gzfile, bzip2 = bzfile, xz = xzfile)
  from <- open_connection(source, "rb")
  on.exit(close(from))
  to <- file(target, "wb")
  to_open <- TRUE
  on.exit(if (to_open) close(to), add = TRUE)
  written <- 0
  repeat {
    block <- readBin(from, "raw", .input_block_bytes)
    if (!length(block)) break
    writeBin(block, to)
    written <- written + length(block)
  }
  close(to)
  to_open <- FALSE
  # A write the file system did not take shows as a shorter file.
  if (!identical(file.size(target), written)) {
    return(sprintf("wrote %s of %s bytes to the temporary file", format(file.size(target)),
                   format(written)))
  }
  NULL
}

# Extracts the one SAS file a zip archive holds into a temporary directory; the path of
# the extracted file is returned.
unzip_input <- function(input, call) {
  archive <- input$file
  zip_error <- function(message, detail = NULL) {
    vorliq_abort(message, class = "vorliq_error_format", file = input$origin, detail = detail,
                 call = call)
  }
  members <- tryCatch(utils::unzip(archive, list = TRUE)$Name, error = function(e) e,
                      warning = function(w) w)
  if (inherits(members, "condition")) {
    zip_error(sprintf("%s is a zip archive that cannot be read.", quote_path(input$origin)),
              conditionMessage(members))
  }
  files <- members[!grepl("/$", members)]
  sas <- files[grepl("\\.sas7bdat$", files, ignore.case = TRUE)]
  if (length(sas) != 1L) {
    holds <- if (!length(files)) "nothing" else paste0("'", utils::head(files, 5), "'", collapse = ", ")
    if (length(files) > 5) holds <- paste0(holds, " and ", length(files) - 5, " more")
    zip_error(sprintf("%s is a zip archive holding %s SAS7BDAT files (it holds %s); vorliq reads a zip holding exactly one.",
                      quote_path(input$origin), if (length(sas)) length(sas) else "no", holds))
  }
  directory <- input_temporary(input, fileext = "")
  dir.create(directory)
  extracted <- tryCatch(utils::unzip(archive, files = sas, exdir = directory, junkpaths = TRUE),
                        error = function(e) e, warning = function(w) w)
  if (inherits(extracted, "condition") || length(extracted) != 1L) {
    zip_error(sprintf("%s is a zip archive whose SAS file cannot be extracted.", quote_path(input$origin)),
              if (inherits(extracted, "condition")) conditionMessage(extracted))
  }
  extracted
}
