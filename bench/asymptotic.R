# Accuracy of the asymptotic expansion (R/asymptotic.R) and of its error
# bound asymptotic_error(), against
#   * the high-precision reference fixture tests/testthat/fixtures/reference.csv
#     (n, d, P, Q, Pplus as decimal strings), where present;
#   * the package's exact evaluators on a grid 0.5 <= x <= 7.6,
#     20 <= n <= 3e4: P(D_n < d) from the vector recurrence for x <= 2.2,
#     and for x >= 2.25 the upper tail 2 P+ (1 - P+^3) from the one-sided
#     sum, whose relative error there is below 1e-14 (bench/gap.R) while the
#     expansion's is above 1e-9; the remainder after the n^-3/2 term is
#     fitted as C(x) n^-2 + D(x) n^-5/2;
#   * exact rationals (gmp) at n <= 200.
# Also the time per element.
#
#   Rscript bench/asymptotic.R           everything (about 40 s on 4 cores)
#   Rscript bench/asymptotic.R fixture   the fixture table only
#
# Run from the repository root against an installed vemdar.

args <- commandArgs(TRUE)
cores <- 4L
library(vemdar)
ns <- asNamespace("vemdar")
options(width = 170)

tail_of <- function(q, n, lower) exp(ns$asymptotic_log_tail(q, n, lower))

# The fixture: d is the double the reference was computed for; P and Q to
# 30 digits, read as doubles (their rounding is far below the errors here).
fixture_table <- function(path = "tests/testthat/fixtures/reference.csv") {
  if (!file.exists(path)) {
    message("no fixture at ", path)
    return(invisible(NULL))
  }
  f <- utils::read.csv(path, colClasses = "character")
  f <- unique(f[, c("n", "d", "P", "Q")])
  n <- as.numeric(f$n); d <- as.numeric(f$d)
  P <- as.numeric(f$P); Q <- as.numeric(f$Q)
  x <- sqrt(ns$n_q2(d, n))
  keep <- x >= 0.3 & n >= 20
  n <- n[keep]; d <- d[keep]; P <- P[keep]; Q <- Q[keep]; x <- x[keep]
  aP <- tail_of(d, n, TRUE); aQ <- tail_of(d, n, FALSE)
  k0 <- exp(ns$kolmogorov_log_tail(x, TRUE))
  bound <- ns$asymptotic_error(d, n)
  err <- pmax(abs(aP - P), abs(aQ - Q))
  tab <- data.frame(n = n, x = round(x, 4), P = signif(P, 5), Q = signif(Q, 5),
                    err_K0 = signif(abs(k0 - P), 2),
                    err_P = signif(abs(aP - P), 2), err_Q = signif(abs(aQ - Q), 2),
                    rel_P = signif(abs(aP - P) / P, 2), rel_Q = signif(abs(aQ - Q) / Q, 2),
                    bound = signif(bound, 2), err_over_bound = signif(err / bound, 3))
  tab <- tab[order(tab$x, tab$n), ]
  cat("Expansion against the reference fixture (err = |approx - exact|;",
      "err_K0 for the limit alone)\n")
  print(tab, row.names = FALSE)
  fin <- is.finite(tab$bound)
  cat(sprintf("\n%d rows, %d with a finite bound: max err/bound = %.3g, rows with err/bound >= 1/30: %d\n\n",
              nrow(tab), sum(fin), max(tab$err_over_bound[fin]),
              sum(tab$err_over_bound[fin] >= 1 / 30)))
  invisible(tab)
}

