# Progress bars for long reads and conversions. They appear only when asked for
# (`progress = interactive()` by default, so never in scripts or tests) and only once
# the work has run for a few seconds (cli's own delay).

check_progress <- function(progress, call = NULL) check_flag(progress, "progress", call)

# The name of the bar a read of `path` shows, as the native whole read takes it: NULL
# for none.
progress_name <- function(progress, path) {
  if (isTRUE(progress)) paste("Reading", basename(path)) else NULL
}

# Starts a bar counting rows up to `total` in the frame `env` (the bar ends with that
# frame); NULL when no bar is wanted.
progress_start <- function(progress, total, what, env = parent.frame()) {
  if (!isTRUE(progress)) return(NULL)
  cli::cli_progress_bar(what, total = if (is.finite(total) && total > 0) total else NA,
                        .envir = env)
}

progress_set <- function(bar, rows, env = parent.frame()) {
  if (!is.null(bar)) cli::cli_progress_update(set = rows, id = bar, .envir = env)
}

progress_done <- function(bar, env = parent.frame()) {
  if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = env)
}
