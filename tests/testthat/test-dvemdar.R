test_that("the density is the exact rational derivative for n <= 100", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  # every region: closed form, evaluators, 2 P+ (1 - P+^3), 2 P+; points
  # inside pieces and at multiples of 1/(2n) (the right derivative)
  cases <- data.frame(
    n = c(3, 7, 10, 10, 10, 16, 16, 20, 20, 40, 50, 64, 64, 100, 100, 100),
    q = c(0.25, 0.2, 0.13, 0.37, 0.6, 0.125, 0.3125, 0.07, 0.45, 0.1, 0.3,
          0.0625, 0.5, 0.1, 0.25, 0.03))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$q[i]
    want <- as.numeric(exact_lower_deriv(n, q, side = 1)$d)
    expect_equal(dvemdar(q, n), want, tolerance = 1e-12, info = sprintf("n = %g, q = %g", n, q))
  }
})

test_that("at q = 1/n, where the density jumps, the right derivative is returned", {
  skip_if_not_installed("gmp")
  for (n in c(8, 32)) {
    q <- 1 / n
    right <- as.numeric(exact_lower_deriv(n, q, side = 1)$d)
    left <- as.numeric(exact_lower_deriv(n, q, side = -1)$d)
    expect_gt(abs(right - left), 0.01 * right)
    expect_equal(dvemdar(q, n), right, tolerance = 1e-12)
    # just left of it the left piece: its exact derivative there
    ql <- q * (1 - 2^-40)
    expect_equal(dvemdar(ql, n), as.numeric(exact_lower_deriv(n, ql, side = 1)$d),
                 tolerance = 1e-12)
    expect_equal(dvemdar(ql, n), left, tolerance = 1e-9)
  }
  # the ends of the support
  expect_equal(dvemdar(c(0.5, 1), 1), c(2, 0), tolerance = 1e-15)
  # (1/16 is exact in binary: the double nearest 1/20 lies above it, where
  # the density is 4e-148)
  expect_identical(dvemdar(c(1 / 16, 1), 8), c(0, 0))
  expect_identical(dvemdar(c(0, 1), 10, alternative = "greater"), c(1, 0))
})

test_that("the one-sided density is the exact derivative of the one-sided sum", {
  skip_if_not_installed("gmp")
  for (p in list(c(10, 0.05), c(10, 0.1), c(20, 0.3), c(50, 0.02), c(50, 0.2),
                 c(100, 0.07), c(100, 0.6))) {
    n <- p[1]
    q <- p[2]
    want <- if (n * q < 1) (1 + q)^(n - 2) * (1 + n * q) else as.numeric(exact_dplus(n, q))
    for (alt in c("greater", "less"))
      expect_equal(dvemdar(q, n, alternative = alt), want, tolerance = 1e-12,
                   info = sprintf("n = %g, q = %g", n, q))
  }
})

test_that("integrating the density gives pvemdar()", {
  # pieces of the support; n = 1e5 only in the upper range (its bulk takes
  # seconds a point on the matrix power: bench/dvemdar.R covers it)
  cases <- list(c(10, 0, 0.3), c(10, 0.1, 1), c(1000, 0, 0.03), c(1000, 0.03, 1),
                c(1e5, 2 / sqrt(1e5), 1))
  for (p in cases) {
    n <- p[1]
    I <- integrate(function(x) dvemdar(x, n), p[2], p[3], rel.tol = 1e-13,
                   abs.tol = 0, subdivisions = 1000)$value
    expect_lt(abs(I - (pvemdar(p[3], n) - pvemdar(p[2], n))), 1e-10)
  }
})

test_that("the density matches centred differences of pvemdar() at larger n", {
  # away from breakpoints; a fourth-order difference of the tail below 1/2
  for (p in list(c(300, 0.061), c(1000, 0.0303), c(5000, 0.0151), c(2e4, 0.0091))) {
    n <- p[1]
    q <- p[2]
    h <- 1e-4 / n
    lower <- pvemdar(q, n) < 0.5
    P <- function(x) pvemdar(x, n, lower.tail = lower)
    d <- (8 * (P(q + h) - P(q - h)) - (P(q + 2 * h) - P(q - 2 * h))) / (12 * h)
    expect_equal(dvemdar(q, n), abs(d), tolerance = 1e-7, info = paste(p))
  }
})

