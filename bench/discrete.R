# The distribution of D_n under a discrete or mixed null: time of one
# p-value P(D_n >= 1.36/sqrt(n)) (the evaluator is single-threaded), for a
# discrete uniform F on K points and for a mixed F, and its accuracy:
# against the continuous law where F's steps sit at the band's edge times
# (the same law exactly), and the identity P(D < q) + P(D >= q) = 1, whose
# two sides are computed apart. Elapsed time per call is the minimum over
# five batches of about 0.2 s (one call where it takes over 2 s).
# Usage: Rscript bench/discrete.R [quick]
suppressPackageStartupMessages(library(vemdar))
quick <- identical(commandArgs(trailingOnly = TRUE), "quick")

per_call <- function(f) {
  t1 <- system.time(f())[["elapsed"]]
  if (t1 > 2) return(t1)
  k <- max(1, ceiling(0.2 / max(t1, 1e-4)))
  min(replicate(5, system.time(for (i in seq_len(k)) f())[["elapsed"]])) / k
}
unif_cdf <- function(K) stats::stepfun(seq_len(K), c(0, seq_len(K) / K))
mixed <- jumpcdf(function(x) ifelse(x < 0, 0, 0.2 + 0.65 * pexp(x) + 0.15 * (x >= 1)),
                 c(0, 1))

cat("P(D_n >= 1.36/sqrt(n)), one call, milliseconds\n")
cat(sprintf("%-24s %7s %12s %9s %10s\n", "null", "n", "p-value", "ms", "|lo+up-1|"))
row <- function(label, n, F) {
  q <- 1.36 / sqrt(n)
  up <- pvemdar(q, n, lower.tail = FALSE, cdf = F)
  lo <- pvemdar(q, n, cdf = F)
  ms <- 1000 * per_call(function() pvemdar(q, n, lower.tail = FALSE, cdf = F))
  cat(sprintf("%-24s %7.0f %12.6g %9.3g %10.2g\n", label, n, up, ms, abs(lo + up - 1)))
}
for (n in c(1000, 1e4)) for (K in c(10, 100)) row(sprintf("uniform on %d points", K), n, unif_cdf(K))
row("exponential + 2 atoms", 1000, mixed)

cat("\nGrid: discrete uniform on K points, and the mixed null\n")
ns <- if (quick) c(10, 100, 1000, 1e4) else c(10, 100, 1000, 1e4, 1e5)
for (n in ns) {
  for (K in unique(c(2, 10, 100, 1000, n))) {
    if (K > n) next
    row(sprintf("uniform on %d points", K), n, unif_cdf(K))
  }
  if (n <= 1e4) row("exponential + 2 atoms", n, mixed)
}

cat("\nContinuous law through steps at the band's edge times (exactly the same law)\n")
cat(sprintf("%7s %5s %10s %10s %9s\n", "n", "x", "rel.lower", "rel.upper", "ms"))
set.seed(1)
for (n in if (quick) c(100, 1000) else c(100, 1000, 1e4)) for (x in c(0.6, 1, 1.36, 2)) {
  q <- x / sqrt(n)
  m <- 0:n
  t <- c((m - n * q) / n, (m + n * q) / n)
  t <- sort(unique(t[t > 0 & t < 1]))
  F <- stats::stepfun(c(t, 1), c(0, t, 1))
  lo <- pvemdar(q, n, cdf = F)
  up <- pvemdar(q, n, lower.tail = FALSE, cdf = F)
  ms <- 1000 * per_call(function() pvemdar(q, n, lower.tail = FALSE, cdf = F))
  cat(sprintf("%7.0f %5.2f %10.2g %10.2g %9.3g\n", n, x, lo / pvemdar(q, n) - 1,
              up / pvemdar(q, n, lower.tail = FALSE) - 1, ms))
}

cat("\nvemdar.test() on a Poisson sample against ppois as a stepfun\n")
set.seed(3)
for (n in c(100, 1000, 1e4)) {
  x <- rpois(n, 4)
  F <- stats::stepfun(0:60, c(0, ppois(0:60, 4)))
  r <- vemdar.test(x, F)
  ms <- 1000 * per_call(function() vemdar.test(x, F))
  cat(sprintf("n = %6.0f  D = %.5f  p = %.6g  continuous-law p = %.6g  %.3g ms\n", n,
              r$statistic, r$p.value, pvemdar(r$statistic, n, lower.tail = FALSE), ms))
}
