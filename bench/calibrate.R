# Fits the cost model behind method = "auto" (use_matrix() in R/method.R).
#
#   Rscript bench/calibrate.R          time the pairs, then fit
#   Rscript bench/calibrate.R refit    fit again to bench/calibration.csv
#
# Times both evaluators on pairs around their crossover (n from 10 to 5000,
# orders m from 3 to about 1000, skipping pairs whose vector recurrence would
# take over a few seconds) and fits, by least squares on the logarithm of
# the time,
#   vector: c0 + n m (a2 + a1 m^g)
#   matrix: c0 + (b1 p(n) + b2) m^3 + b3 n
# where p(n) = floor(log2 n) + popcount(n) - 1 is the number of dense
# products of the repeated squaring; a2 is the cost of one BLAS call, a1 and
# g the dot products (whose rate falls as they lengthen), b2 the building of
# the matrix and b3 the final scaling loop. Prints the coefficients and how
# much slower than the better evaluator the fitted choice, and the one in
# R/method.R, are at worst. Timings as in run.R (minimum of repeated runs).
suppressPackageStartupMessages(library(vemdar))
source("bench/timing.R")
target <- 0.1

products <- function(n) floor(log2(n)) + sum(as.integer(intToBits(n))) - 1

grid <- expand.grid(n = c(10L, 20L, 50L, 100L, 200L, 500L, 1000L, 2000L, 5000L),
                    x = c(0.5, 0.83, 1.1, 1.36, 1.63, 1.95, 2.3, 3, 4, 5.5, 7))
grid <- rbind(grid, data.frame(n = c(10L, 100L, 1000L, 5000L), x = NA))
grid$d <- ifelse(is.na(grid$x), 2 / grid$n, grid$x / sqrt(grid$n))
grid$m <- 2 * floor(grid$n * grid$d) + 1
grid <- grid[grid$n * grid$m^2 / 2 < 3e9 & grid$m < 2 * grid$n, ]
if (identical(commandArgs(TRUE), "refit")) {
  grid <- read.csv("bench/calibration.csv")[c("n", "x", "d", "m", "tv", "tm")]
} else {
  set.seed(1)
  grid <- grid[sample(nrow(grid)), ]   # spread the machine's load over the grid
  for (i in seq_len(nrow(grid))) {
    d <- grid$d[i]; n <- grid$n[i]
    grid$tv[i] <- time_call(function() .Call(vemdar:::C_pvemdar2x, d, n), target)
    grid$tm[i] <- time_call(function() .Call(vemdar:::C_pKolmogorov2x, d, n), target)
  }
  grid <- grid[order(grid$n, grid$m), ]
}

grid$p <- vapply(grid$n, products, 0)
n <- grid$n; m <- grid$m
fit_v <- nls(log(tv) ~ log(c0 + n * m * (a2 + a1 * m^g)), data = grid,
             start = list(a1 = 1e-10, a2 = 3e-9, g = 1.2, c0 = 5e-7),
             algorithm = "port", lower = c(0, 0, 0.5, 0))
fit_m <- nls(log(tm) ~ log(c0 + (b1 * p + b2) * m^3 + b3 * n), data = grid,
             start = list(b1 = 1e-10, b2 = 1e-10, b3 = 9e-9, c0 = 1e-6),
             algorithm = "port", lower = c(0, 0, 0, 0))
cat("vector coefficients:\n"); print(signif(coef(fit_v), 3))
cat("matrix coefficients:\n"); print(signif(coef(fit_m), 3))
pred_v <- exp(predict(fit_v))
pred_m <- exp(predict(fit_m))
cat("predicted / measured, vector:", format(range(pred_v / grid$tv), digits = 3),
    " matrix:", format(range(pred_m / grid$tm), digits = 3), "\n")
best <- pmin(grid$tv, grid$tm)
fitted_choice <- ifelse(pred_m < pred_v, grid$tm, grid$tv) / best
current <- ifelse(vemdar:::use_matrix(n, m), grid$tm, grid$tv) / best
grid$vec_over_mat <- round(grid$tv / grid$tm, 3)
grid$fit_err_v <- round(pred_v / grid$tv - 1, 3)
grid$fit_err_m <- round(pred_m / grid$tm - 1, 3)
grid$fitted <- round(fitted_choice, 3)
grid$use_matrix <- round(current, 3)
print(grid[c("n", "m", "tv", "tm", "vec_over_mat", "fit_err_v", "fit_err_m",
             "fitted", "use_matrix")], row.names = FALSE, digits = 3)
cat(sprintf("worst choice / best: fitted %.3f, use_matrix() %.3f\n",
            max(fitted_choice), max(current)))
write.csv(grid, "bench/calibration.csv", row.names = FALSE)
