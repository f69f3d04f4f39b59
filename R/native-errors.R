# Turns the native library's messages into classed vorliq errors. The native messages
# stay as the library defines them (they are kept in the condition's `detail`); this
# file decides, from the message and from a look at the file itself, what the R user is
# told.

# Runs `expr` (a call of a native routine) and re-raises its errors as vorliq errors
# about `path`. `encoding` is the encoding the caller forced ("" for none). Interrupts
# and warnings pass through untouched.
with_native_errors <- function(expr, path = NULL, encoding = "", call = NULL) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "vorliq_error")) stop(e)
    raise_native_error(conditionMessage(e), path, encoding, call)
  })
}

# Fixed native messages that need no look at the file.
.native_fixed_errors <- list(
  "The SAS reader is closed." = list(
    class = "vorliq_error_closed",
    message = "The reader of %s is closed; open the file again to read it."),
  "Full-dataset reading requires a newly opened reader." = list(
    class = "vorliq_error_state",
    message = "Rows of %s were already read from this reader; a whole-file read needs a newly opened reader."),
  "SAS observation count exceeds the supported row limit." = list(
    class = "vorliq_error_limit",
    message = "%s declares more rows than an R data frame can hold; read it in chunks."),
  "SAS string exceeds R's string length limit." = list(
    class = "vorliq_error_limit",
    message = "%s holds a string longer than R allows."),
  "SAS observation count does not match the declared row count." = list(
    class = "vorliq_error_format",
    message = "%s holds a different number of rows than it declares."),
  "SAS metadata was not available." = list(
    class = "vorliq_error_format",
    message = "%s ended before its column descriptions."),
  "Invalid SAS reader pointer." = list(
    class = "vorliq_error_argument",
    message = "reader must be a reader made by sas7bdat_open()."),
  "The SAS reader pointer is no longer valid (readers cannot be serialized)." = list(
    class = "vorliq_error_argument",
    message = "The reader of %s was saved and restored; readers cannot be, open the file again.")
)

raise_native_error <- function(detail, path, encoding = "", call = NULL) {
  file <- if (is.null(path)) "the SAS file" else quote_path(path)
  fixed <- .native_fixed_errors[[detail]]
  if (!is.null(fixed)) {
    message <- if (grepl("%s", fixed$message, fixed = TRUE)) sprintf(fixed$message, file) else fixed$message
    vorliq_abort(message, class = fixed$class, file = path,
                 detail = detail, call = call)
  }
  column <- regmatches(detail, regexec("^(Unknown|Duplicate) SAS column: (.*)$", detail))[[1]]
  if (length(column)) {
    message <- if (column[2] == "Unknown") {
      sprintf("%s has no column '%s'.", file, column[3])
    } else {
      sprintf("Column '%s' is asked for more than once.", column[3])
    }
    vorliq_abort(message, class = "vorliq_error_column", file = path, detail = detail,
                 call = call, column = column[3])
  }
  if (startsWith(detail, "Unable to open file")) {
    vorliq_abort(sprintf("Cannot open %s: %s.", file, open_failure_reason(path, detail)),
                 class = "vorliq_error_open", file = path, detail = detail, call = call)
  }
  if (startsWith(detail, "File has an unsupported character set") ||
      startsWith(detail, "Unable to convert string to the requested encoding")) {
    raise_encoding_error(detail, path, file, encoding, call)
  }
  if (is.null(path)) {
    vorliq_abort(paste("Cannot read the SAS file:", detail), file = path, detail = detail,
                 call = call)
  }
  raise_file_error(detail, path, file, call)
}

# Why a file could not be opened, in plain words, from what R sees of the path.
open_failure_reason <- function(path, detail) {
  if (is.null(path) || !file.exists(path)) return("no such file")
  if (dir.exists(path)) return("it is a directory")
  if (file.access(path, 4L) != 0L) return("permission denied")
  if (!is_regular_file(path)) return("it is not a regular file")
  reason <- sub("^.*\\(retval = [0-9]+\\): ", "", detail)
  reason <- sub(" \\(errno = -?[0-9]+\\)$", "", reason)
  if (identical(reason, detail) || !nzchar(reason)) "the system refused it" else tolower(reason)
}

is_regular_file <- function(path) {
  # A FIFO or a device is neither a directory nor a plain file with a size; R has no
  # direct test, so ask the shell's test where there is one.
  if (.Platform$OS.type == "windows") return(TRUE)
  isTRUE(suppressWarnings(system2("test", c("-f", shQuote(path)))) == 0L)
}

