# The one-sided distribution (alternative = "less" / "greater") against exact
# rational values of the Smirnov-Birnbaum-Tingey sum.

test_that("both tails and their logs of D_n^+ match exact values", {
  skip_if_not_installed("gmp")
  for (n in c(1, 2, 5, 13, 40)) {
    q <- sort(unique(c(0.3, 1, 1.7, 3.2) / n, seq(0.05, 0.95, by = 0.1)))
    q <- q[q < 1]
    up <- lapply(q, function(x) exact_plus(n, x))
    ref_up <- vapply(up, as.numeric, 0)
    ref_low <- vapply(up, function(u) as.numeric(1 - u), 0)
    for (alt in c("greater", "less")) {
      expect_equal(pvemdar(q, n, alternative = alt), ref_low, tolerance = 1e-13)
      expect_equal(pvemdar(q, n, lower.tail = FALSE, alternative = alt), ref_up,
                   tolerance = 1e-13)
      expect_equal(pvemdar(q, n, log.p = TRUE, alternative = alt), log(ref_low),
                   tolerance = 1e-13)
      expect_equal(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE, alternative = alt),
                   log(ref_up), tolerance = 1e-13)
    }
  }
})

test_that("the support of D_n^+ is [0, 1]", {
  for (n in c(1, 4, 100)) {
    expect_identical(pvemdar(c(-1, 0, 1, 2), n, alternative = "greater"), c(0, 0, 1, 1))
    expect_identical(pvemdar(c(-1, 0, 1, 2), n, lower.tail = FALSE, alternative = "less"),
                     c(1, 1, 0, 0))
    expect_identical(qvemdar(c(0, 1), n, alternative = "greater"), c(0, 1))
    expect_identical(qvemdar(c(0, 1), n, lower.tail = FALSE, alternative = "greater"),
                     c(1, 0))
  }
})

test_that("tiny q: P(D_n^+ < q) = q (1 + q)^(n - 1) and the upper tail's log keeps it", {
  # including subnormal q, where 1 - q rounds to 1
  q <- c(5e-324, 1e-310, 1e-300, 1e-17, 0.01)
  for (n in c(3, 50)) {
    ref <- q * (1 + q)^(n - 1)
    expect_equal(pvemdar(q, n, alternative = "greater"), ref, tolerance = 1e-14)
    expect_equal(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE, alternative = "greater"),
                 log1p(-ref), tolerance = 1e-14)
    expect_identical(is.nan(pvemdar(q, n, lower.tail = FALSE, alternative = "greater")),
                     rep(FALSE, length(q)))
  }
})