test_that("the upper tail's density matches the high-precision reference", {
  # central differences of tools/reference's 30-digit tails
  # (tools/reference/make_density_fixture.R), where the density comes from
  # the slope of the double-double sum (two-sided: 2 P+, and at sqrt(n) q =
  # 2.15 the derivative of 2 P+(q) - 2 (1 - 4q/3) P+(2q)): at n = 1e4 .. 1e5,
  # and at n = 500 .. 3000 from sqrt(n) q = 2.4 on, where the terms' sum in
  # double was up to 1.5e-14 off. Under valgrind two rows came out 4.8e-14
  # (n = 3e4, sqrt(n) q = 10) and 6.4e-15 off (natively within 4e-15 on
  # every build here): a question for the native builds, not for a memory
  # check.
  skip_if(Sys.getenv("VEMDAR_MEMCHECK") == "valgrind", "valgrind's arithmetic differs here")
  skip_if_not_installed("gmp")
  raw <- utils::read.csv(test_path("fixtures", "density_reference.csv"),
                         colClasses = "character")
  n <- as.numeric(raw$n)
  q <- as.numeric(raw$d)
  for (i in seq_along(n)) {
    exact <- dec_bigq(raw$density[i])
    lab <- sprintf("n = %g, sqrt(n) q = %.4g, %s", n[i], sqrt(n[i]) * q[i], raw$alternative[i])
    got <- dvemdar(q[i], n[i], alternative = raw$alternative[i])
    lg <- dvemdar(q[i], n[i], log = TRUE, alternative = raw$alternative[i])
    expect_lt(abs(as.numeric((gmp::as.bigq(got) - exact) / exact)), 4e-15, label = lab)
    lexact <- log_bigq(exact)
    expect_lt(abs(lg - lexact), 4e-15 * max(1, abs(lexact)), label = lab)
  }
})

test_that("the slope of the double-double sum is the exact one where its grids stride", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  slope <- function(q, n) .Call(vemdar:::native$vemdar_dplus_fine, as.double(q), as.double(n))
  for (p in list(c(400, 6), c(600, 4), c(800, 3))) {
    n <- p[1]
    q <- p[2] / sqrt(n)
    exact <- exact_dplus(n, q)
    got <- slope(q, n)
    expect_false(is.na(got), label = paste(p))
    expect_lt(abs(as.numeric((gmp::as.bigq(got) - exact) / exact)), 4e-15, label = paste(p))
  }
})

test_that("where the upper tail takes P+(2q), the density is that form's derivative", {
  # the plain form 2 P+ (1 - 4 P+^3) was up to 1e-14 off here
  skip_if_not_installed("gmp")
  for (p in list(c(30, 2.3), c(50, 2.32))) {
    n <- p[1]
    q <- p[2] / sqrt(n)
    want <- as.numeric(exact_lower_deriv(n, q, side = 1)$d)
    expect_equal(dvemdar(q, n), want, tolerance = 4e-15, info = paste(p))
  }
})

test_that("the two evaluators' derivatives agree", {
  sv <- vemdar:::native$vemdar_dvector
  sm <- vemdar:::native$vemdar_dmatrix
  q <- c(0.13, 0.2, 0.1, 0.031, 0.0203, 0.01)
  n <- c(10L, 50L, 100L, 1000L, 2000L, 10000L)
  v <- .Call(sv, q, n, length(q))
  for (i in seq_along(q)) {
    m <- .Call(sm, q[i], n[i])
    expect_equal(m, v[, i], tolerance = 2e-13)
  }
  expect_equal(v[2, ], exp(v[3, ]), tolerance = 1e-13)
  # outside their domain (n q < 1): NA
  expect_true(all(is.na(.Call(sm, 0.05, 10L))))
  expect_true(all(is.na(.Call(sv, 0.05, 10L, 1L))))
})

test_that("the matrix density keeps the matrix power's accuracy at large n", {
  # rounding along the diagonals of the powers, left alone, grows like n
  # (3e-13 here, 1e-12 at n = 1e5): the probability against K0, the density
  # against the expansion's, which is independent of both
  sm <- vemdar:::native$vemdar_dmatrix
  for (x in c(0.6, 1.3)) {
    q <- x / sqrt(3e4)
    expect_equal(.Call(sm, q, 30000L)[1], .Call(vemdar:::C_pKolmogorov2x, q, 30000L),
                 tolerance = 1e-13, info = paste(x))
  }
  q <- 0.83 / sqrt(1e5)
  err <- vemdar:::evaluator_log(matrix(.Call(sm, q, 100000L), 3)) - dvemdar(q, 1e5, log = TRUE)
  expect_lt(abs(err), 2e-13)
})

