# The .Call routines: values against independent references, the NA domain
# and the R errors that guard the work-array and matrix sizes.

fast <- function(d, n) .Call(vemdar:::C_pvemdar2x, d, n)
matrix_method <- function(d, n) .Call(vemdar:::C_pKolmogorov2x, d, n)
vec <- function(d, n, count = length(d)) .Call(vemdar:::C_pvemdar, d, n, count)

test_that("exact small cases and closed forms are reproduced by both evaluators", {
  cases <- data.frame(
    n = c(1, 1, 2, 3, 4, 5, 10, 400),
    d = c(0.75, 0.5, 0.5, 0.5, 0.3, 0.2, 0.1, 0.0025),
    p = c(0.5, 0, 0.5, 2 / 3, 573 / 2500,
          # n d = 1 exactly: every order statistic in its own cell, n!/n^n
          exp(lfactorial(c(5, 10, 400)) - c(5, 10, 400) * log(c(5, 10, 400)))))
  for (i in seq_len(nrow(cases))) {
    n <- as.integer(cases$n[i]); d <- cases$d[i]
    expect_equal(fast(d, n), cases$p[i], tolerance = 1e-12, label = sprintf("fast(%g, %d)", d, n))
    expect_equal(matrix_method(d, n), cases$p[i], tolerance = 1e-12,
                 label = sprintf("matrix(%g, %d)", d, n))
  }
})

test_that("n d < 1 follows the single-cell closed form", {
  for (n in c(1L, 2L, 7L, 50L, 1000L))
    for (nd in c(0.1, 0.5, 0.5000001, 0.7, 0.999)) {
      d <- nd / n
      expect_equal(fast(d, n), p_small_product(n, d), tolerance = 1e-11)
      expect_equal(matrix_method(d, n), p_small_product(n, d), tolerance = 1e-11)
    }
  expect_identical(fast(0.5 / 3, 3L), 0)
  expect_identical(fast(0, 9L), 0)
  # a zero probability through the matrix method's rescaling loop, for n
  # large enough that the old int exponent wrapped and gave NaN
  for (n in c(15339170L, 30000000L, .Machine$integer.max)) {
    expect_identical(matrix_method(0, n), 0)
    expect_identical(matrix_method(0.4 / n, n), 0)
  }
})

test_that("d >= 1/2 matches twice the one-sided tail, d >= 1 gives 1", {
  grid <- expand.grid(n = c(1L, 2L, 3L, 8L, 31L, 200L), d = c(0.5, 0.55, 0.7, 0.9, 0.99))
  for (i in seq_len(nrow(grid))) {
    n <- grid$n[i]; d <- grid$d[i]
    ref <- p_two_sided_upper_half(n, d)
    expect_equal(fast(d, n), ref, tolerance = 1e-10, label = sprintf("fast(%g, %d)", d, n))
    expect_equal(matrix_method(d, n), ref, tolerance = 1e-10, label = sprintf("matrix(%g, %d)", d, n))
  }
  for (n in c(1L, 5L, 100L)) {
    expect_equal(fast(1, n), 1, tolerance = 1e-12)
    expect_equal(fast(3.5, n), 1, tolerance = 1e-12)
  }
})

test_that("d < 1/2 lies between the one-sided bounds", {
  for (n in c(10L, 40L, 150L))
    for (d in c(0.05, 0.1, 0.2, 0.3, 0.45)) {
      p <- fast(d, n); q <- one_sided_tail(n, d)
      expect_gte(p, 1 - 2 * q - 1e-12)
      expect_lte(p, 1 - q + 1e-12)
    }
})

test_that("the vector routine equals scalar calls and reuses its work array", {
  d <- c(0.3, 0.01, 0.5, 0.2, 0.05, 0.9, 0.0025)
  n <- c(40L, 3L, 2L, 5L, 300L, 1L, 400L)
  expect_identical(vec(d, n), mapply(fast, d, n))
  expect_equal(vec(c(0.5, 0.5, 0.2), c(2L, 3L, 5L), 3L), c(0.5, 2 / 3, 0.0384), tolerance = 1e-13)
  expect_identical(vec(d, n, 3L), vec(d[1:3], n[1:3]))
  expect_identical(vec(d, n, 0L), double(0))
  expect_identical(vec(double(0), integer(0), 0L), double(0))
})

test_that("the two evaluators agree", {
  for (n in c(2L, 17L, 100L, 250L))
    for (d in c(0.013, 0.05, 0.1, 0.27, 0.4)) {
      expect_equal(fast(d, n), matrix_method(d, n), tolerance = 1e-10)
    }
  expect_equal(fast(0.1, 100L), 0.74730724299361, tolerance = 1e-12)
})

test_that("pairs outside the domain give NA, n = 0 gives 1 in the fast routines", {
  bad <- list(c(NA, 5), c(NaN, 5), c(Inf, 5), c(-Inf, 5), c(-0.1, 5), c(0.5, -1), c(-0.5, 3))
  for (b in bad) {
    n <- as.integer(b[2])
    expect_identical(fast(b[1], n), NA_real_)
    expect_identical(matrix_method(b[1], n), NA_real_)
    expect_identical(vec(b[1], n), NA_real_)
  }
  expect_identical(fast(0.5, NA_integer_), NA_real_)
  expect_identical(matrix_method(0.5, NA_integer_), NA_real_)
  expect_identical(vec(c(0.5, 0.5), c(NA, 2L)), c(NA, 0.5))
  expect_identical(fast(0.5, 0L), 1)
  # n d is then 0 (or -0) for any finite d
  expect_identical(vec(c(0, 7, -2), c(0L, 0L, 0L)), c(1, 1, 1))
  expect_identical(matrix_method(0.5, 0L), NA_real_)
})

test_that("bad sizes, counts and types are R errors", {
  expect_error(vec(c(0.1, 0.2), 3:4, 3L), "count")
  expect_error(vec(c(0.1, 0.2), 3L, 2L), "count")
  expect_error(vec(0.1, 3L, -1L), "negative")
  expect_error(fast(1e9, 1L), "too large")
  expect_error(vec(c(0.1, 1e9), c(1L, 1L)), "too large")
  expect_error(matrix_method(23170, 1L), "matrix")
  expect_error(vec(1L, 2L), "REAL")
  expect_error(vec(0.5, 2), "INTEGER")
  expect_error(vec("0.5", 2L), "REAL")
})

test_that("the three routines are registered with their argument counts", {
  r <- getDLLRegisteredRoutines("vemdar")
  expect_setequal(names(r$.Call), c("pvemdar", "pvemdar2x", "pKolmogorov2x"))
  expect_identical(vapply(r$.Call[c("pvemdar", "pvemdar2x", "pKolmogorov2x")],
                          function(x) x$numParameters, 0L, USE.NAMES = FALSE), c(3L, 2L, 2L))
  expect_length(r$.C, 0); expect_length(r$.Fortran, 0); expect_length(r$.External, 0)
})
