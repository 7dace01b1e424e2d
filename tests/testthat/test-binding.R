# The .Call boundary: vector and scalar routines, registration, and inputs
# outside the evaluators' domain.

test_that("a vector call gives the scalar calls' values, reusing one work array", {
  # The largest m comes first, so every later pair runs in an array sized
  # and filled for a larger one.
  d <- c(0.3, 0.01, 0.5, 0.2, 0.05, 0.75, 0.15)
  n <- c(200L, 150L, 3L, 5L, 1000L, 1L, 80L)
  one <- vapply(seq_along(d), function(i) .Call(vemdar:::C_pvemdar2x, d[i], n[i]), 0)
  expect_identical(.Call(vemdar:::C_pvemdar, d, n, length(d)), one)
  expect_identical(.Call(vemdar:::C_pvemdar, rev(d), rev(n), length(d)), rev(one))
  expect_equal(.Call("pvemdar", c(0.5, 0.5, 0.2), c(2L, 3L, 5L), 3L, PACKAGE = "vemdar"),
               c(0.5, 2 / 3, 0.0384), tolerance = 1e-14)
  # A count below the lengths evaluates only the first pairs.
  expect_identical(.Call(vemdar:::C_pvemdar, d, n, 2L), one[1:2])
  expect_identical(.Call(vemdar:::C_pvemdar, double(), integer(), 0L), double())
})

test_that("the three .Call routines are registered with their arities", {
  # Other packages call them by these names and argument counts, and the
  # numerical entry points by their symbols (dynamic lookup stays on).
  calls <- getDLLRegisteredRoutines("vemdar")$.Call
  expect_identical(vapply(calls[c("pvemdar", "pvemdar2x", "pKolmogorov2x")], `[[`, 0L,
                          "numParameters"),
                   c(pvemdar = 3L, pvemdar2x = 2L, pKolmogorov2x = 2L))
  for (sym in c("K0", "m_multiply", "m_power"))
    expect_true(is.loaded(sym, PACKAGE = "vemdar"), label = sym)
})

test_that("pairs outside the domain give NA, and n = 0 gives 1", {
  d <- c(NA, NaN, Inf, -Inf, -0.1, 0.5, 0.5, 0.5, 0.3, Inf)
  n <- c(5L, 5L, 5L, 5L, 5L, NA, -3L, 0L, 0L, 0L)
  want <- c(rep(NA_real_, 7), 1, 1, NA)
  expect_identical(.Call(vemdar:::C_pvemdar, d, n, length(d)), want)
  expect_identical(vapply(seq_along(d), function(i)
    .Call(vemdar:::C_pvemdar2x, d[i], n[i]), 0), want)
  # The matrix power needs n >= 1: n = 0 would never end its recursion.
  expect_identical(vapply(seq_along(d), function(i)
    .Call(vemdar:::C_pKolmogorov2x, d[i], n[i]), 0), c(rep(NA_real_, 9), NA))
  expect_identical(.Call(vemdar:::C_pKolmogorov2x, 0.5, 0L), NA_real_)
})

test_that("the evaluators' test hook refuses method codes it does not know", {
  ev <- vemdar:::native$vemdar_evaluate
  for (code in c(-1L, 3L, 7L, NA_integer_))
    expect_error(.Call(ev, c(0.3, 0.3), c(10L, 10L), c(0L, code)), "method code")
  expect_identical(.Call(ev, 0.3, 10L, 0L)[1], .Call("pvemdar", 0.3, 10L, 1L))
})

test_that("sizes and counts that would overrun buffers are R errors", {
  expect_error(.Call(vemdar:::C_pvemdar, 0.5, 2L, 2L), "count \\(2\\) exceeds")
  expect_error(.Call(vemdar:::C_pvemdar, c(0.5, 0.5), 2L, 2L), "of n \\(1\\)")
  big <- c(1e9, 0.36)
  n <- c(2000000000L, 2000000000L)
  for (i in 1:2) {
    expect_error(.Call(vemdar:::C_pvemdar, big[i], n[i], 1L), "too large")
    expect_error(.Call(vemdar:::C_pvemdar2x, big[i], n[i]), "too large")
  }
  # m = 46341 is the first order whose m*m leaves 32 bits.
  expect_error(.Call(vemdar:::C_pKolmogorov2x, 23170, 1L), "matrix of order over 46340")
  expect_error(.Call(vemdar:::C_pvemdar, 0.5, 2L, -1L), "negative")
  # Host errors for wrong storage types stay as they were.
  expect_error(.Call(vemdar:::C_pvemdar, 1L, 2L, 1L), "REAL\\(\\) can only be applied")
  expect_error(.Call(vemdar:::C_pvemdar, 0.5, 2, 1L), "INTEGER\\(\\) can only be applied")
  # The session is still fine afterwards.
  expect_equal(.Call(vemdar:::C_pvemdar2x, 0.5, 2L), 0.5)
})