test_that("the expansion's density is the derivative of its distribution", {
  n <- 1e7
  for (x in c(0.6, 0.83, 1.2, 1.5)) {
    q <- x / sqrt(n)
    expect_identical(vemdar:::d_region(q, n)$code, "asymptotic")
    h <- 1e-5 * q
    lower <- x < 0.8276
    P <- function(q) exp(vemdar:::asymptotic_log_tail(q, n, lower))
    d <- (P(q + h) - P(q - h)) / (2 * h)
    expect_equal(dvemdar(q, n), abs(d), tolerance = 1e-7, info = x)
  }
})

test_that("logarithms stay finite in both far tails", {
  ld <- dvemdar(c(0.999, 0.9, 0.6), 1e4, log = TRUE)
  expect_true(all(is.finite(ld)))
  expect_true(all(ld < -1000))
  # against the closed forms: 2 (1 - q)^n near 1, 2n n! (2q - 1/n)^(n-1) near 1/(2n)
  expect_equal(dvemdar(0.9999, 1e4, log = TRUE), log(2) + log(1e4) + (1e4 - 1) * log(1e-4),
               tolerance = 1e-12)
  n <- 1e6
  q <- 0.7 / n
  ld <- dvemdar(q, n, log = TRUE)
  expect_equal(ld, log(2) + 2 * log(n) + (n - 1) * log(2 * n * q - 1) + lfactorial(n) -
                 n * log(n), tolerance = 1e-10)
  expect_true(is.finite(ld) && ld < -1e5)
  expect_true(is.finite(dvemdar(0.99, 1e6, log = TRUE, alternative = "greater")))
  expect_equal(dvemdar(0.3, 50, log = TRUE), log(dvemdar(0.3, 50)), tolerance = 1e-14)
})

test_that("recycling, NA/NaN and attributes follow dnorm()", {
  # dnorm(x, 0, s) as a black box for the conventions: s = NA / NaN / -1
  # stand for n = NA / NaN / an invalid sample size
  xs <- list(0.2, c(a = 0.2, b = 0.3), matrix(c(0.2, 0.3, NA, NaN), 2),
             c(0.2, NA, NaN, Inf, -Inf), numeric(0), c(x = NA))
  ns <- list(10, c(10, 20), c(10, NA, NaN, 20), numeric(0), NA, NaN)
  s_of <- function(n) ifelse(is.na(n) & !is.nan(n), NA, ifelse(is.nan(n), NaN, 1))
  for (x in xs) for (n in ns) {
    want <- dnorm(x, 0, s_of(n))
    got <- dvemdar(x, n)
    expect_identical(attributes(got), attributes(want))
    expect_identical(is.na(got), is.na(want))
    expect_identical(is.nan(got), is.nan(want))
  }
  expect_warning(got <- dvemdar(0.2, c(10, 2.5)), "NaNs produced")
  expect_warning(want <- dnorm(0.2, 0, c(1, -1)), "NaNs produced")
  expect_identical(is.nan(got), is.nan(want))
  expect_identical(dvemdar(c(-1, Inf, -Inf), 10), c(0, 0, 0))
  expect_identical(dvemdar(c(-1, Inf), 10, log = TRUE), c(-Inf, -Inf))
  expect_identical(dvemdar(0.2, 10L), dvemdar(0.2, 10))
  expect_error(dvemdar("a", 10), "'x' must be numeric")
  expect_error(dvemdar(0.2, 10, log = NA), "'log' must be TRUE or FALSE")
  expect_error(dvemdar(0.2, 10, alternative = "up"), "'alternative' should be one of")
})

test_that("draws of rvemdar() follow the density", {
  set.seed(16)
  n <- 50
  draws <- rvemdar(5000, n)
  br <- c(0, qvemdar(seq(0.1, 0.9, by = 0.1), n), 1)
  prob <- vapply(seq_len(length(br) - 1), function(i)
    integrate(function(x) dvemdar(x, n), br[i], br[i + 1], rel.tol = 1e-10)$value, 0)
  expect_equal(sum(prob), 1, tolerance = 1e-9)
  obs <- tabulate(findInterval(draws, br), length(br) - 1)
  expect_gt(suppressWarnings(chisq.test(obs, p = prob))$p.value, 1e-4)
})
