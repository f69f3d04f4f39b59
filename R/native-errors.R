# Turns the native library's failures into classed vorliq errors. A native routine
# raises a condition of class "vorliq_native_error" that carries the failure as data:
# its `kind` ("open", "format", "truncated", "encoding", ...), a `reason` within the
# kind, the decoder's error `code` and facts about the file (its size, why it was
# refused, its declared and present pages, its character set). This file decides from
# those fields, never from the native text, what the R user is told; the native text
# stays in the condition's `detail`.

# Runs `expr` (a call of a native routine) and re-raises its errors as vorliq errors
# about `path`. `encoding` is the encoding the caller forced ("" for none). Interrupts
# and warnings pass through untouched.
with_native_errors <- function(expr, path = NULL, encoding = "", call = NULL) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "vorliq_error")) stop(e)
    raise_native_error(native_failure(e), path, encoding, call)
  })
}

# The failure a routine reported. An error that is no native condition (one of R's
# argument conversions before the routine ran) is a failure of kind "other".
native_failure <- function(e) {
  if (inherits(e, "vorliq_native_error")) return(e)
  list(kind = "other", message = conditionMessage(e))
}

# A field of a failure, or NULL when the failure does not know it.
failure_field <- function(failure, name) {
  value <- failure[[name]]
  if (length(value) != 1L || is.na(value)) NULL else value
}

# What the user is told about each reason of the failures that need no look at the file.
.native_reason_messages <- list(
  closed = list(class = "vorliq_error_closed",
                message = "The reader of %s is closed; open the file again to read it."),
  state = list(class = "vorliq_error_state",
               message = "Rows of %s were already read from this reader; a whole-file read needs a newly opened reader."),
  limit.rows = list(class = "vorliq_error_limit",
                    message = paste("%s declares more rows than an R data frame can hold (2,147,483,647);",
                                    "read it in chunks with read_sas7bdat_chunked() or sas7bdat_next(),",
                                    "or convert it with sas7bdat_to_parquet().")),
  limit.string = list(class = "vorliq_error_limit",
                      message = "%s holds a string longer than R allows."),
  format.row_count = list(class = "vorliq_error_format",
                          message = "%s holds a different number of rows than it declares."),
  format.no_metadata = list(class = "vorliq_error_format",
                            message = "%s ended before its column descriptions."),
  argument.invalid_handle = list(class = "vorliq_error_argument",
                                 message = "reader must be a reader made by sas7bdat_open()."),
  argument.serialized = list(class = "vorliq_error_argument",
                             message = "The reader of %s was saved and restored; readers cannot be, open the file again.")
)

# Why a file could not be opened, in plain words, by the reason the native side found.
.open_reasons <- c(missing = "no such file", directory = "it is a directory",
                   permission = "permission denied", not_regular = "it is not a regular file")

raise_native_error <- function(failure, path, encoding = "", call = NULL) {
  detail <- failure$message
  kind <- failure$kind
  reason <- failure_field(failure, "reason")
  file <- if (is.null(path)) "the SAS file" else quote_path(path)
  abort <- function(message, class, ...) {
    vorliq_abort(message, class = class, file = path, detail = detail, call = call, ...)
  }
  fixed <- .native_reason_messages[[paste(c(kind, reason), collapse = ".")]]
  if (!is.null(fixed)) {
    message <- if (grepl("%s", fixed$message, fixed = TRUE)) sprintf(fixed$message, file) else fixed$message
    abort(message, fixed$class)
  }
  if (identical(kind, "argument")) abort(detail, "vorliq_error_argument")
  if (identical(kind, "value")) abort(paste0(file, ": ", detail), "vorliq_error_arrow")
  if (identical(kind, "column")) {
    column <- failure_field(failure, "column")
    message <- if (identical(reason, "duplicate")) {
      sprintf("Column '%s' is asked for more than once.", column)
    } else {
      sprintf("%s has no column '%s'.", file, column)
    }
    abort(message, "vorliq_error_column", column = column)
  }
  if (identical(kind, "open") && !identical(reason, "gone")) {
    abort(sprintf("Cannot open %s: %s.", file, open_failure_reason(failure, path)),
          "vorliq_error_open")
  }
  if (identical(kind, "encoding")) raise_encoding_error(failure, path, file, encoding, call)
  if (is.null(path)) abort(paste("Cannot read the SAS file:", detail), NULL)
  raise_file_error(failure, path, file, call)
}

