# pvemdar(cdf = ) and qvemdar(cdf = ) over many pairs: the loop over the
# pairs, the points of each pair and the quantile search are compiled, so
# what short evaluations cost is the evaluator's pass, not R code around
# it. Times one call over a vector of pairs (one thread; median of 3 loops
# of at least 20 ms), per pair in microseconds.
# Usage: Rscript bench/discrete_pairs.R (about 30 s)
suppressPackageStartupMessages(library(vemdar))
options(vemdar.threads = 1)

per_call <- function(f) {
  k <- 1
  repeat {
    s <- system.time(for (i in seq_len(k)) f())[["elapsed"]]
    if (s >= 0.02) break
    k <- k * 2
  }
  median(c(s, replicate(2, system.time(for (i in seq_len(k)) f())[["elapsed"]]))) / k
}

F10 <- stats::stepfun(1:10, c(0, 1:10 / 10))
pois <- stats::stepfun(0:30, c(0, stats::ppois(0:30, 3)))
mixed <- jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)
nulls <- list("uniform on 10 points" = F10, "Poisson(3), 0..30" = pois,
              "exponential + atom at 0" = mixed)

cat(sprintf("%-24s %6s %6s %12s %12s\n", "null", "n", "pairs", "p: us/pair", "q: us/pair"))
for (nm in names(nulls)) for (n in c(5, 20, 100)) {
  F <- nulls[[nm]]
  len <- 200
  q <- seq(0.01, 1.5, length.out = len) / sqrt(n)
  p <- seq(0.001, 0.999, length.out = len)
  tp <- per_call(function() pvemdar(q, n, lower.tail = FALSE, cdf = F))
  tq <- per_call(function() qvemdar(p[1:20], n, lower.tail = FALSE, cdf = F))
  cat(sprintf("%-24s %6d %6d %12.1f %12.1f\n", nm, n, len, 1e6 * tp / len, 1e6 * tq / 20))
}
