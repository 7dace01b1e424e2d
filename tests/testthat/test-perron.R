# The far lower tail from the dominant eigenvalue of H.

perron <- function(q, n) {
  len <- max(length(q), length(n))
  .Call(vemdar:::native_symbol("vemdar_evaluate"), rep_len(as.double(q), len),
        rep_len(as.integer(n), len), rep(2L, len))
}

test_that("the dominant eigenvalue gives exact rationals to a few ulps", {
  # small n, where the other eigenvalues' share is still far below rounding
  # (x = sqrt(n) q <= 0.28); n q = 2 is a whole number (h = 1, first column 0)
  skip_if_memcheck()
  cases <- data.frame(n = c(60, 64, 80, 100, 100), nq = c(1.5, 1.25, 2.5, 2.7, 2))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$nq[i] / n
    want <- as.numeric(exact_lower(n, q))
    got <- perron(q, n)
    expect_lt(abs(got[1] / want - 1), 1e-15, label = sprintf("n = %g, n q = %g", n, cases$nq[i]))
    expect_lt(abs(got[2] - log(want)), 1e-15 * abs(log(want)) + 1e-15)
  }
})

test_that("auto takes it in the far lower tail at large n, within 1e-15 of the reference", {
  # Under valgrind R's decimal parsing (in long double, which it emulates
  # in double) can move d by an ulp, and P by 2 |log P| ulps with it.
  skip_if(identical(Sys.getenv("VEMDAR_MEMCHECK"), "valgrind"), "d parsed otherwise under valgrind")
  ref <- reference_values()
  ref <- ref[ref$d * sqrt(ref$n) < 0.3, ]
  expect_gte(nrow(ref), 6)
  expect_true(all(c(1e5, 3e5, 1e6) %in% ref$n))
  lower <- pvemdar(ref$d, ref$n)
  expect_lt(max(abs(lower / ref$P - 1)), 1e-15)
  expect_lt(max(abs(pvemdar(ref$d, ref$n, log.p = TRUE) - log(ref$P))), 1e-15 * 400)
})

test_that("auto's far lower tail is the dominant eigenvalue's value, its upper the complement", {
  ref <- reference_values()
  ref <- ref[ref$d * sqrt(ref$n) < 0.3, ]
  lower <- pvemdar(ref$d, ref$n)
  expect_identical(lower, perron(ref$d, ref$n)[c(TRUE, FALSE)])
  # the upper tail is its complement, and rounds to 1 here
  expect_identical(pvemdar(ref$d, ref$n, lower.tail = FALSE), 1 - lower)
})

test_that("it agrees with the matrix power across h, and is not used below n = 1e4", {
  n <- 20000
  # n q near and at whole numbers, where h = k - n q reaches 0 and 1
  nq <- c(3, 3 + 1e-12, 4 - 1e-12, 10.5, 20, 20.999, 35.3)
  q <- nq / n
  got <- perron(q, n)
  # logs: the first three underflow
  mat <- pvemdar(q, n, log.p = TRUE, method = "matrix")
  expect_lt(max(abs(got[c(FALSE, TRUE)] / mat - 1)), 1e-13)
  expect_identical(pvemdar(q, n), got[c(TRUE, FALSE)])
  expect_identical(pvemdar(q, n, log.p = TRUE), got[c(FALSE, TRUE)])
  # below n = 1e4 the evaluators answer as before
  q <- 10 / 5000
  expect_identical(pvemdar(q, 5000), pvemdar(q, 5000, method = "matrix"))
})

test_that("lower-tail quantiles in the far tail at large n come back consistent", {
  for (n in c(1e6, 1e9)) {
    p <- c(1e-6, 1e-12, 1e-100)
    q <- qvemdar(p, n)
    expect_true(all(is.finite(q)))
    expect_equal(pvemdar(q, n), p, tolerance = 1e-6)
    expect_equal(qvemdar(log(p), n, log.p = TRUE), q)
  }
})
