# Fits the cost model behind method = "auto" (src/cost_model.cpp).
#
#   Rscript bench/calibrate.R          time the pairs, then fit
#   Rscript bench/calibrate.R refit    fit again to bench/calibration.csv
#
# Times both evaluators on pairs around their crossover and on either side
# of it (n from 3 to 5000, orders m from 3 to about 1000, dense at small n
# and small m where the evaluators take a few microseconds and their fixed
# costs decide; skipping pairs whose vector recurrence would take over a few
# seconds), the matrix power on one thread (tm) and on the default thread
# count (tm_default, half the logical cores; products use threads from order
# 400), and fits, by least squares on the logarithm of the single-thread
# time,
#   vector: c0 + n (a0 + a1 m + a2 m^2)
#   matrix: c0 + b1 s m^3 + b2 L m^2 + b3 L + b4 n
# where L = floor(log2 n) and s = max(L - log2(m / 4), 1) is about the number
# of dense (half) squarings. The vector recurrence's step costs a0 (its
# factor and loop), a1 an element (one BLAS call each, and the rescaling
# scan) and a2 a multiply-add of its dot products (m^2 / 2 a step). The
# matrix power's first squarings run on bands whose width doubles each time
# until they fill about a quarter of the matrix, the bits of n are applied
# to a row vector (the L m^2 term), each squaring has a fixed cost (b3) and
# n!/n^n is formed in double-double (b4 n; Stirling's series from n = 2^24,
# beyond this grid). Prints the coefficients and how much slower than the
# better evaluator the fitted choice, and the package's current one, are at
# worst. Timings as in run.R (minimum of repeated runs).
suppressPackageStartupMessages(library(vemdar))
source("bench/timing.R")
target <- 0.03   # seconds a batch: short, as the grid is dense

dense_squarings <- function(n, m) pmax(floor(log2(n)) - log2(m / 4), 1)

orders <- c(3, 5, 7, 9, 11, 13, 15, 17, 21, 25, 29, 35, 41, 49, 59, 71, 85, 101,
            121, 145, 175, 211, 255, 301, 401, 551, 751, 989)
grid <- expand.grid(m = orders, n = c(3, 4, 5, 6, 8, 10, 13, 17, 22, 30, 40, 50, 65, 80,
                                      100, 130, 170, 220, 300, 400, 550, 700, 1000, 1500,
                                      2000, 3000, 5000))
# n d = (m - 1) / 2 + 1/2, the middle of the order's range
grid$d <- (grid$m / 2) / grid$n
grid$x <- grid$d * sqrt(grid$n)
grid <- grid[grid$d > 1 / grid$n & grid$d < 0.5 & grid$x < 7 & grid$n * grid$m^2 / 2 < 3e9, ]
if ("refit" %in% commandArgs(TRUE)) {
  grid <- read.csv("bench/calibration.csv")[c("n", "x", "d", "m", "tv", "tm", "tm_default")]
} else {
  set.seed(1)
  grid <- grid[sample(nrow(grid)), ]   # spread the machine's load over the grid
  for (i in seq_len(nrow(grid))) {
    d <- grid$d[i]; n <- grid$n[i]
    grid$tv[i] <- time_call(function() .Call(vemdar:::C_pvemdar2x, d, n), target)
    old <- options(vemdar.threads = 1L)
    grid$tm[i] <- time_call(function() .Call(vemdar:::C_pKolmogorov2x, d, n), target)
    options(vemdar.threads = NULL)
    grid$tm_default[i] <- if (grid$m[i] < 400) grid$tm[i] else
      time_call(function() .Call(vemdar:::C_pKolmogorov2x, d, n), target)
    options(old)
  }
  grid <- grid[order(grid$n, grid$m), ]
}

grid$s <- dense_squarings(grid$n, grid$m)
grid$L <- floor(log2(grid$n))
n <- grid$n; m <- grid$m
fit_v <- nls(log(tv) ~ log(c0 + n * (a0 + a1 * m + a2 * m^2)), data = grid,
             start = list(c0 = 5e-7, a0 = 1e-8, a1 = 3e-9, a2 = 5e-10),
             algorithm = "port", lower = c(0, 0, 0, 0))
fit_m <- nls(log(tm) ~ log(c0 + b1 * s * m^3 + b2 * L * m^2 + b3 * L + b4 * n), data = grid,
             start = list(c0 = 1e-6, b1 = 1e-10, b2 = 1e-9, b3 = 1e-7, b4 = 1e-9),
             algorithm = "port", lower = c(0, 0, 0, 0, 0))
cat("vector coefficients:\n"); print(signif(coef(fit_v), 3))
cat("matrix coefficients:\n"); print(signif(coef(fit_m), 3))
pred_v <- exp(predict(fit_v))
pred_m <- exp(predict(fit_m))
cat("predicted / measured, vector:", format(range(pred_v / grid$tv), digits = 3),
    " matrix:", format(range(pred_m / grid$tm), digits = 3), "\n")
best <- pmin(grid$tv, grid$tm)
fitted_choice <- ifelse(pred_m < pred_v, grid$tm, grid$tv) / best
current <- ifelse(vemdar:::use_matrix(n, m), grid$tm, grid$tv) / best
best_default <- pmin(grid$tv, grid$tm_default)
current_default <- ifelse(vemdar:::use_matrix(n, m), grid$tm_default, grid$tv) / best_default
grid$vec_over_mat <- round(grid$tv / grid$tm, 3)
grid$thread_gain <- round(grid$tm / grid$tm_default, 3)
grid$fit_err_v <- round(pred_v / grid$tv - 1, 3)
grid$fit_err_m <- round(pred_m / grid$tm - 1, 3)
grid$fitted <- round(fitted_choice, 3)
grid$use_matrix <- round(current, 3)
print(grid[c("n", "m", "tv", "tm", "tm_default", "thread_gain", "vec_over_mat",
             "fit_err_v", "fit_err_m",
             "fitted", "use_matrix")], row.names = FALSE, digits = 3)
cat(sprintf("worst choice / best: fitted %.3f, use_matrix() %.3f (one thread); use_matrix() %.3f with the default threads\n",
            max(fitted_choice), max(current), max(current_default)))
write.csv(grid, "bench/calibration.csv", row.names = FALSE)

# With --write, the fitted coefficients replace those of the package's cost
# model (src/cost_coefficients.h), its one place; reinstall to use them.
if ("--write" %in% commandArgs(trailingOnly = TRUE)) {
  cv <- signif(coef(fit_v), 3)
  cm <- signif(coef(fit_m), 3)
  line <- sprintf("static const double cost_coefficients[] = {%s};",
                  paste(c(cv[c("c0", "a0", "a1", "a2")], cm[c("c0", "b1", "b2", "b3", "b4")]),
                        collapse = ", "))
  path <- "src/cost_coefficients.h"
  src <- readLines(path)
  at <- grep("^static const double cost_coefficients\\[\\] = ", src)
  stopifnot(length(at) == 1L)
  src[at] <- line
  writeLines(src, path)
  cat(path, ":", line, "\n")
}
