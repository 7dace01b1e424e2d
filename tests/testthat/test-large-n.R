# Sample sizes near the top of the int range, where loop counters and the
# rescaling exponents are at their limits.

test_that("a zero probability stays zero through the matrix method at large n", {
  # n d <= 1/2 gives exactly 0; the rescaling loop once lowered an int
  # exponent on every step and wrapped for n above about 1.5e7, giving NaN.
  for (n in c(15339170L, 30000000L, .Machine$integer.max)) {
    expect_identical(.Call(vemdar:::C_pKolmogorov2x, 0, n), 0)
    expect_identical(.Call(vemdar:::C_pKolmogorov2x, 0.4 / n, n), 0)
  }
})

# For large n the centre element of H^n is its dominant eigen term: H is
# nonnegative and persymmetric (J H J = H^T), so with Perron root lambda and
# right vector x the left vector is J x, and
#   (H^n)[c, c] ~ lambda^n x_c^2 / (x' J x),
# the other terms smaller by (lambda_2 / lambda)^n. The matrix is built here
# from its definition and decomposed by LAPACK, independently of the package.
perron_reference <- function(n, d) {
  nd <- d * n
  k <- trunc(nd) + 1
  m <- 2 * k - 1
  h <- k - nd
  g <- outer(seq_len(m), seq_len(m), function(i, j) i - j + 1)
  H <- ifelse(g >= 0, 1 / factorial(pmax(g, 0)), 0)
  H[, 1] <- (1 - h^(1:m)) / factorial(1:m)
  H[m, ] <- (1 - h^(m:1)) / factorial(m:1)
  H[m, 1] <- (1 - 2 * h^m + max(0, 2 * h - 1)^m) / factorial(m)
  e <- eigen(H)
  top <- which.max(Re(e$values))
  lambda <- Re(e$values[top])
  x <- Re(e$vectors[, top])
  exp(lfactorial(n) - n * log(n) + n * log(lambda) +
        log(x[k]^2 / sum(x * rev(x))))
}

# A value below the double range must come back as 0 (or a tiny value),
# never Inf or NaN; one in range to the accuracy of the eigen reference.
expect_reference <- function(p, n, d, tol = 1e-6) {
  ref <- perron_reference(n, d)
  info <- sprintf("n = %.0f, n d = %g", n, n * d)
  expect_true(is.finite(p) && p >= 0 && p <= 1, info = info)
  if (ref > 1e-280) {
    expect_equal(p, ref, tolerance = tol, info = info)
  } else {
    expect_lt(p, 1e-270, label = info)
  }
}

test_that("the matrix method stays finite where powers outgrow their centre", {
  # Cases that once gave Inf or NaN: elements away from the centre, or the
  # centre after a squaring, passed the double range between rescalings.
  cases <- data.frame(
    n = c(1e6, 1e6, 1e6, 1e7, 5e6, 5e6, 5e6, 5e6, 5e6, 5e7, 5e7),
    nd = c(11.2, 12.3, 13, 30, 2.3, 3.9, 11.2, 14.75, 29.5, 50, 77)
  )
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    d <- cases$nd[i] / n
    expect_reference(.Call(vemdar:::C_pKolmogorov2x, d, as.integer(n)), n, d)
  }
})

test_that("a sparse sweep of n d at large n matches the eigen reference", {
  # The same code paths as above, many times over: not worth memcheck's time.
  skip_if_memcheck()
  for (n in c(1e6, 5e6, 5e7)) for (nd in c(1, 2.15, 5.5, 9.35, 17.8, 33.3, 61.05, 98.6, 120)) {
    d <- nd / n
    expect_reference(.Call(vemdar:::C_pKolmogorov2x, d, as.integer(n)), n, d)
  }
})

test_that("the vector recurrence stays finite at large n too", {
  # Small orders keep these fast; the recurrence's cost is n m^2 / 2.
  cases <- data.frame(n = c(1e6, 5e6, 5e6, 2e7), nd = c(12.3, 2.3, 3.9, 1.5))
  # Under memcheck the first case alone: the rest repeat its paths.
  if (nzchar(Sys.getenv("VEMDAR_MEMCHECK"))) cases <- cases[1, ]
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    d <- cases$nd[i] / n
    expect_reference(.Call(vemdar:::C_pvemdar2x, d, as.integer(n)), n, d)
  }
})

test_that("many pairs whose lower tail underflows by the bound all give 0", {
  # the bound's scratch (about 200 kB a pair at this order) is reused, not
  # kept until the call returns
  q <- 0.03 / sqrt(1e8)
  expect_identical(pvemdar(rep(q, 500), 1e8, method = "vector"), rep(0, 500))
  expect_identical(pvemdar(rep(q, 3), 1e8, lower.tail = FALSE), rep(1, 3))
})

test_that("a vector that has fallen to zero ends the recurrence at once", {
  # d = 1e-300 gives m = 1 and H = [0]: the answer is 0 after the first step.
  expect_identical(.Call(vemdar:::C_pvemdar, 1e-300, .Machine$integer.max, 1L), 0)
  expect_identical(.Call(vemdar:::C_pvemdar2x, 1e-300, .Machine$integer.max), 0)
})
