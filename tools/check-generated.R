# Checks that the generated files are those their generators make from the tracked
# sources today: the .Call glue (src/RcppExports.cpp, R/RcppExports.R) from the
# // [[Rcpp::export]] routines. A copy of the package is regenerated in a temporary
# directory and compared file by file; the tree itself is never written.
# Usage: Rscript tools/check-generated.R. Exits with status 1 on a stale file.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(file.path(dirname(script), ".."))
copy <- file.path(tempfile("vorliq-generated-"), "vorliq")
dir.create(file.path(copy, "src"), recursive = TRUE)
on.exit(unlink(dirname(copy), recursive = TRUE), add = TRUE)

invisible(file.copy(file.path(root, c("DESCRIPTION", "NAMESPACE")), copy))
invisible(file.copy(file.path(root, "R"), copy, recursive = TRUE))
top_level <- list.files(file.path(root, "src"), pattern = "\\.(cpp|h)$")
invisible(file.copy(file.path(root, "src", top_level), file.path(copy, "src")))

generated <- c("src/RcppExports.cpp", "R/RcppExports.R")
unlink(file.path(copy, generated))
invisible(Rcpp::compileAttributes(copy))

stale <- character()
for (file in generated) {
  expected <- readLines(file.path(copy, file), warn = FALSE)
  actual <- if (file.exists(file.path(root, file))) readLines(file.path(root, file), warn = FALSE) else character()
  if (!identical(expected, actual)) stale <- c(stale, file)
}
if (length(stale)) {
  cat(sprintf("generated: %s differs from what Rcpp::compileAttributes() makes; run Rscript -e 'Rcpp::compileAttributes()'\n",
              stale), sep = "")
  quit(status = 1)
}
cat("generated: the .Call glue is what Rcpp::compileAttributes() makes from the routines\n")
