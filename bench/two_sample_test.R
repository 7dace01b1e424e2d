# Time of a whole two-sample vemdar.test(x, y): the sort of the pooled
# sample, the statistic in integers and the exact p-value, at m = n = 1e5
# and at m = 1e4, n = 9e3, with continuous data and with ties (values
# rounded to 0.1, about 80 distinct ones). Elapsed seconds, the median of
# five runs, and the part spent outside the p-value (sort and statistic).
# Usage: Rscript bench/two_sample_test.R
suppressPackageStartupMessages(library(vemdar))
median_time <- function(f, runs = 5) {
  f()                              # warm up (first call binds symbols)
  stats::median(replicate(runs, system.time(f())[["elapsed"]]))
}
set.seed(1)
cat(sprintf("%8s %8s %6s %10s %10s %10s  %s\n", "m", "n", "ties", "test (s)",
            "stat (s)", "p-value", "method"))
for (sz in list(c(1e5, 1e5), c(1e4, 9e3))) {
  for (ties in c(FALSE, TRUE)) {
    x <- rnorm(sz[1])
    y <- rnorm(sz[2], 0.01)
    if (ties) {
      x <- round(x, 1)
      y <- round(y, 1)
    }
    res <- vemdar.test(x, y)
    t_test <- median_time(function() vemdar.test(x, y))
    t_stat <- median_time(function() vemdar:::two_sample_lattice(x, y))
    cat(sprintf("%8.0f %8.0f %6s %10.4f %10.4f %10.3g  %s\n", sz[1], sz[2], ties,
                t_test, t_stat, res$p.value, res$method))
  }
}
