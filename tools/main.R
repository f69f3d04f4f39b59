# Reads the sample file shipped with the package and shows what vorliq makes of it.
library(vorliq)
sample <- system.file("extdata", "sample.sas7bdat", package = "vorliq")
routines <- names(getDLLRegisteredRoutines("vorliq")$.Call)
cat("vorliq", format(packageVersion("vorliq")), "is installed and loaded.\n")
cat("Registered routines:", if (length(routines)) paste(routines, collapse = ", ") else "(none yet)", "\n")
if (!nzchar(sample) || !exists("read_sas7bdat", envir = asNamespace("vorliq"))) {
  cat("The reader is not built yet: nothing to read.\n")
} else {
  df <- vorliq::read_sas7bdat(sample)
  print(df)
  str(df)
}
