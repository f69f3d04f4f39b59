test_that("the library is loaded with dynamic symbol lookup off", {
  dll <- getLoadedDLLs()[["vorliq"]]
  expect_false(is.null(dll))
  expect_false(unclass(dll)$dynamicLookup)
})
