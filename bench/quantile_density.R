# Time of dvemdar() and qvemdar() relative to pvemdar() at the same (q, n),
# two-sided and one-sided, on one thread.
#
# Why: the density and the quantile should cost a small multiple of the
# distribution function (a search of few evaluations; a derivative that
# shares the value's work). This sweep shows where the ratios are large and
# by how much.
#
# How: Rscript bench/quantile_density.R [lib]   (from the repository root;
# lib, optional, is the library to load vemdar from, so that two builds can
# be compared by running the script once with each). Prints one line per
# (alternative, n, x = sqrt(n) q): pvemdar()'s time in the tail used, the
# d/p and q/p ratios, and the relative residual pvemdar(qvemdar(p)) / p - 1;
# then the worst ratio of each with its point.
#
# Timing: each call is repeated until at least 20 ms have passed, median of
# three such loops. p = pvemdar(q, n) in the tail where it is below 1/2 (the
# other tail with lower.tail = FALSE), and qvemdar(p, n) in that tail.
# A first call over CAP seconds skips the point (reported as NA); calls into
# the one-sided sum do not poll for the time limit, so a slow one runs to
# its end before it is skipped.

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args)) args[[1]] else NULL
suppressPackageStartupMessages(library(vemdar, lib.loc = lib))
options(vemdar.threads = 1)

CAP <- 2
LOOP <- 0.02

source("bench/median_loops.R")

ns <- c(10, 100, 333, 1e3, 3e3, 1e4, 3e4, 1e5, 1e6, 1e9, 2^31 - 1)
xs <- c(0.1, 0.3, 0.56, 0.8276, 1.3581, 1.9495, 3, 5, 10)
one_xs <- c(1e-4, 0.01, 0.1, 0.5, 1, 2, 5)

rows <- list()
point <- function(alt, n, x) {
  q <- x / sqrt(n)
  if (q >= 1) return(NULL)
  low <- pvemdar(q, n, alternative = alt)
  tail <- low < 0.5
  p <- pvemdar(q, n, lower.tail = tail, alternative = alt)
  tp <- per_call(function() pvemdar(q, n, lower.tail = tail, alternative = alt))
  td <- per_call(function() dvemdar(q, n, alternative = alt))
  tq <- per_call(function() qvemdar(p, n, lower.tail = tail, alternative = alt))
  back <- if (is.na(tq)) NA_real_ else
    pvemdar(qvemdar(p, n, lower.tail = tail, alternative = alt), n,
            lower.tail = tail, alternative = alt) / p - 1
  r <- data.frame(alt = alt, n = n, x = x, tp = tp, dp = td / tp, qp = tq / tp, back = back)
  cat(sprintf("%-9s n = %-10g x = %-7g p %.2e s  d/p %7.2f  q/p %7.2f  back %.1e\n",
              alt, n, x, tp, r$dp, r$qp, back))
  r
}

for (n in ns) for (x in xs) rows[[length(rows) + 1]] <- point("two.sided", n, x)
for (n in ns) for (x in one_xs) rows[[length(rows) + 1]] <- point("less", n, x)
res <- do.call(rbind, rows)
for (col in c("dp", "qp")) {
  i <- which.max(res[[col]])
  cat(sprintf("worst %s: %.2f at %s n = %g x = %g\n", col, res[[col]][i], res$alt[i],
              res$n[i], res$x[i]))
}
cat(sprintf("points over the cap: %d\n", sum(is.na(res$dp) | is.na(res$qp))))
