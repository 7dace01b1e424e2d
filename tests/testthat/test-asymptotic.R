asym_tail <- function(q, n, lower.tail = TRUE) {
  exp(vemdar:::asymptotic_log_tail(q, n, lower.tail))
}

# Kolmogorov's limit written out independently of the package's two forms:
# the theta series for the lower tail, the alternating series for the upper.
k0_theta <- function(x) {
  k <- 1:20
  vapply(x, function(xi) sqrt(2 * pi) / xi *
           sum(exp(-(2 * k - 1)^2 * pi^2 / (8 * xi^2))), 0)
}
k0_upper <- function(x) {
  k <- 1:40
  vapply(x, function(xi) 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * xi^2)), 0)
}

test_that("Kolmogorov's limit has its known quantiles and series values", {
  lk <- vemdar:::kolmogorov_log_tail
  # Tabulated median and upper 5% and 1% points, given to 4 decimals:
  # the tolerance is the slope times half a unit in the last digit.
  cases <- data.frame(x = c(0.8276, 1.3581, 1.6276),
                      upper = c(0.5, 0.05, 0.01),
                      tol = c(1.6, 0.28, 0.066) * 5e-5)
  for (i in seq_len(nrow(cases)))
    expect_lt(abs(exp(lk(cases$x[i], FALSE)) - cases$upper[i]), cases$tol[i])

  x <- c(0.2, 0.3, 0.5, 0.7, 0.8, 0.9, 1.2, 2, 3.5, 6)
  lo <- x < 1
  expect_equal(exp(lk(x[lo], TRUE)), k0_theta(x[lo]), tolerance = 1e-14)
  expect_equal(exp(lk(x[!lo], FALSE)), k0_upper(x[!lo]), tolerance = 1e-14)
  # Both tails are computed, not one from a rounded complement.
  expect_equal(lk(0.12, TRUE), log(k0_theta(0.12)), tolerance = 1e-14)
  expect_equal(lk(12, FALSE), log(2) - 2 * 144 + log1p(-exp(-6 * 144)),
               tolerance = 1e-15)
  expect_equal(lk(c(0, Inf), TRUE), c(-Inf, 0))
  expect_equal(lk(c(0, Inf), FALSE), c(0, -Inf))
})

test_that("the limit agrees with its alternating series in both forms", {
  # P(K > x) = 2 sum (-1)^(k-1) exp(-2 k^2 x^2), summed here directly, and
  # P(K < x) = sqrt(2 pi) / x sum exp(-(2k - 1)^2 pi^2 / (8 x^2))
  for (x in c(0.3, 0.5, 0.91, 1.2, 2, 4)) {
    k <- 1:40
    up <- 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * x^2))
    low <- sqrt(2 * pi) / x * sum(exp(-(2 * k - 1)^2 * pi^2 / (8 * x^2)))
    expect_equal(exp(vemdar:::kolmogorov_log_tail(x, FALSE)), up, tolerance = 1e-14)
    expect_equal(exp(vemdar:::kolmogorov_log_tail(x, TRUE)), low, tolerance = 1e-14)
  }
})

test_that("the theta and Jacobi forms agree across the switch", {
  theta <- vemdar:::theta_scaled
  jacobi <- vemdar:::jacobi_scaled
  # Through n^-3/2 the two forms are one series, Poisson-summed.
  x <- c(0.5, 0.7, 0.8276, 0.9, 1.2, 1.6, 2)
  for (n in c(Inf, 1e5, 1e3, 100)) {
    rn <- 1 / sqrt(n)
    p <- theta(x^2, rn, high = 0) * exp(-pi^2 / (8 * x^2))
    q <- jacobi(x^2, rn, high = 0) * exp(-2 * x^2)
    expect_equal(p + q, rep(1, length(x)), tolerance = 2e-15,
                 label = paste("P + Q at n =", n))
  }
  # The fitted n^-2 .. n^-3 terms are fitted separately in each form; where
  # the fits overlap (0.75 <= x <= 0.85) they agree to their fitting error.
  x <- c(0.75, 0.8, 0.8276, 0.85)
  for (n in c(1e3, 1e5)) {
    rn <- 1 / sqrt(n)
    d <- theta(x^2, rn) * exp(-pi^2 / (8 * x^2)) + jacobi(x^2, rn) * exp(-2 * x^2) - 1
    expect_lt(max(abs(d)), 5e-7 / n^2 + 4e-16)
  }
  # Just either side of the switch the returned tails are continuous.
  sw <- 0.8276
  for (n in c(1e3, 1e6)) {
    q <- sw * (1 + c(-1, 1) * 1e-12) / sqrt(n)
    for (lt in c(TRUE, FALSE)) {
      v <- asym_tail(q, n, lt)
      expect_lt(abs(v[2] - v[1]), 1e-11)
    }
  }
})

