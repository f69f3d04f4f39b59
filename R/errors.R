# Errors an R user can act on. Every error vorliq raises is a condition of class
# "vorliq_error" with a specific subclass; its message names the file and says what is
# wrong in plain words. The native library's own text, when there is one, is kept in the
# field `detail` (and shown as a second line where it adds something).

# Raises a vorliq error. `class` is the specific subclass (or several, most specific
# first), `file` the path the error is about (or NULL), `detail` the native library's
# message; `show_detail` adds the detail as a second line of the message.
vorliq_abort <- function(message, class = NULL, file = NULL, detail = NULL,
                         show_detail = FALSE, call = NULL, ...) {
  if (isTRUE(show_detail) && length(detail) == 1L && nzchar(detail) &&
      !identical(detail, message)) {
    message <- paste0(message, "\n", detail)
  }
  condition <- structure(
    class = unique(c(class, "vorliq_error", "error", "condition")),
    list(message = message, call = call, file = file, detail = detail, ...)
  )
  stop(condition)
}

# An argument error: names the argument and what it must be.
vorliq_abort_argument <- function(argument, must_be, call = NULL) {
  vorliq_abort(paste0(argument, " must be ", must_be, "."),
               class = "vorliq_error_argument", call = call, argument = argument)
}

# "1 page", "3 pages".
count_of <- function(n, singular, plural = paste0(singular, "s")) {
  paste(format(n, scientific = FALSE, big.mark = ""), if (n == 1) singular else plural)
}

# The file name as it appears in messages: the path as given, quoted.
quote_path <- function(path) paste0("'", path, "'")
