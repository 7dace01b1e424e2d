# Cost of dvemdar() against pvemdar() at n = 1e5 on one thread, and its
# accuracy: integrate(dvemdar) against pvemdar() at n = 10, 1000, 1e5.
# Usage: Rscript bench/dvemdar.R  (with the package installed)
library(vemdar)
options(vemdar.threads = 1, vemdar.progress = FALSE)
n <- 1e5
reps <- 7
rows <- list()
for (x in c(0.5, 0.7, 0.83, 1, 1.2, 1.4)) {
  q <- x / sqrt(n)
  tp <- replicate(reps, system.time(pvemdar(q, n))[["elapsed"]])
  td <- replicate(reps, system.time(dvemdar(q, n))[["elapsed"]])
  rows[[length(rows) + 1]] <- data.frame(
    x = x, region = vemdar:::d_region(q, n)$code,
    p_median = median(tp), d_median = median(td),
    p_q05 = quantile(tp, 0.05, names = FALSE), d_q05 = quantile(td, 0.05, names = FALSE))
}
tab <- do.call(rbind, rows)
tab$ratio_median <- tab$d_median / tab$p_median
tab$ratio_q05 <- tab$d_q05 / tab$p_q05
print(tab, digits = 3)

options(vemdar.threads = 2)
acc <- function(n, a, b) {
  I <- integrate(function(x) dvemdar(x, n), a, b, rel.tol = 1e-13, abs.tol = 0,
                 subdivisions = 1000)$value
  data.frame(n = n, from = a, to = b, error = I - (pvemdar(b, n) - pvemdar(a, n)))
}
s <- 1 / sqrt(1e5)
print(do.call(rbind, list(acc(10, 0, 0.3), acc(10, 0, 1), acc(1000, 0, 0.03),
                          acc(1000, 0, 1), acc(1e5, 0, 0.4 * s), acc(1e5, 0.4 * s, s),
                          acc(1e5, s, 1.4 * s), acc(1e5, 1.4 * s, 1))), digits = 3)
