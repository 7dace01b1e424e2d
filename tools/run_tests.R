# Runs the test suite against the installed package and closes with the
# totals line "N passed, N failed"; exits non-zero when anything failed.
# Usage: Rscript tools/run_tests.R [filter]
args <- commandArgs(trailingOnly = TRUE)
filter <- if (length(args)) args[[1]] else NULL
library(testthat)
# As devtools does: tests skipped on CRAN (signals, time limits) run here.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
res <- test_dir("tests/testthat", package = "vemdar", load_package = "installed",
                filter = filter, reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
