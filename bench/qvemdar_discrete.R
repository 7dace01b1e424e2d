# qvemdar() under discrete and mixed nulls: time of the 5 % upper critical
# value qvemdar(0.05, n, lower.tail = FALSE, cdf = F) and the bracket it
# must satisfy: P(D > q) <= 0.05 < P(D >= q) on an atom, P(D >= q) = 0.05
# in a continuous stretch. One call each (the search is deterministic).
# Usage: Rscript bench/qvemdar_discrete.R [quick]
suppressPackageStartupMessages(library(vemdar))
quick <- identical(commandArgs(trailingOnly = TRUE), "quick")

unif_cdf <- function(K) stats::stepfun(seq_len(K), c(0, seq_len(K) / K))
pois_cdf <- stats::stepfun(0:30, c(0, ppois(0:30, 3)))
mixed <- jumpcdf(function(x) ifelse(x < 0, 0, 0.2 + 0.65 * pexp(x) + 0.15 * (x >= 1)),
                 c(0, 1))

cat("qvemdar(0.05, n, lower.tail = FALSE, cdf = F)\n")
cat(sprintf("%-24s %7s %20s %9s %12s %12s\n", "null", "n", "q", "s",
            "P(D > q)", "P(D >= q)"))
row <- function(label, n, F) {
  s <- system.time(q <- qvemdar(0.05, n, lower.tail = FALSE, cdf = F))[["elapsed"]]
  above <- pvemdar(q * (1 + 1e-7), n, lower.tail = FALSE, cdf = F)
  at <- pvemdar(q, n, lower.tail = FALSE, cdf = F)
  cat(sprintf("%-24s %7.0f %20.17g %9.3g %12.10g %12.10g\n", label, n, q, s,
              above, at))
}
for (n in c(100, 1000, 10000)) {
  row("uniform on 10 points", n, unif_cdf(10))
  row("uniform on 100 points", n, unif_cdf(100))
  row("Poisson(3), 0..30", n, pois_cdf)
  if (!quick || n <= 1000)
    row("exponential + 2 atoms", n, mixed)
}