test_that("one-sided quantiles round-trip", {
  cases <- expand.grid(n = c(1, 3, 50, 1000), p = c(1e-10, 0.01, 0.3, 0.7, 0.99),
                       lower.tail = c(TRUE, FALSE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    # at n = 1 an upper tail of 1e-10 lies within 1e-10 of 1, where doubles
    # resolve the tail only to about 1e-6
    if (cs$n == 1 && !cs$lower.tail && cs$p < 1e-6)
      next
    q <- qvemdar(cs$p, cs$n, lower.tail = cs$lower.tail, alternative = "greater")
    back <- pvemdar(q, cs$n, lower.tail = cs$lower.tail, alternative = "greater")
    expect_lt(abs(back / cs$p - 1), 1e-10)
  }
})

test_that("one-sided quantiles round-trip at large n, in far tails and on log scale", {
  # the lower tail at small n q lies a few multiples of 1/n above 0, far
  # below the limit law's quantile; the upper tail far out
  cases <- data.frame(n = c(1e9, 1e9, 1e6, 1e9, 2^31 - 1, 1e6, 1e9),
                      lp = log(c(1e-5, 1e-12, 1e-3, 0.2, 0.05, 1e-40, 1e-200)),
                      lower.tail = c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    q <- qvemdar(cs$lp, cs$n, lower.tail = cs$lower.tail, log.p = TRUE, alternative = "less")
    back <- pvemdar(q, cs$n, lower.tail = cs$lower.tail, log.p = TRUE, alternative = "less")
    expect_lt(abs(back - cs$lp), 1e-9 * max(1, abs(cs$lp)), label = paste(cs, collapse = " "))
  }
})

test_that("the one-sided density at small n q is the exact derivative, from the right at k/n", {
  skip_if_not_installed("gmp")
  # 1 <= n q < 64, where the lower tail's alternating sum has few terms; q =
  # k/n exact in binary (n a power of 2) where it is a lattice point
  for (p in list(c(200, 2.3), c(200, 9.1), c(200, 33.3), c(128, 3), c(64, 1), c(60, 17))) {
    n <- p[1]
    q <- p[2] / n
    want <- as.numeric(exact_dplus(n, q))
    expect_equal(dvemdar(q, n, alternative = "less"), want, tolerance = 1e-13,
                 info = sprintf("n = %g, n q = %g", n, p[2]))
  }
})

test_that("at q = 1/n the one-sided density is the right derivative at large n too", {
  # on [1/n, 2/n) the lower tail is q (1+q)^(n-1) - n q (1+q-1/n)^(n-2) (q-1/n),
  # whose slope at 1/n is 2 (1 + 1/n)^(n-2) - 1; n a power of 2, q exact
  for (n in c(2^13, 2^20, 2^30)) {
    want <- 2 * exp((n - 2) * log1p(1 / n)) - 1
    expect_equal(dvemdar(1 / n, n, alternative = "less"), want, tolerance = 1e-14,
                 info = paste(n))
  }
})

test_that("the one-sided density integrates to pvemdar() at large n and small n q", {
  # Gauss-Legendre on pieces between lattice points k/n, where P is smooth
  gl <- function(f, a, b) {
    x <- c(-0.9739065285171717, -0.8650633666889845, -0.6794095682990244,
           -0.4333953941292472, -0.1488743389816312)
    w <- c(0.0666713443086881, 0.1494513491505806, 0.2190863625159820,
           0.2692667193099963, 0.2955242247147529)
    x <- c(x, -rev(x))
    w <- c(w, rev(w))
    m <- (a + b) / 2
    h <- (b - a) / 2
    h * sum(w * f(m + h * x))
  }
  for (p in list(c(1e9, 2, 3), c(1e9, 4, 5), c(1e6, 3, 4), c(2^31 - 1, 3, 4))) {
    n <- p[1]
    a <- p[2] / n
    b <- p[3] / n
    I <- gl(function(x) dvemdar(x, n, alternative = "less"), a, b)
    dP <- pvemdar(b, n, alternative = "less") - pvemdar(a, n, alternative = "less")
    expect_equal(I, dP, tolerance = 1e-11, info = paste(p))
  }
})

test_that("the windowed sum matches exact values where it leaves terms out", {
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  # J + 1 > 256 terms: summed over a window around the peak
  cases <- data.frame(n = c(300, 400, 500, 600),
                      q = c(0.1, 0.3, 0.03, 0.5))
  for (i in seq_len(nrow(cases))) {
    ref <- exact_plus(cases$n[i], cases$q[i])
    lref <- log(gmp::numerator(ref)) - log(gmp::denominator(ref))
    got <- pvemdar(cases$q[i], cases$n[i], lower.tail = FALSE, log.p = TRUE,
                   alternative = "greater")
    # the binomial terms themselves carry relative errors of about 1e-12
    expect_lt(abs(got - lref), 5e-12 * max(1, abs(lref) / 100))
  }
})

test_that("the bound on the left-out terms holds and the window sum equals the full sum", {
  ns <- asNamespace("vemdar")
  full_terms <- function(q, n) {
    j <- 0:floor(n * (1 - q))
    p <- pmin(q + j / n, 1)
    log(q / p) + dbinom(j, n, p, log = TRUE)
  }
  lse <- function(x) { m <- max(x); m + log(sum(exp(x - m))) }
  for (cs in list(c(3000, 0.01), c(3000, 0.2), c(20000, 0.03), c(20000, 0.6), c(1e5, 0.005))) {
    n <- cs[1]
    q <- cs[2]
    lt <- full_terms(q, n)
    J <- length(lt) - 1
    top <- which.max(lt) - 1
    # windows of several widths around the peak: the bound is at least the
    # sum of what lies outside
    for (w in c(5, 50, 500)) {
      from <- max(0, top - w)
      to <- min(J, top + w)
      outside <- lt[-((from:to) + 1)]
      if (!length(outside)) next
      bound <- ns$outside_log_bound(q, n, from, to, J)
      expect_gte(bound, lse(outside))
    }
    expect_equal(ns$log_plus(q, n), lse(lt), tolerance = 1e-14)
  }
})

test_that("small lower tails of D_n^+ keep their digits", {
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  # the alternating sum where 1 - P+ would cancel: q n small
  for (cs in list(c(400, 0.001), c(400, 0.008), c(200, 0.02), c(50, 0.01))) {
    n <- cs[1]
    q <- cs[2]
    ref <- 1 - exact_plus(n, q)
    lref <- log(gmp::numerator(ref)) - log(gmp::denominator(ref))
    expect_lt(abs(pvemdar(q, n, alternative = "greater", log.p = TRUE) - lref), 2e-11)
  }
  # q <= 1/n: q (1 + q)^(n - 1), finite in logs far below the double range
  expect_equal(pvemdar(1e-300, 1000, alternative = "less", log.p = TRUE),
               log(1e-300) + 999 * log1p(1e-300), tolerance = 1e-15)
})

test_that("the upper tail's log stays finite far into the tail", {
  skip_if_not_installed("gmp")
  ref <- exact_plus(1000, 0.5)
  lref <- log(gmp::numerator(ref)) - log(gmp::denominator(ref))
  expect_equal(pvemdar(0.5, 1000, lower.tail = FALSE, alternative = "greater"), as.numeric(ref),
               tolerance = 1e-12)
  expect_lt(abs(pvemdar(0.5, 1000, lower.tail = FALSE, log.p = TRUE,
                        alternative = "greater") / lref - 1), 1e-13)
})

test_that("alternative is matched like match.arg() and leaves two.sided calls unchanged", {
  expect_identical(pvemdar(0.3, 20, alternative = "g"), pvemdar(0.3, 20, alternative = "greater"))
  expect_identical(pvemdar(0.3, 20, alternative = "two.sided"), pvemdar(0.3, 20))
  expect_error(pvemdar(0.3, 20, alternative = "both"), "'alternative' should be one of")
  expect_error(qvemdar(0.3, 20, alternative = "both"), "'alternative' should be one of")
  # the one-sided upper tail is at least half the two-sided one
  q <- c(0.1, 0.2, 0.4, 0.6)
  expect_true(all(pvemdar(q, 30, lower.tail = FALSE, alternative = "greater") >=
                    pvemdar(q, 30, lower.tail = FALSE) / 2 * (1 - 1e-14)))
})

test_that("the one-sided upper tail matches the high-precision reference up to n = 1e6", {
  # Every fixture row; from n of about 1e5 the bulk windows pass 2^16 terms
  # and are summed at a stride, so this checks that path too. The whole sum
  # is as far off (1.2e-13 at n = 2e5, x = 2.5: the binomial terms' own
  # rounding), so the bound is the same for both.
  ref <- reference_values()
  got <- pvemdar(ref$d, ref$n, lower.tail = FALSE, alternative = "greater")
  rel <- abs(got / ref$Pplus - 1)
  expect_lt(max(rel), 3e-13)
  expect_true(any(ref$n >= 2e5))
})

test_that("far-tail sums at a stride (double-double terms) match the whole sum of dbinom() terms", {
  ns <- asNamespace("vemdar")
  lse_terms <- function(q, n) {
    j <- 0:floor(n * (1 - q))
    p <- pmin(q + j / n, 1)
    lt <- log(q / p) + dbinom(j, n, p, log = TRUE)
    m <- max(lt)
    m + log(sum(exp(lt - m)))
  }
  # sqrt(n) q = x from 4 to 18: windows of 6e3 to 1e5 terms, now strided
  cases <- data.frame(n = c(3e4, 1e5, 1e5, 3e5), x = c(4, 8, 17.9641, 12))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$x[i] / sqrt(n)
    ref <- lse_terms(q, n)
    # the whole double sum is itself off by up to about 1e-15 |log| (the
    # terms' rounding, which the double-double ones do not have)
    expect_lt(abs(ns$log_plus(q, n) - ref), 5e-15 * abs(ref))
    # an absolute tolerance holds P+ to within it only
    expect_lt(abs(exp(ns$log_plus(q, n, abs = 2^-56)) - exp(ref)), 2^-56)
  }
})

