# Accuracy of the asymptotic expansion (src/expansion.cpp) and of its error
# bound asymptotic_error(), against
#   * the high-precision reference fixture tests/testthat/fixtures/reference.csv
#     (n, d, P, Q, Pplus as decimal strings), where present;
#   * the package's exact evaluators on a grid 0.5 <= x <= 7.6,
#     20 <= n <= 3e4 (the bound checked below n = 1000 only, where the
#     expansion stops at n^-3/2 and its error is above the evaluators'): P(D_n < d) from the vector recurrence for x <= 2.2,
#     and for x >= 2.25 the upper tail 2 P+ (1 - P+^3) from the one-sided
#     sum, whose relative error there is below 1e-14 (bench/gap.R) while the
#     expansion's is above 1e-9; the remainder after the n^-3/2 term is
#     fitted as C(x) n^-2 + D(x) n^-5/2;
#   * exact rationals (gmp) at n <= 200.
# Also the time per element; the remainder of each order against n (a
# figure, bench/asymptotic.png, from tools/asymptotic/measured.csv, the
# 100-digit comparison of the expansion through n^-3 with exact values);
# and what "auto" gives at n = 1e5 .. 1e7: time and error of each pvemdar()
# pair at the median, 5 % and 0.1 % points of both tails and a far-tail
# point, and rvemdar(1000, n).
#
#   Rscript bench/asymptotic.R           everything (about 1 min on 4 cores)
#   Rscript bench/asymptotic.R fixture   the fixture table only
#   Rscript bench/asymptotic.R orders    the remainder by order and the figure
#   Rscript bench/asymptotic.R pairs     the pvemdar() pairs, qvemdar() and rvemdar()
#
# Run from the repository root against an installed vemdar.

args <- commandArgs(TRUE)
cores <- 3L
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
  # below n = 1000, where the expansion stops at n^-3/2
  big <- r$n >= 100 & r$n < 1000
  big <- big & is.finite(r$e)
  fit <- do.call(rbind, lapply(split(r[big, ], r$x[big]), function(g) {
    if (nrow(g) < 3) return(NULL)
    f <- stats::lm(I(e * n^2) ~ I(1 / sqrt(n)), data = g)
    data.frame(x = g$x[1], C = stats::coef(f)[[1]], D = stats::coef(f)[[2]],
               misfit = max(abs(stats::resid(f))) / max(abs(g$e * g$n^2)))
  }))
  cat("Remainder after the n^-3/2 term fitted as C n^-2 + D n^-5/2 (100 <= n <= 500);",
      "C, D also scaled by e^(2x^2) / x^8 and / x^10\n")
  fit$C_scaled <- abs(fit$C) * exp(2 * fit$x^2) / fit$x^8
  fit$D_scaled <- abs(fit$D) * exp(2 * fit$x^2) / fit$x^10
  print(format(fit[fit$x %in% c(0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 1, 1.2, 1.4, 1.6, 1.8, 2, 2.2,
                                2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 7.6), ], digits = 3), row.names = FALSE)
  cat("\nerr/bound on the grid, where the bound is finite (NaN: series not a probability),",
      "n < 1000 only: from n = 1000 the expansion's error (to n^-3) is far below the",
      "evaluators' own (about 4e-16 sqrt(n) absolute), so it is checked against the",
      "30-digit values instead (tools/asymptotic/measure.py, the fixture table above)\n")
  r$ratio <- abs(r$e) / r$bound
  fin <- is.finite(r$bound) & r$n < 1000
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

