library(testthat)
library(vemdar)

test_check("vemdar")
