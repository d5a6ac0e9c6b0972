library(testthat)
library(quadrix)

test_check("quadrix")