# |error| n^k at fixed x for the expansion to n^-3/2 (k = 2, double
# evaluation against the fixture and tools/asymptotic/points.csv) and to
# n^-3 (k = 3, from measured.csv), with the bound n^k.
# The points also go to vignettes/remainder.csv for the vignette's figure.
orders <- function(png_file = "bench/asymptotic.png", csv_file = "vignettes/remainder.csv") {
  out <- list()
  pts <- utils::read.csv("tools/asymptotic/points.csv", colClasses = "character")
  meas <- utils::read.csv("tools/asymptotic/measured.csv")
  n <- as.numeric(pts$n); d <- as.numeric(pts$d)
  x <- sqrt(ns$n_q2(d, n))
  xs <- c(0.5, 0.6, 1, 1.6)  # on both the grid and the fixture
  near <- function(x, v) abs(x - v) < 1e-3
  grDevices::png(png_file, width = 1000, height = 700)
  op <- graphics::par(mfrow = c(2, 2))
  cat("Remainder by order: |err| n^2 after K3 (double), |err| n^3 after K6 (100 digits),",
      "bound n^3\n")
  for (v in xs) {
    k <- which(near(x, v) & n >= 1000)
    lo <- x[k] < 0.8276  # where the expansion switches form
    T <- ifelse(lo, as.numeric(pts$P[k]), as.numeric(pts$Q[k]))
    x2 <- x[k]^2; rn <- 1 / sqrt(n[k])
    a3 <- ifelse(lo, ns$theta_scaled(x2, rn, high = 0) * exp(-pi^2 / (8 * x2)),
                 ns$jacobi_scaled(x2, rn, high = 0) * exp(-2 * x2))
    e3 <- abs(a3 - T) * n[k]^2
    m <- meas[near(meas$x, v) & meas$n >= 1000, ]
    e6 <- abs(m$err) * m$n^3
    b <- ns$asymptotic_error(m$x / sqrt(m$n), m$n) * m$n^3
    out[[length(out) + 1]] <- rbind(
      data.frame(x = v, n = n[k], what = "to n^-3/2, times n^2", value = signif(e3, 4)),
      data.frame(x = v, n = m$n, what = "to n^-3, times n^3", value = signif(e6, 4)),
      data.frame(x = v, n = m$n, what = "bound, times n^3", value = signif(b, 4)))
    graphics::plot(n[k], e3, log = "xy", ylim = range(c(e3, e6, b)[c(e3, e6, b) > 0]),
                   xlim = range(c(n[k], m$n)), pch = 1,
                   xlab = "n", ylab = "|error| n^k", main = sprintf("x = %.4f", v))
    graphics::points(m$n, e6, pch = 16, col = "blue")
    graphics::lines(sort(m$n), b[order(m$n)], col = "red")
    graphics::legend("bottomleft", c("to n^-3/2, times n^2", "to n^-3, times n^3", "bound, times n^3"),
                     pch = c(1, 16, NA), lty = c(NA, NA, 1), col = c("black", "blue", "red"), bty = "n")
    cat(sprintf("x = %.4f: n^2 |err| (K3) %s; n^3 |err| (K6) %s .. %s; bound n^3 %s .. %s\n",
                v, paste(signif(range(e3), 3), collapse = " .. "),
                signif(min(e6), 2), signif(max(e6), 2), signif(min(b), 2), signif(max(b), 2)))
  }
  graphics::par(op)
  grDevices::dev.off()
  utils::write.csv(do.call(rbind, out), csv_file, row.names = FALSE)
  cat(sprintf("largest |err| / bound over measured.csv where the bound is finite: %.3f\n\n",
              max(with(meas, abs(err) / ns$asymptotic_error(x / sqrt(n), n)), na.rm = TRUE)))
}

