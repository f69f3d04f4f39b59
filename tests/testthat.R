library(testthat)
library(vorliq)
test_check("vorliq")
