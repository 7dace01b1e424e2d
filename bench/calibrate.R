# Fits the cost model behind method = "auto" (use_matrix() in R/method.R).
#
#   Rscript bench/calibrate.R
#
# Times both evaluators on pairs around their crossover (n from 10 to 5000,
# orders m from 3 to about 1000, skipping pairs whose vector recurrence would
# take over a few seconds) and fits, by least squares on relative error,
#   vector: n m (a1 m/2 + a2)
#   matrix: m^3 (b1 p(n) + b2) + b3 n
# where p(n) = floor(log2 n) + popcount(n) - 1 is the number of dense
# products of the repeated squaring, a2 the cost of one BLAS call, b2 the
# building of the matrix and b3 the final scaling loop. Prints the coefficients and how often
# the fitted choice, and the one in R/method.R, is more than 15 % slower
# than the better evaluator. Timings as in run.R (minimum of repeated runs).
suppressPackageStartupMessages(library(vemdar))
target <- 0.1
time_call <- function(f) {
  reps <- 1
  repeat {
    t <- system.time(for (i in seq_len(reps)) f())[["elapsed"]]
    if (t >= target / 4) break
    reps <- reps * 4
  }
  reps <- max(1, round(reps * target / max(t, 1e-3)))
  min(replicate(5, system.time(for (i in seq_len(reps)) f())[["elapsed"]])) / reps
}
products <- function(n) floor(log2(n)) + sum(as.integer(intToBits(n))) - 1

grid <- expand.grid(n = c(10L, 20L, 50L, 100L, 200L, 500L, 1000L, 2000L, 5000L),
                    x = c(0.5, 0.83, 1.1, 1.36, 1.63, 1.95, 2.3, 3, 4, 5.5, 7))
grid <- rbind(grid, data.frame(n = c(10L, 100L, 1000L, 5000L), x = NA))
grid$d <- ifelse(is.na(grid$x), 2 / grid$n, grid$x / sqrt(grid$n))
grid$m <- 2 * floor(grid$n * grid$d) + 1
grid <- grid[grid$n * grid$m^2 / 2 < 3e9 & grid$m < 2 * grid$n, ]
set.seed(1)
grid <- grid[sample(nrow(grid)), ]   # spread the machine's load over the grid
for (i in seq_len(nrow(grid))) {
  d <- grid$d[i]; n <- grid$n[i]
  grid$tv[i] <- time_call(function() .Call(vemdar:::C_pvemdar2x, d, n))
  grid$tm[i] <- time_call(function() .Call(vemdar:::C_pKolmogorov2x, d, n))
}
grid <- grid[order(grid$n, grid$m), ]

p <- vapply(grid$n, products, 0)
n <- grid$n; m <- grid$m
# Relative least squares: regress 1 on X / t with no intercept.
fit_v <- lm.fit(cbind(n * m^2 / 2, n * m) / grid$tv, rep(1, nrow(grid)))
fit_m <- lm.fit(cbind(p * m^3, m^3, n) / grid$tm, rep(1, nrow(grid)))
a <- fit_v$coefficients; b <- fit_m$coefficients
cat("vector coefficients (s):", format(a, digits = 3), "\n")
cat("matrix coefficients (s):", format(b, digits = 3), "\n")

pred_v <- n * m * (a[1] * m / 2 + a[2])
pred_m <- m^3 * (b[1] * p + b[2]) + b[3] * n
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