# One pvemdar() pair per tail and log.p: time (a loop of calls lasting at
# least 50 ms, after a warm-up); the fixture's errors at n >= 1e5.
pairs <- function() {
  K <- function(x, lt) exp(ns$kolmogorov_log_tail(x, lt))
  xq <- function(p, lt) stats::uniroot(function(x) K(x, lt) - p, c(0.1, 20), tol = 1e-13)$root
  pts <- data.frame(x = c(xq(0.5, TRUE), xq(0.05, TRUE), xq(0.001, TRUE), 0.06,
                          xq(0.05, FALSE), xq(0.001, FALSE), sqrt(-log(1e-280 / 2) / 2)),
                    what = c("median", "lower 5%", "lower 0.1%", "far lower",
                             "upper 5%", "upper 0.1%", "far upper (Q ~ 1e-280)"))
  res <- NULL
  for (n in c(1e5, 3e5, 1e6, 1e7)) for (i in seq_len(nrow(pts))) {
    q <- pts$x[i] / sqrt(n)
    t <- 0
    for (lt in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) {
      pvemdar(q, n, lt, lg)
      k <- 1
      repeat {
        e <- system.time(for (j in seq_len(k)) pvemdar(q, n, lt, lg))[["elapsed"]]
        if (e >= 0.05) break
        k <- k * 4
      }
      t <- max(t, e / k)
    }
    b <- if (n >= 1000) ns$asymptotic_error(q, n) else Inf
    P <- pvemdar(q, n); Q <- pvemdar(q, n, FALSE)
    res <- rbind(res, data.frame(n = n, point = pts$what[i], x = round(pts$x[i], 4),
                                 P = signif(P, 4), Q = signif(Q, 4),
                                 expansion = is.finite(b) & 2 * b <= ns$evaluator_error(n, TRUE),
                                 bound_rel = signif(b / min(P, Q), 2), ms = signif(1000 * t, 2)))
  }
  cat("pvemdar() pairs with method = \"auto\" (ms: slowest of the four tail/log.p calls;",
      "bound_rel: the expansion's bound over the smaller tail)\n")
  print(res, row.names = FALSE)
  f <- utils::read.csv("tests/testthat/fixtures/reference.csv")
  f <- f[f$n >= 1e5, ]
  # log.p: the error of the log itself, the relative error it gives the
  # tail (exp() of the log would add |log P| ulps of its own)
  rel <- function(lt, lg) {
    v <- pvemdar(f$d, f$n, lt, lg)
    want <- if (lt) f$P else f$Q
    if (lg) abs(v - log(want)) else abs(v / want - 1)
  }
  cat(sprintf("\nfixture rows at n >= 1e5 (%d): max relative error lower %.2g / %.2g (log), upper %.2g / %.2g (log)\n",
              nrow(f), max(rel(TRUE, FALSE)), max(rel(TRUE, TRUE)),
              max(rel(FALSE, FALSE)), max(rel(FALSE, TRUE))))
  # lower-tail quantiles: the far ones search where the dominant eigenvalue
  # answers
  tq <- function(p, n, lt) {
    qvemdar(p, n, lt)
    k <- 1
    repeat {
      t0 <- as.double(Sys.time())
      for (j in seq_len(k)) qvemdar(p, n, lt)
      e <- as.double(Sys.time()) - t0
      if (e >= 0.05) return(1000 * e / k)
      k <- k * 4
    }
  }
  cat("\nqvemdar(p, n) ms (lower tail; last column the upper 5 % point)\n")
  ps <- c(0.5, 0.05, 1e-3, 1e-6, 1e-12, 1e-100)
  for (n in c(1e5, 1e6, 1e7, 1e9))
    cat(sprintf("n = %g: %s | %.3f\n", n, paste(sprintf("%.3f", vapply(ps, tq, 0, n = n, lt = TRUE)),
                                             collapse = " "), tq(0.05, n, FALSE)))
  for (n in c(1e6, 1e9)) {
    set.seed(1)
    t <- system.time(d <- rvemdar(1000, n))[["elapsed"]]
    cat(sprintf("rvemdar(1000, %g): %.3f s\n", n, t))
  }
  cat("\n")
}

if (identical(args, "orders")) {
  orders()
} else if (identical(args, "pairs")) {
  pairs()
} else {
  fixture_table()
  if (!identical(args, "fixture")) {
    grid_table()
    gmp_table()
    timing()
    orders()
    pairs()
  }
}
