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

# The matrix density against K0 (probability) and against the expansion's
# density at n = 1e5, Richardson-extrapolated centred differences of
# pvemdar() inside a piece at n = 1e4, 3e4; one thread.
options(vemdar.threads = 1)
dm <- vemdar:::native$vemdar_dmatrix
k0 <- function(q, n) .Call(vemdar:::C_pKolmogorov2x, q, as.integer(n))
cdiff <- function(q, n) {
  D <- function(h) (pvemdar(q + h, n) - pvemdar(q - h, n)) / (2 * h)
  d <- vapply(1 / (16 * n) / c(1, 2, 4), D, 0)
  r1 <- (4 * d[2:3] - d[1:2]) / 3
  log((16 * r1[2] - r1[1]) / 15)
}
rows <- list()
for (n in c(1e4, 3e4, 1e5)) for (x in c(0.4, 0.83, 1.4, 2.2)) {
  q <- (floor(x * sqrt(n) * 2) + 0.5) / (2 * n)  # the centre of a piece
  v <- .Call(dm, q, as.integer(n))
  ref <- if (n >= 1e5) dvemdar(q, n, log = TRUE) else cdiff(q, n)
  rows[[length(rows) + 1]] <- data.frame(n = n, x = x, p_vs_K0 = v[1] / k0(q, n) - 1,
    logd_err = vemdar:::evaluator_log(matrix(v, 3)) - ref)
}
print(do.call(rbind, rows), digits = 3)

# Cost of the matrix density against K0, paired runs (ratio per pair).
rows <- list()
for (n in c(1e4, 3e4, 1e5)) for (x in c(0.5, 0.83, 1.4)) {
  q <- x / sqrt(n)
  k <- if (n == 1e4) 40 else if (n == 3e4) 10 else 2
  r <- replicate(11, {
    a <- system.time(for (i in 1:k) k0(q, n))[["elapsed"]]
    b <- system.time(for (i in 1:k) .Call(dm, q, as.integer(n)))[["elapsed"]]
    c(a / k, b / k, b / a)
  })
  rows[[length(rows) + 1]] <- data.frame(n = n, x = x, K0 = median(r[1, ]),
    dmatrix = median(r[2, ]), ratio_median = median(r[3, ]),
    ratio_q95 = quantile(r[3, ], 0.95, names = FALSE))
}
print(do.call(rbind, rows), digits = 3)

# qvemdar(0.05, n, lower.tail = FALSE), whose Newton steps take the density's
# slope where the density is cheap.
for (n in c(100, 1000, 1e4, 5e4)) {
  k <- if (n <= 1000) 50 else if (n == 1e4) 10 else 3
  t <- replicate(9, system.time(for (i in 1:k) qvemdar(0.05, n, lower.tail = FALSE))[["elapsed"]] / k)
  cat(sprintf("qvemdar upper 5%% point, n = %g: median %.3g s\n", n, median(t)))
}

# The far lower tail at large n, where the density comes from the dominant
# eigenvalue (region "perron"): median time per call, one thread.
options(vemdar.threads = 1)
for (n in c(1e5, 1e6, 1e7, 1e9)) for (x in c(0.06, 0.2, 0.28)) {
  q <- x / sqrt(n)
  t <- median(replicate(9, system.time(for (i in 1:20) dvemdar(q, n))[["elapsed"]] / 20))
  cat(sprintf("dvemdar far lower tail, n = %g, x = %.2f (%s): median %.3g s\n", n, x,
              vemdar:::d_region(q, n)$code, t))
}