test_that("the first correction is K0' / 6", {
  # P(sqrt(n) D_n < x) = K0(x + 1/(6 sqrt(n))) to order 1/sqrt(n).
  x <- c(0.6, 1, 1.5)
  # The difference is O(1/n): its coefficient stays put as n grows.
  d <- vapply(c(1e8, 1e10), function(n)
    (asym_tail(x / sqrt(n), n) -
       exp(vemdar:::kolmogorov_log_tail(x + 1 / (6 * sqrt(n))))) * n,
    numeric(3))
  expect_lt(max(abs(d)), 0.2)
  expect_equal(d[, 1], d[, 2], tolerance = 1e-3)
})

test_that("the expansion is within its error bound against exact rationals", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  cases <- expand.grid(n = c(20, 50), x = c(0.5, 0.8, 1.1, 1.5, 2))
  cases <- rbind(cases, data.frame(n = 100, x = c(0.7, 1.36, 2.6)))
  # q on a grid of 2^-12 keeps the rationals short
  q <- round(cases$x / sqrt(cases$n) * 4096) / 4096
  cases$x <- q * sqrt(cases$n)
  exact_p <- vapply(seq_along(q), function(i)
    as.numeric(exact_lower(cases$n[i], q[i])), 0)
  exact_q <- vapply(seq_along(q), function(i)
    as.numeric(1 - exact_lower(cases$n[i], q[i])), 0)
  bound <- vemdar:::asymptotic_error(q, cases$n)
  expect_true(all(is.finite(bound)))
  expect_true(all(abs(asym_tail(q, cases$n) - exact_p) <= bound))
  expect_true(all(abs(asym_tail(q, cases$n, FALSE) - exact_q) <= bound))
  # The bound is not vacuous here: the expansion's error is a visible part
  # of it somewhere, and it is far below the limit's own error.
  ratio <- abs(asym_tail(q, cases$n) - exact_p) / bound
  expect_gt(max(ratio), 1 / 30)
  k0_err <- abs(exp(vemdar:::kolmogorov_log_tail(cases$x)) - exact_p)
  expect_true(all(bound < k0_err))
})

test_that("the expansion is within its error bound against the evaluator at n = 2000", {
  n <- 2000
  x <- c(0.5, 0.65, 0.9, 1.2, 1.6, 2)
  q <- x / sqrt(n)
  ev <- pvemdar(q, n, method = "vector")
  err <- abs(asym_tail(q, n) - ev)
  bound <- vemdar:::asymptotic_error(q, n)
  expect_true(all(err <= bound))
  expect_gt(max(err / bound), 1 / 30)
})

test_that("the upper tail far out keeps its relative accuracy", {
  # For x >= 2.5 the two one-sided crossings are nearly exclusive, and
  # 2 P+ (1 - P+^3) from the exact rational one-sided sum is Q to about
  # 1e-14 relative: a reference for the upper tail's own digits.
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  cases <- data.frame(n = c(400, 400, 900), x = c(2.5, 3.4, 4.2))
  q <- round(cases$x / sqrt(cases$n) * 4096) / 4096
  pp <- vapply(seq_along(q), function(i) as.numeric(exact_plus(cases$n[i], q[i])), 0)
  ref <- 2 * pp * (1 - pp^3)
  approx <- asym_tail(q, cases$n, FALSE)
  bound <- vemdar:::asymptotic_error(q, cases$n)
  expect_true(all(abs(approx - ref) <= bound))
  expect_true(all(bound / ref < 0.05))
  expect_gt(max(abs(approx - ref) / bound), 1 / 30)
})

test_that("the bound is Inf outside the region it was checked on", {
  ae <- vemdar:::asymptotic_error
  # from n = 1000: 0.3 <= x <= 7 (K4..K6 from x = 0.45 up)
  n <- 1e4
  expect_equal(is.finite(ae(c(0.299, 0.3, 7, 7.01) / sqrt(n), n)),
               c(FALSE, TRUE, TRUE, FALSE))
  # below (to K3 only): 0.5 <= x <= 7.6
  n <- 500
  expect_equal(is.finite(ae(c(0.49, 0.5, 4.7, 4.8) / sqrt(n), n)),
               c(FALSE, TRUE, TRUE, FALSE))
  # x^4 > n: the series no longer converges there.
  expect_false(is.finite(ae(6 / sqrt(1000), 1000)))
  expect_true(is.finite(ae(5 / sqrt(1000), 1000)))
  expect_false(is.finite(ae(1 / sqrt(19), 19)))
  # It falls as n^-7/2 in the upper tail until the rounding of the double
  # evaluation, a few units in 1e-15 of the tail, is all that is left.
  b <- ae(1.3 / sqrt(c(1e3, 1e4, 1e7)), c(1e3, 1e4, 1e7))
  expect_gt(b[1] / b[2], 1000)
  q7 <- exp(vemdar:::asymptotic_log_tail(1.3 / sqrt(1e7), 1e7, FALSE))
  expect_true(b[3] / q7 > 2^-51 * 4 && b[3] / q7 < 1e-14)
})