test_that("at small n q and large n both tails match the one-sided sum in quadruple precision", {
  # n q = 70 at n = 1e7 and 1e8 (sqrt(n) q = 0.022, 0.007): the terms vary
  # on the scale of (n q)^2 near j = 0 and fall off slowly out to J, and are
  # summed on graded grids. P+ from tools/reference (ksref -p, every term in
  # __float128); the lower tail is its complement, so its error is absolute.
  skip_if_not_installed("gmp")
  ref <- data.frame(n = c(1e7, 1e8),
                    Pplus = c("9.9901581798028553241346708565899e-01",
                              "9.9990153818123481027750335990757e-01"))
  for (i in seq_len(nrow(ref))) {
    n <- ref$n[i]
    q <- 70 / n
    exact <- dec_bigq(ref$Pplus[i])
    for (alt in c("greater", "less")) {
      lab <- sprintf("n = %g, %s", n, alt)
      up <- pvemdar(q, n, lower.tail = FALSE, alternative = alt)
      low <- pvemdar(q, n, alternative = alt)
      expect_lt(abs(as.numeric(gmp::as.bigq(up) - exact)), 1e-14, label = lab)
      expect_lt(abs(as.numeric(gmp::as.bigq(low) - (1 - exact))), 1e-14, label = lab)
    }
  }
})
