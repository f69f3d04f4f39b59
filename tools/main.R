# The main job: reads the sample SAS file the package ships and shows what vorliq makes
# of it: the data frame, each column's SAS label, format and R class, and the reader's
# information list.
library(vorliq)
options(width = 120)
sample <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
if (!nzchar(sample)) stop("The package does not ship inst/extdata/sample.sas7bdat.")
cat("vorliq", format(packageVersion("vorliq")), "reading", sample, "\n\n")

df <- read_sas7bdat(sample)
cat("== Data frame (dates = TRUE)\n")
print(df)
cat("\nFile label:", attr(df, "label"), "\n")

describe <- function(x) {
  attr_or <- function(name) { a <- attr(x, name, exact = TRUE); if (is.null(a)) "" else paste(a, collapse = "/") }
  c(class = paste(class(x), collapse = "/"), format.sas = attr_or("format.sas"),
    label = attr_or("label"))
}
cat("\n== Column attributes\n")
print(noquote(t(vapply(df, describe, character(3)))))

tags <- sas_missing_tag(df$score)
tags <- ifelse(is.na(tags), ifelse(is.na(df$score), ".", ""), paste0(".", tags))
cat("\n== SAS missing values of 'score' (tag in bits 32-39)\n")
print(data.frame(id = df$id, score = df$score, sas_missing = tags))

cat("\n== Same file with dates = FALSE (SAS days and seconds since 1960-01-01)\n")
print(read_sas7bdat(sample, columns = c("visit_date", "checked_in", "appointment"), dates = FALSE))

cat("\n== Information list of an open reader, after one chunk of 4 rows\n")
reader <- sas7bdat_open(sample)
invisible(sas7bdat_next(reader, n = 4L))
str(sas7bdat_info(reader))
cat("\n== Bad input is a classed error naming the file\n")
err <- tryCatch(read_sas7bdat(file.path(tempdir(), "missing.sas7bdat")), error = identity)
cat(class(err)[1], ": ", conditionMessage(err), "\n", sep = "")
sas7bdat_close(reader)
cat("\nAfter close, status:", sas7bdat_info(reader)$status, "\n")