test_that("tails are recycled, complementary and handle edge values", {
  q <- c(0.004, 0.01, 0.02, 0.04)
  n <- c(1e5, 2e5)
  lo <- asym_tail(q, n)
  up <- asym_tail(q, n, FALSE)
  expect_length(lo, 4)
  expect_equal(lo, asym_tail(q, rep_len(n, 4)))
  expect_equal(lo + up, rep(1, 4), tolerance = 1e-15)
  expect_identical(vemdar:::asymptotic_log_tail(c(NA, NaN, 0.1), c(100, 100, NA)),
                   c(NA, NaN, NA))
  # Exact outside 1/(2n) < q < 1.
  expect_equal(vemdar:::asymptotic_log_tail(c(0.004, 1), 100), c(-Inf, 0))
  expect_equal(vemdar:::asymptotic_log_tail(c(0.004, 1), 100, FALSE), c(0, -Inf))
  # The upper tail's log stays finite where the tail underflows.
  lq <- vemdar:::asymptotic_log_tail(0.02, 1e7, FALSE)
  expect_true(is.finite(lq) && lq < -7000)
  expect_length(vemdar:::asymptotic_log_tail(numeric(0), 10), 0)
})

test_that("x^2 = n q^2 is formed to about half an ulp", {
  skip_if_not_installed("gmp")
  set.seed(3)
  q <- stats::runif(200) / 10
  n <- round(10^stats::runif(200, 2, 7))
  exact <- gmp::as.bigq(n) * gmp::as.bigq(q)^2
  # the difference is taken in rationals: as.numeric() of a rational
  # truncates, which alone can be an ulp off
  got <- vemdar:::n_q2(q, n)
  ulp <- 2^(floor(log2(got)) - 52)
  err <- as.numeric(abs(gmp::as.bigq(got) - exact) / gmp::as.bigq(ulp))
  expect_lt(max(err), 0.51)
})

test_that("the expansion is within its bound on the reference values", {
  ref <- reference_values()
  # the far lower tail's rows (x < 0.3) are outside its range
  ref <- ref[!duplicated(ref[c("n", "d")]) & ref$d * sqrt(ref$n) >= 0.3, ]
  bound <- vemdar:::asymptotic_error(ref$d, ref$n)
  expect_true(all(is.finite(bound)))
  err_p <- abs(asym_tail(ref$d, ref$n) - ref$P)
  err_q <- abs(asym_tail(ref$d, ref$n, FALSE) - ref$Q)
  expect_true(all(err_p <= bound))
  expect_true(all(err_q <= bound))
  # close to the observed error on most rows where the remainder, not the
  # rounding, is most of the bound, not a blanket
  # (the bound is the worst case of an x interval: within it the error has
  # zeros)
  small <- ref$n <= 3e4
  r <- pmax(err_p, err_q)[small] / bound[small]
  expect_gt(max(r), 0.1)
  expect_gt(stats::median(r), 1 / 300)
  # from n = 1e5 on, each tail within a few rounding errors of its own value
  big <- ref$n >= 1e5
  expect_lt(max((err_p / ref$P)[big], (err_q / ref$Q)[big]), 2e-15)
  # n^-2 behaviour: at n = 2e5 the median point keeps 12 digits
  med <- ref$n == 2e5 & ref$d == 0.8276 / sqrt(2e5)
  expect_lt(err_p[med] / ref$P[med], 2e-12)
})

# Relative error of 2 P+ (1 - P+^3) as Q, in rationals.
upper_sum_rel <- function(Q, pp) as.numeric(abs(2 * pp * (1 - pp^3) - Q) / Q)

test_that("2 P+ (1 - P+^3) is within upper_sum_error() of the exact upper tail", {
  skip_if_not_installed("gmp")
  ub <- vemdar:::upper_sum_error
  # Small n, exact: the bound is capped at (P+)^3 / (1 - P+/2) here,
  # which rests on the joint crossing probability being nonnegative.
  cases <- data.frame(n = c(30, 30, 50, 50, 50), q = c(0.3, 0.45, 0.25, 0.32, 0.45))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]; q <- cases$q[i]
    Q <- 1 - exact_lower(n, q)
    pp <- exact_plus(n, q)
    rel <- upper_sum_rel(Q, pp)
    b <- ub(as.numeric(pp), n)
    expect_lte(rel, b)
    expect_gt(rel, b / 10)
  }
  # Large n, from the reference: the log(P+)^2 / n part of the bound.
  ref <- reference_values()
  ref <- ref[!duplicated(ref[c("n", "d")]) & ref$Q <= 0.02, ]
  expect_gte(nrow(ref), 10)
  rel <- mapply(function(q, p) upper_sum_rel(dec_bigq(q), dec_bigq(p)),
                ref$Q_str, ref$Pplus_str)
  b <- ub(ref$Pplus, ref$n)
  expect_true(all(b < ref$Pplus^3))
  expect_true(all(rel <= b))
  expect_true(all(rel > b / 3))
})