# The plain words for why `path` could not be opened.
open_failure_reason <- function(failure, path) {
  reason <- failure_field(failure, "reason")
  if (is.null(path) || is.null(reason)) return("no such file")
  if (reason %in% names(.open_reasons)) return(.open_reasons[[reason]])
  system <- failure_field(failure, "system_message")
  if (is.null(system) || !nzchar(system)) "the system refused it" else tolower(system)
}

raise_encoding_error <- function(failure, path, file, encoding, call) {
  detail <- failure$message
  charset_refused <- identical(failure_field(failure, "reason"), "charset")
  if (charset_refused && nzchar(encoding)) {
    # A named encoding replaces the file's own code, so the name is what was refused.
    vorliq_abort(sprintf("Unknown encoding '%s'.", encoding), class = "vorliq_error_encoding",
                 file = path, detail = detail, call = call, encoding = encoding)
  }
  code <- failure_field(failure, "charset_code")
  if (charset_refused && !is.null(path) && !is.null(code)) {
    name <- failure_field(failure, "charset_name")
    vorliq_abort(sprintf("%s declares character set code %d%s, which cannot be converted; pass encoding = ...",
                         file, as.integer(code),
                         if (is.null(name)) "" else paste0(" (", name, ")")),
                 class = "vorliq_error_encoding", file = path, detail = detail, call = call,
                 charset_code = as.integer(code))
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

# A failure that is about the file's bytes, worded by what the decoder found.
raise_file_error <- function(failure, path, file, call) {
  detail <- failure$message
  kind <- failure$kind
  reason <- failure_field(failure, "reason")
  format_error <- function(message, class = NULL, show_detail = FALSE, ...) {
    vorliq_abort(message, class = c(class, "vorliq_error_format"), file = path,
                 detail = detail, show_detail = show_detail, call = call, ...)
  }
  if (identical(kind, "open")) {
    vorliq_abort(sprintf("Cannot read %s: it is no longer there.", file),
                 class = "vorliq_error_open", file = path, detail = detail, call = call)
  }
  if (identical(kind, "truncated")) {
    if (identical(reason, "pages")) {
      declared <- failure$pages_declared
      format_error(sprintf("%s is truncated: it declares %s of %s but holds %s.",
                           file, count_of(declared, "page"),
                           count_of(failure$page_size, "byte"), format(failure$pages_present)),
                   class = "vorliq_error_truncated", pages_declared = declared,
                   pages_present = failure$pages_present, page_size = failure$page_size)
    }
    format_error(sprintf("%s is truncated: it ends inside its header (%s).", file,
                         count_of(failure$file_size, "byte")), class = "vorliq_error_truncated")
  }
  if (identical(kind, "read")) {
    vorliq_abort(sprintf("Cannot read %s.", file), class = "vorliq_error_read", file = path,
                 detail = detail, show_detail = TRUE, call = call)
  }
  if (identical(kind, "format")) {
    switch(reason %||% "",
      empty = format_error(sprintf("%s is empty (0 bytes).", file)),
      compressed = format_error(sprintf("%s is %s-compressed, not a SAS7BDAT file; decompress it first.",
                                        file, failure$compression)),
      no_signature = format_error(sprintf("%s is not a SAS7BDAT file (no SAS7BDAT signature).", file)),
      row_compression = format_error(sprintf("%s uses a row compression vorliq does not support.", file),
                                     show_detail = TRUE),
      NULL)
  }
  format_error(sprintf("%s is damaged or uses features vorliq does not support.", file),
               show_detail = TRUE)
}

`%||%` <- function(x, y) if (is.null(x)) y else x