raise_encoding_error <- function(detail, path, file, encoding, call) {
  charset_refused <- startsWith(detail, "File has an unsupported character set")
  if (charset_refused && nzchar(encoding)) {
    # A named encoding replaces the file's own code, so the name is what was refused.
    vorliq_abort(sprintf("Unknown encoding '%s'.", encoding), class = "vorliq_error_encoding",
                 file = path, detail = detail, call = call, encoding = encoding)
  }
  probe <- if (is.null(path) || !charset_refused) NULL else sas_file_probe(path)
  if (charset_refused && !is.null(probe$charset_code)) {
    name <- charset_name_from_detail(detail)
    vorliq_abort(sprintf("%s declares character set code %d%s, which cannot be converted; pass encoding = ...",
                         file, probe$charset_code,
                         if (is.na(name)) "" else paste0(" (", name, ")")),
                 class = "vorliq_error_encoding", file = path, detail = detail, call = call,
                 charset_code = probe$charset_code)
  }
  if (nzchar(encoding)) {
    if (!encoding_is_known(encoding)) {
      vorliq_abort(sprintf("Unknown encoding '%s'.", encoding), class = "vorliq_error_encoding",
                   file = path, detail = detail, call = call, encoding = encoding)
    }
    vorliq_abort(sprintf("The text of %s is not valid in encoding '%s'.", file, encoding),
                 class = "vorliq_error_encoding", file = path, detail = detail,
                 show_detail = TRUE, call = call, encoding = encoding)
  }
  vorliq_abort(sprintf("The text of %s is not valid in its declared character set; pass encoding = ...",
                       file),
               class = "vorliq_error_encoding", file = path, detail = detail,
               show_detail = TRUE, call = call)
}

# The character-set name the native message gives, as in "code 70 (MACARABIC)" or
# "... character set: MACARABIC"; NA when it names none.
charset_name_from_detail <- function(detail) {
  m <- regmatches(detail, regexec("\\(([A-Za-z][A-Za-z0-9_.:-]*)\\)", detail))[[1]]
  if (length(m)) return(m[2])
  m <- regmatches(detail, regexec("character set[^:]*: *([A-Za-z][A-Za-z0-9_.:-]*)$", detail))[[1]]
  if (length(m)) m[2] else NA_character_
}

# Whether the reader can convert from an encoding name: the platform's converter knows
# it, or the native library has its own table for it (names compared ignoring case, '-',
# '_' and blanks, as the library compares them).
encoding_is_known <- function(encoding) {
  plain <- function(x) toupper(gsub("[-_ ]", "", x))
  if (plain(encoding) %in% plain(builtin_charsets)) return(TRUE)
  ok <- tryCatch({
    iconv("a", from = encoding, to = "UTF-8")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  isTRUE(ok)
}

# A failure that is about the file's bytes: decide from the file what to say.
raise_file_error <- function(detail, path, file, call) {
  probe <- sas_file_probe(path)
  format_error <- function(message, class = NULL, show_detail = FALSE, ...) {
    vorliq_abort(message, class = c(class, "vorliq_error_format"), file = path,
                 detail = detail, show_detail = show_detail, call = call, ...)
  }
  if (is.na(probe$size)) {
    vorliq_abort(sprintf("Cannot read %s: it is no longer there.", file),
                 class = "vorliq_error_open", file = path, detail = detail, call = call)
  }
  if (probe$size == 0) format_error(sprintf("%s is empty (0 bytes).", file))
  if (!is.na(probe$compressed)) {
    format_error(sprintf("%s is %s-compressed, not a SAS7BDAT file; decompress it first.",
                         file, probe$compressed))
  }
  if (!probe$signature) {
    format_error(sprintf("%s is not a SAS7BDAT file (no SAS7BDAT signature).", file))
  }
  if (is.na(probe$page_count)) {
    format_error(sprintf("%s is truncated: it ends inside its header (%s).", file,
                         count_of(probe$size, "byte")), class = "vorliq_error_truncated")
  }
  if (probe$pages_present < probe$page_count) {
    format_error(sprintf("%s is truncated: it declares %s of %s but holds %s.",
                         file, count_of(probe$page_count, "page"),
                         count_of(probe$page_size, "byte"), format(probe$pages_present)),
                 class = "vorliq_error_truncated", pages_declared = probe$page_count,
                 pages_present = probe$pages_present, page_size = probe$page_size)
  }
  if (startsWith(detail, "Unable to read from file") || startsWith(detail, "Unable to seek")) {
    vorliq_abort(sprintf("Cannot read %s.", file), class = "vorliq_error_read", file = path,
                 detail = detail, show_detail = TRUE, call = call)
  }
  if (startsWith(detail, "File has unsupported compression scheme")) {
    format_error(sprintf("%s uses a row compression vorliq does not support.", file),
                 show_detail = TRUE)
  }
  format_error(sprintf("%s is damaged or uses features vorliq does not support.", file),
               show_detail = TRUE)
}
