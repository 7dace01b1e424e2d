# Fits the cost model behind method = "auto" (src/cost_model.cpp).
#
#   Rscript bench/calibrate.R          time the pairs, then fit
#   Rscript bench/calibrate.R refit    fit again to bench/calibration.csv
#
# Times both evaluators on pairs around their crossover (n from 10 to 5000,
# orders m from 3 to about 1000, skipping pairs whose vector recurrence would
# take over a few seconds), the matrix power on one thread (tm) and on the
# default thread count (tm_default, half the logical cores; products use
# threads from order 400), and fits, by least squares on the logarithm of the
# single-thread time,
#   vector: c0 + n m (a2 + a1 m^g)
#   matrix: c0 + b1 s m^3 + b2 L m^2 + b3
# where L = floor(log2 n) and s = max(L - log2(m / 4), 1) is about the number
# of dense (half) squarings: the first squarings run on bands whose width
# doubles each time until they fill about a quarter of the matrix, and the
# bits of n are applied to a row vector (the L m^2 term). a2 is the cost of
# one BLAS call, a1 and g the dot products (whose rate falls as they
# lengthen). Prints the coefficients and how much slower than the better
# evaluator the fitted choice, and the package's current one, are at worst.
# Timings as in run.R (minimum of repeated runs).
suppressPackageStartupMessages(library(vemdar))
source("bench/timing.R")
target <- 0.1

dense_squarings <- function(n, m) pmax(floor(log2(n)) - log2(m / 4), 1)

grid <- expand.grid(n = c(10L, 20L, 50L, 100L, 200L, 500L, 1000L, 2000L, 5000L),
                    x = c(0.5, 0.83, 1.1, 1.36, 1.63, 1.95, 2.3, 3, 4, 5.5, 7))
grid <- rbind(grid, data.frame(n = c(10L, 100L, 1000L, 5000L), x = NA))
grid$d <- ifelse(is.na(grid$x), 2 / grid$n, grid$x / sqrt(grid$n))
grid$m <- 2 * floor(grid$n * grid$d) + 1
grid <- grid[grid$n * grid$m^2 / 2 < 3e9 & grid$m < 2 * grid$n, ]
if (identical(commandArgs(TRUE), "refit")) {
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
fit_v <- nls(log(tv) ~ log(c0 + n * m * (a2 + a1 * m^g)), data = grid,
             start = list(a1 = 1e-10, a2 = 3e-9, g = 1.2, c0 = 5e-7),
             algorithm = "port", lower = c(0, 0, 0.5, 0))
fit_m <- nls(log(tm) ~ log(c0 + b1 * s * m^3 + b2 * L * m^2), data = grid,
             start = list(b1 = 1e-10, b2 = 1e-9, c0 = 1e-6),
             algorithm = "port", lower = c(0, 0, 0))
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
  line <- sprintf("static const double cost_coefficients[] = {%s, %s, %s, %s, %s, %s, %s};",
                  cv[["c0"]], cv[["a2"]], cv[["a1"]], cv[["g"]], cm[["c0"]], cm[["b1"]], cm[["b2"]])
  path <- "src/cost_coefficients.h"
  src <- readLines(path)
  at <- grep("^static const double cost_coefficients\\[\\] = ", src)
  stopifnot(length(at) == 1L)
  src[at] <- line
  writeLines(src, path)
  cat(path, ":", line, "\n")
}
