# Far upper tails, one thread: the time per call of pvemdar(q, n,
# lower.tail = FALSE) (two-sided and one-sided, values, not logs) where the
# value comes from the one-sided sum's fine terms, at small n (the
# exact-rational cases of the tests) and at large n (strided sums).
#
# Usage: Rscript bench/far_upper.R
# Runs against the installed vemdar (point R_LIBS at a private library).

suppressPackageStartupMessages(library(vemdar))
options(vemdar.threads = 1)

# median over 11 runs of the time per call (loops of at least 20 ms),
# microseconds
timed <- function(f) {
  times <- 1
  while (system.time(for (k in seq_len(times)) f())[["elapsed"]] < 0.02) times <- 4 * times
  r <- vapply(1:11, function(i) system.time(for (k in seq_len(times)) f())[["elapsed"]], 0)
  1e6 * stats::median(r) / times
}

cases <- data.frame(n = c(100, 200, 300, 500, 1000, 1000, 3e4, 1e5, 1e5, 3e5, 1e6, 1e7, 1e5, 1e7),
                    x = c(6, 9, 14, 10, 12, 17, 4, 8, 17.9641, 12, 5, 5, 5, 17.9641))
rows <- lapply(seq_len(nrow(cases)), function(i) {
  n <- cases$n[i]
  q <- cases$x[i] / sqrt(n)
  data.frame(n = n, x = cases$x[i],
             two_sided_us = timed(function() pvemdar(q, n, lower.tail = FALSE)),
             greater_us = timed(function() pvemdar(q, n, lower.tail = FALSE,
                                                   alternative = "greater")),
             value = pvemdar(q, n, lower.tail = FALSE))
})
tab <- do.call(rbind, rows)
print(format(tab, digits = 3), row.names = FALSE)
