# Prints "passed failed skipped" for one GoogleTest JSON results file (counted per
# test). A missing file means the binary died before writing it: one failure.
# Usage: Rscript tools/gtest-counts.R results.json
f <- commandArgs(TRUE)[1]
if (!file.exists(f)) {
  cat(0, 1, 0, "\n")
  quit()
}
r <- jsonlite::fromJSON(f, simplifyVector = FALSE)
p <- 0; fl <- 0; s <- 0
for (suite in r$testsuites) for (t in suite$testsuite) {
  if (length(t$failures)) fl <- fl + 1
  else if (identical(t$result, "SKIPPED")) s <- s + 1
  else p <- p + 1
}
cat(p, fl, s, "\n")
