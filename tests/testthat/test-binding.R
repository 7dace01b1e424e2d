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
  for (code in c(-1L, 4L, 7L, NA_integer_))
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
  # The session is still fine afterwards.
  expect_equal(.Call(vemdar:::C_pvemdar2x, 0.5, 2L), 0.5)
})

test_that("a count that is not one number from 0 up is an error naming the count", {
  counts <- list(NA_integer_, NULL, integer(0), -1L, -1, NA_real_, c(1L, 1L), "a")
  for (cnt in counts)
    expect_error(.Call(vemdar:::C_pvemdar, 0.1, 10L, cnt), "count", label = deparse(cnt))
  # a double count that is a whole number is that count
  expect_identical(.Call(vemdar:::C_pvemdar, c(0.1, 0.2), c(10L, 10L), 2),
                   .Call(vemdar:::C_pvemdar, c(0.1, 0.2), c(10L, 10L), 2L))
})

test_that("all three routines take d and n as double or integer alike", {
  # pvemdar2x and pKolmogorov2x coerce their scalars; pvemdar its vectors.
  # P(D_2 < 1/2) = 1/2 and P(D_3 < 1/2) = 2/3 (exact), n given as doubles.
  expect_equal(.Call(vemdar:::C_pvemdar, c(0.5, 0.5), c(2, 3), 2L), c(0.5, 2 / 3),
               tolerance = 1e-15)
  one <- .Call(vemdar:::C_pvemdar2x, 0.1, 10L)
  expect_identical(.Call(vemdar:::C_pvemdar, 0.1, 10, 1L), one)
  expect_identical(.Call(vemdar:::C_pvemdar2x, 0.1, 10), one)
  expect_identical(.Call(vemdar:::C_pvemdar, 1L, 2L, 1L), .Call(vemdar:::C_pvemdar2x, 1, 2L))
  # a double n that is not a whole number is truncated as as.integer() does,
  # in all three
  expect_identical(.Call(vemdar:::C_pvemdar, 0.1, 10.7, 1L), one)
  expect_identical(.Call(vemdar:::C_pvemdar2x, 0.1, 10.7), one)
  expect_identical(.Call(vemdar:::C_pKolmogorov2x, 0.1, 10.7),
                   .Call(vemdar:::C_pKolmogorov2x, 0.1, 10L))
  # storage that is not numeric is an error naming d and n, not a coercion
  for (bad in list(list(10L), "10", as.raw(10), new.env())) {
    expect_error(.Call(vemdar:::C_pvemdar, 0.1, bad, 1L), "d and n must be numeric",
                 label = class(bad))
    expect_error(.Call(vemdar:::C_pvemdar, bad, 10L, 1L), "d and n must be numeric",
                 label = class(bad))
  }
})

test_that("a pair whose n*d overflows the doubles is the oversized pair's error", {
  # d = 1e300 is finite and n valid, so the pair is in the domain; its
  # order is far beyond any buffer (pvemdar() itself gives 1 there, from
  # d >= 1, without calling the evaluators).
  n <- .Machine$integer.max
  cases <- list(
    list(call = quote(.Call(vemdar:::C_pvemdar, 1e300, n, 1L)), msg = "too large"),
    list(call = quote(.Call(vemdar:::C_pvemdar2x, 1e300, n)), msg = "too large"),
    list(call = quote(.Call(vemdar:::C_pvemdar2x, .Machine$double.xmax, 2L)), msg = "too large"),
    list(call = quote(.Call(vemdar:::C_pKolmogorov2x, 1e300, n)), msg = "order over 46340"))
  for (cs in cases)
    expect_error(eval(cs$call), cs$msg, label = deparse(cs$call))
  expect_identical(pvemdar(1e300, n), 1)
})
