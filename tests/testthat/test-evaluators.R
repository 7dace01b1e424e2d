# Both evaluators against values computed without them.

vec <- function(d, n) .Call(vemdar:::C_pvemdar2x, d, as.integer(n))
mat <- function(d, n) .Call(vemdar:::C_pKolmogorov2x, d, as.integer(n))

test_that("both evaluators give the known exact values", {
  skip_if_not_installed("gmp")
  fz <- function(n) as.double(gmp::factorialZ(n) / gmp::as.bigz(n)^n)
  cases <- data.frame(
    n = c(1, 2, 3, 4, 5, 10, 100, 5, 10, 50),
    d = c(0.75, 0.5, 0.5, 0.3, 0.2, 0.1, 0.1, 0.1, 0.05, 0.01),
    p = c(0.5, 0.5, 2 / 3, 573 / 2500, fz(5), fz(10), 0.74730724299361, 0, 0, 0)
  )
  for (i in seq_len(nrow(cases))) {
    with(cases[i, ], {
      expect_equal(vec(d, n), p, tolerance = 1e-13, info = paste(n, d))
      expect_equal(mat(d, n), p, tolerance = 1e-13, info = paste(n, d))
    })
  }
})

test_that("both evaluators match Steck's determinant in exact arithmetic", {
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  # Rational d, so that the reference is exact; the double passed to the
  # evaluators is the nearest double. Products n*d hit integers, half
  # integers and values in between.
  cases <- data.frame(
    n = c(2, 3, 6, 7, 9, 12, 12, 15, 20, 25),
    num = c(2, 5, 1, 3, 4, 1, 5, 2, 3, 9),
    den = c(3, 7, 3, 10, 9, 4, 8, 5, 20, 50)
  )
  for (i in seq_len(nrow(cases))) {
    with(cases[i, ], {
      d <- num / den
      ref <- as.double(exact_lower(n, gmp::as.bigq(num, den)))
      expect_equal(vec(d, n), ref, tolerance = 1e-12, info = paste(n, num, den))
      expect_equal(mat(d, n), ref, tolerance = 1e-12, info = paste(n, num, den))
    })
  }
})

test_that("closed forms hold at both ends of the support", {
  # n!(2d - 1/n)^n on 1/(2n) < d <= 1/n, and 1 - P = 2(1 - d)^n on
  # max(1 - 1/n, 1/2) <= d < 1 (for n = 1, D_1 >= 1/2 always).
  for (n in c(1, 3, 8, 20, 60)) {
    d <- c(0.51, 0.7, 0.9, 1) / n
    lo <- exp(lfactorial(n) + n * log(2 * d - 1 / n))
    expect_equal(vapply(d, vec, 0, n = n), lo, tolerance = 1e-12, info = n)
    expect_equal(vapply(d, mat, 0, n = n), lo, tolerance = 1e-12, info = n)
    d <- pmax(1 - c(1, 0.6, 0.2) / n, 0.5)
    # Compared on the scale of P itself: 1 - P has only absolute accuracy.
    lo <- 1 - 2 * (1 - d)^n
    expect_equal(vapply(d, vec, 0, n = n), lo, tolerance = 1e-13, info = n)
    expect_equal(vapply(d, mat, 0, n = n), lo, tolerance = 1e-13, info = n)
  }
})

test_that("the upper tail is twice the one-sided one for d >= 1/2", {
  skip_if_not_installed("gmp")
  # For d >= 1/2 the two one-sided crossings cannot both happen.
  for (n in c(4, 11, 30)) for (d in c(0.5, 0.55, 0.625, 0.8)) {
    ref <- as.double(1 - 2 * exact_plus(n, gmp::as.bigq(d)))
    expect_equal(vec(d, n), ref, tolerance = 1e-13, info = paste(n, d))
    expect_equal(mat(d, n), ref, tolerance = 1e-13, info = paste(n, d))
  }
})

test_that("the evaluators agree across sizes, including rescaled ones", {
  grid <- expand.grid(n = c(7, 64, 100, 333, 1000, 2500), x = c(0.4, 0.8, 1.2, 1.8))
  grid$d <- grid$x / sqrt(grid$n)
  for (i in seq_len(nrow(grid))) {
    with(grid[i, ], expect_equal(vec(d, n), mat(d, n), tolerance = 1e-10,
                                 info = paste(n, d)))
  }
})

test_that("values that pass below 1e-140 are rescaled back or underflow to 0", {
  skip_if_not_installed("gmp")
  # n*d = 1 gives n!/n^n: about 9.6e-173 for n = 400, brought back from the
  # scaled range; about 1e-431 for n = 1000, beyond doubles.
  ref <- as.double(gmp::factorialZ(400) / gmp::as.bigz(400)^400)
  expect_equal(vec(0.0025, 400), ref, tolerance = 1e-12)
  expect_equal(mat(0.0025, 400), ref, tolerance = 1e-12)
  expect_identical(vec(0.001, 1000), 0)
  expect_identical(mat(0.001, 1000), 0)
})
