# Far lower tails at large n, one thread: the time per call of pvemdar(q, n)
# (value and log) and dvemdar(q, n) where the dominant eigenvalue answers,
# n = 1e7 .. 2^31 - 1 (orders m = 2 floor(n q) + 1 from 5e3 to 3e4).
#
# Usage: Rscript bench/far_lower.R
# Runs against the installed vemdar (point R_LIBS at a private library).

suppressPackageStartupMessages(library(vemdar))
options(vemdar.threads = 1)

# microseconds per call: the median of three loops of at least 20 ms
source("bench/median_loops.R")
timed <- function(f) 1e6 * per_call(f, cap = Inf, loop = 0.02)

cases <- expand.grid(x = c(0.2, 0.26), n = c(1e7, 1e8, 1e9, 2^31 - 1))
rows <- lapply(seq_len(nrow(cases)), function(i) {
  n <- cases$n[i]
  q <- cases$x[i] / sqrt(n)
  data.frame(n = n, x = cases$x[i], m = 2 * floor(n * q) + 1,
             p_us = timed(function() pvemdar(q, n)),
             log_us = timed(function() pvemdar(q, n, log.p = TRUE)),
             d_us = timed(function() dvemdar(q, n)),
             value = pvemdar(q, n))
})
tab <- do.call(rbind, rows)
print(format(tab, digits = 3), row.names = FALSE)
