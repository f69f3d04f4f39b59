# Reading a Parquet file with DuckDB: duckdb/read-parquet.js, run with Node and DuckDB's
# Node client (tools/setup.sh installs both, tools/test.sh names the client's
# node_modules directory in VORLIQ_DUCKDB_NODE_MODULES). Without them the DuckDB checks
# skip, saying what is missing, unless VORLIQ_REQUIRE_DUCKDB=1 makes that a failure.

duckdb_script <- function() test_path("duckdb", "read-parquet.js")

# Why DuckDB cannot be run here ("" when it can).
duckdb_unavailable <- function() {
  node <- Sys.which("node")
  if (!nzchar(node)) return("node is not on the PATH")
  if (!file.exists(duckdb_script())) return(paste("the DuckDB script is missing at", duckdb_script()))
  modules <- Sys.getenv("VORLIQ_DUCKDB_NODE_MODULES")
  if (!nzchar(modules)) return("VORLIQ_DUCKDB_NODE_MODULES does not name DuckDB's Node client")
  if (!dir.exists(file.path(modules, "@duckdb", "node-api"))) {
    return(paste("DuckDB's Node client @duckdb/node-api is not installed in", modules))
  }
  ""
}

# Skips (or, when DuckDB is required, fails) the test when DuckDB cannot be run.
skip_without_duckdb <- function() {
  if (duckdb_ready()) return(invisible(TRUE))
  skip(paste("no DuckDB:", duckdb_unavailable()))
}

# TRUE when DuckDB can be run; FALSE when it cannot and is not required (the caller
# leaves its DuckDB checks out and ends the test with skip_without_duckdb(), so that the
# other checks still run); an error when it is required.
duckdb_ready <- function() {
  why <- duckdb_unavailable()
  if (!nzchar(why)) return(TRUE)
  if (identical(Sys.getenv("VORLIQ_REQUIRE_DUCKDB"), "1")) {
    stop("DuckDB is required (VORLIQ_REQUIRE_DUCKDB=1) but cannot be run: ", why, call. = FALSE)
  }
  FALSE
}

# What DuckDB sees in `file` (see read-parquet.js for the fields); values come back
# column by column, NULLs as NA. Fails when the script itself fails.
duckdb_read <- function(file) {
  skip_without_duckdb()
  out <- tempfile(fileext = ".json")
  err <- tempfile(fileext = ".txt")
  on.exit(unlink(c(out, err)))
  status <- system2(Sys.which("node"), c(shQuote(duckdb_script()), shQuote(file)),
                    stdout = out, stderr = err)
  if (!identical(status, 0L)) {
    stop("read-parquet.js failed on ", file, ":\n", paste(readLines(err, warn = FALSE), collapse = "\n"),
         call. = FALSE)
  }
  text <- paste(readLines(out, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  result <- jsonlite::fromJSON(text, simplifyVector = FALSE)
  result$values <- lapply(result$values, duckdb_column)
  result$metadata <- duckdb_table(result$metadata)
  result$schema <- duckdb_table(result$schema)
  result$kv <- duckdb_table(result$kv)
  result$file <- duckdb_table(result$file)
  result$time_zone <- duckdb_table(result$time_zone)
  result
}

# A JSON array of scalars as an R vector, null as NA (numbers stay doubles, bit for bit).
duckdb_column <- function(values) {
  is_null <- vapply(values, is.null, logical(1))
  if (!length(values) || all(is_null)) return(rep(NA, length(values)))
  template <- values[!is_null][[1]]
  out <- if (is.numeric(template)) rep(NA_real_, length(values)) else
    if (is.logical(template)) rep(NA, length(values)) else rep(NA_character_, length(values))
  out[!is_null] <- if (is.numeric(template)) vapply(values[!is_null], as.double, double(1)) else
    unlist(values[!is_null], use.names = FALSE)
  if (is.character(out)) Encoding(out) <- "UTF-8"
  out
}

# A JSON array of flat objects as a data frame (NULL fields as NA).
duckdb_table <- function(rows) {
  if (is.null(rows)) return(NULL)
  if (!length(rows)) return(data.frame())
  keys <- unique(unlist(lapply(rows, names)))
  columns <- lapply(keys, function(k) duckdb_column(lapply(rows, function(r) r[[k]])))
  names(columns) <- keys
  as.data.frame(columns, stringsAsFactors = FALSE, optional = TRUE)
}
