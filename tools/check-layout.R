# Checks the layering of src/: the files directly in src/ are the R layer, the only code
# that may include R's or an R package's headers; each folder below is plain C++ and may
# include only its own headers and those of the folders beneath it:
#
#   parser  <  sas7bdat  <  engine  <  arrow, parquet   (<  the R layer in src/)
#
# arrow and parquet stand side by side and include neither each other nor the R layer.
# Usage: Rscript tools/check-layout.R [src]. Prints every offending include and exits
# with status 1 when there is one.

args <- commandArgs(trailingOnly = TRUE)
src <- normalizePath(if (length(args)) args[1] else {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  file.path(dirname(script), "..", "src")
})

rank <- c(parser = 0, sas7bdat = 1, engine = 2, arrow = 3, parquet = 3)
# Headers of R itself and of R packages (LinkingTo: Rcpp, cli, ...).
r_header <- "^(R|Rinternals|Rdefines|Rmath|Rembedded|Rconfig|Rversion|Rcpp|RcppCommon)\\.h$|^(R_ext|Rcpp|cli)/"
# Where the compiler looks for a quoted include after the including file's folder.
search_dirs <- c(".", "parser", "sas7bdat")

# The layer a quoted include resolves to: "." for the R layer, NA when not in src/.
resolve_layer <- function(including_dir, name) {
  for (dir in c(including_dir, search_dirs)) {
    candidate <- file.path(dir, name)
    if (file.exists(file.path(src, candidate))) {
      parts <- strsplit(sub("^\\./", "", candidate), "/", fixed = TRUE)[[1]]
      parts <- parts[parts != "."]
      return(if (length(parts) == 1) "." else parts[1])
    }
  }
  NA_character_
}

files <- list.files(src, pattern = "\\.(c|cpp|h|hpp)$", recursive = TRUE)
files <- files[grepl("/", files, fixed = TRUE)]
problems <- character()
for (file in files) {
  layer <- sub("/.*$", "", file)
  if (!layer %in% names(rank)) {
    problems <- c(problems, sprintf("%s: src/%s/ is not a known layer (%s)", file, layer,
                                    paste(names(rank), collapse = ", ")))
    next
  }
  lines <- readLines(file.path(src, file), warn = FALSE)
  at <- grep("^[[:space:]]*#[[:space:]]*include", lines)
  for (i in at) {
    m <- regmatches(lines[i], regexec("#[[:space:]]*include[[:space:]]*([<\"])([^>\"]+)", lines[i]))[[1]]
    if (length(m) < 3) next
    where <- sprintf("%s:%d", file, i)
    if (m[2] == "<") {
      if (grepl(r_header, m[3])) {
        problems <- c(problems, sprintf("%s includes the R header <%s>; only files directly in src/ may", where, m[3]))
      }
      next
    }
    target <- resolve_layer(dirname(file), m[3])
    if (is.na(target)) {
      problems <- c(problems, sprintf("%s includes \"%s\", which is not in src/", where, m[3]))
    } else if (target == ".") {
      problems <- c(problems, sprintf("%s includes \"%s\" from the R layer (src/)", where, m[3]))
    } else if (target != layer && (is.na(rank[target]) || rank[target] >= rank[layer])) {
      problems <- c(problems, sprintf("%s: %s/ includes %s/%s, which is not below it", where, layer,
                                      target, basename(m[3])))
    }
  }
}

if (length(problems)) {
  cat(paste0("layout: ", problems, "\n"), sep = "")
  cat(sprintf("layout: %d offending include(s)\n", length(problems)))
  quit(status = 1)
}
cat(sprintf("layout: the %d files below src/ are R-free and include only their own and lower folders\n",
            length(files)))