grid_table <- function() {
  xs <- round(seq(0.5, 7.6, by = 0.05), 2)
  grid <- expand.grid(x = xs, n = c(20, 50, 100, 200, 500, 1000, 2000, 5000, 1e4, 3e4))
  grid$q <- grid$x / sqrt(grid$n)
  grid <- grid[grid$q < 1, ]
  res <- parallel::mclapply(seq_len(nrow(grid)), function(i) {
    q <- grid$q[i]; n <- grid$n[i]; x <- grid$x[i]
    if (x <= 2.2) {
      P <- pvemdar(q, n, method = "vector"); Q <- 1 - P
    } else {
      pp <- exp(ns$log_plus(q, n)); Q <- 2 * pp * (1 - pp^3); P <- 1 - Q
    }
    aQ <- tail_of(q, n, FALSE)
    data.frame(n = n, x = x, q = q, Q = Q, e = Q - aQ)  # signed error of P
  }, mc.cores = cores)
  r <- do.call(rbind, res)
  r$bound <- ns$asymptotic_error(r$q, r$n)
  big <- r$n >= 1000
  fit <- do.call(rbind, lapply(split(r[big, ], r$x[big]), function(g) {
    f <- stats::lm(I(e * n^2) ~ I(1 / sqrt(n)), data = g)
    data.frame(x = g$x[1], C = stats::coef(f)[[1]], D = stats::coef(f)[[2]],
               misfit = max(abs(stats::resid(f))) / max(abs(g$e * g$n^2)))
  }))
  cat("Remainder after the n^-3/2 term fitted as C n^-2 + D n^-5/2 (1e3 <= n <= 3e4);",
      "C, D also scaled by e^(2x^2) / x^8 and / x^10\n")
  fit$C_scaled <- abs(fit$C) * exp(2 * fit$x^2) / fit$x^8
  fit$D_scaled <- abs(fit$D) * exp(2 * fit$x^2) / fit$x^10
  print(format(fit[fit$x %in% c(0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 1, 1.2, 1.4, 1.6, 1.8, 2, 2.2,
                                2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 7.6), ], digits = 3), row.names = FALSE)
  cat("\nerr/bound on the grid, where the bound is finite (NaN: series not a probability)\n")
  r$ratio <- abs(r$e) / r$bound
  fin <- is.finite(r$bound)
  s <- do.call(rbind, lapply(split(r[fin, ], r$n[fin]), function(g) {
    i <- which.max(g$ratio)
    data.frame(n = g$n[1], x_range = sprintf("%.2f..%.2f", min(g$x), max(g$x)),
               max_ratio = signif(g$ratio[i], 3), at_x = g$x[i],
               median_ratio = signif(stats::median(g$ratio), 3),
               share_over_1_30 = signif(mean(g$ratio >= 1 / 30), 2))
  }))
  print(s, row.names = FALSE)
  out <- r[!fin, ]
  cat(sprintf("outside the claimed region: %d grid points; the truncated series fails (NaN) at %d, first x^4/n = %.2f\n\n",
              nrow(out), sum(is.na(out$e)), min((out$x^4 / out$n)[is.na(out$e)])))
  invisible(r)
}

gmp_table <- function() {
  source("tests/testthat/helper-exact.R")
  cases <- expand.grid(x = c(0.5, 0.7, 0.9, 1.2, 1.6, 2, 2.6), n = c(20, 50, 100, 200))
  cases$q <- round(cases$x / sqrt(cases$n) * 4096) / 4096
  res <- parallel::mclapply(seq_len(nrow(cases)), function(i) {
    as.numeric(1 - exact_lower(cases$n[i], cases$q[i]))
  }, mc.cores = cores)
  Q <- unlist(res)
  aQ <- tail_of(cases$q, cases$n, FALSE)
  b <- ns$asymptotic_error(cases$q, cases$n)
  tab <- data.frame(n = cases$n, x = round(cases$q * sqrt(cases$n), 4), Q = signif(Q, 5),
                    err = signif(abs(aQ - Q), 3), rel_Q = signif(abs(aQ - Q) / Q, 2),
                    bound = signif(b, 3), err_over_bound = signif(abs(aQ - Q) / b, 3))
  cat("Against exact rationals (gmp)\n")
  print(tab, row.names = FALSE)
  cat("\n")
}

timing <- function() {
  q <- stats::runif(1e6, 0.5, 5) / sqrt(1e6)
  n <- rep(1e6, length(q))
  t <- min(vapply(1:5, function(i)
    system.time(ns$asymptotic_log_tail(q, n, FALSE))[["elapsed"]], 0))
  t2 <- min(vapply(1:5, function(i)
    system.time(ns$asymptotic_error(q, n))[["elapsed"]], 0))
  cat(sprintf("time per element (1e6 elements, min of 5): tail %.3g us, bound %.3g us\n",
              t, t2))
}

fixture_table()
if (!identical(args, "fixture")) {
  grid_table()
  gmp_table()
  timing()
}
