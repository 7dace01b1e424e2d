# Time per value of the two ways rvemdar() could draw D_n: the statistic of
# a sorted uniform sample (what it does) and inversion, qvemdar(runif(k), n).
# Elapsed seconds per value, the minimum over three runs of about 0.2 s or
# more each (one run where a batch takes over 5 s).
# Usage: Rscript bench/rvemdar.R [two.sided|greater]
suppressPackageStartupMessages(library(vemdar))
args <- commandArgs(trailingOnly = TRUE)
alt <- if (length(args)) args[[1]] else "two.sided"
two <- alt == "two.sided"
per_value <- function(draw, k) {
  t1 <- system.time(draw(k))[["elapsed"]]
  while (t1 < 0.2) { k <- k * 4; t1 <- system.time(draw(k))[["elapsed"]] }
  if (t1 > 5) return(t1 / k)
  min(t1, replicate(2, system.time(draw(k))[["elapsed"]])) / k
}
set.seed(1)
cat(sprintf("alternative = %s\n%8s %12s %12s %8s\n", alt, "n", "sorting", "inversion", "ratio"))
for (n in c(1, 10, 100, 1000, 1e4, 3e4)) {
  s <- per_value(function(k) vemdar:::draws_by_sorting(k, n, two), 16)
  i <- per_value(function(k) qvemdar(runif(k), n, alternative = alt), 1)
  cat(sprintf("%8.0f %12.3g %12.3g %8.0f\n", n, s, i, i / s))
}
