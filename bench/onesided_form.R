# Time per call of pvemdar() where the one-sided form answers, one thread:
# the two-sided tails at sqrt(n) q = 2.61 .. 6 for n = 1e3 .. 2^31 - 1
# (where the upper tail comes from the double-double sum of P+'s terms,
# strided over their bell), the one-sided tails at the same points, and the
# one-sided tails at n q = 70 for n = 1e5 .. 1e9 (graded grids).
#
# Why: bench/grid.R sweeps the two-sided form only and on a coarse grid;
# these are the points where the one-sided sum's strides and grids decide
# the cost.
#
# How: Rscript bench/onesided_form.R   (from the repository root, against
# the installed vemdar; point R_LIBS at a private library if you like).
# Each time is the median of three loops of at least 20 ms
# (bench/median_loops.R); the four lower.tail x log.p combinations are
# timed and the slowest is printed, in microseconds.

suppressPackageStartupMessages(library(vemdar))
options(vemdar.threads = 1)
CAP <- 20
LOOP <- 0.02
source(file.path("bench", "median_loops.R"))

slowest <- function(q, n, alternative) {
  flags <- list(c(TRUE, FALSE), c(TRUE, TRUE), c(FALSE, FALSE), c(FALSE, TRUE))
  max(vapply(flags, function(f) per_call(function()
    pvemdar(q, n, lower.tail = f[1], log.p = f[2], alternative = alternative)), 0))
}

cat("slowest of the four tails, us (two-sided | one-sided)\n")
ns <- c(1e3, 3e3, 1e4, 3e4, 1e5, 1e6, 1e9, 2^31 - 1)
xs <- c(2.61, 3.16, 3.83, 4.64, 6)
for (n in ns) {
  two <- vapply(xs, function(x) slowest(x / sqrt(n), n, "two.sided"), 0)
  one <- vapply(xs, function(x) slowest(x / sqrt(n), n, "greater"), 0)
  cat(sprintf("n = %-10g %s | %s\n", n, paste(sprintf("%6.1f", 1e6 * two), collapse = " "),
              paste(sprintf("%6.1f", 1e6 * one), collapse = " ")))
}
cat(sprintf("(x = %s)\n\n", paste(xs, collapse = ", ")))

cat("one-sided at n q = 70, slowest of the four tails\n")
for (n in c(1e5, 1e6, 1e7, 1e8, 1e9))
  cat(sprintf("n = %-6g %10.1f us\n", n, 1e6 * slowest(70 / n, n, "greater")))
