# The far lower tail from the dominant eigenvalue of H.

perron <- function(q, n) {
  len <- max(length(q), length(n))
  .Call(vemdar:::native$vemdar_evaluate, rep_len(as.double(q), len),
        rep_len(as.integer(n), len), rep(2L, len))
}

test_that("the dominant eigenvalue gives exact rationals to a few ulps", {
  # small n, where the other eigenvalues' share is still far below rounding
  # (x = sqrt(n) q <= 0.28); n q = 2 is a whole number (h = 1, first column 0)
  skip_if_not_installed("gmp")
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

test_that("the far lower tail at small n is exact to a few ulps by default", {
  # the evaluators erred by up to 5.7e-15 relative here
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  for (n in c(60, 100)) for (x in c(0.1, 0.1468, 0.2154)) {
    q <- x / sqrt(n)
    if (n * q <= 1) next
    e <- exact_lower(n, q)
    err <- as.numeric(abs(gmp::as.bigq(pvemdar(q, n)) - e) / e)
    expect_lt(err, 4e-16, label = sprintf("error at n = %g, x = %g", n, x))
  }
})

test_that("where the eigenvalue's form declines, the matrix power answers within the budget", {
  # below n = 50 the form is not taken: the matrix power gives the value
  q <- c(0.3, 0.05)
  n <- c(30L, 49L)
  want <- vapply(1:2, function(i) .Call("pKolmogorov2x", q[i], n[i]), 0)
  expect_identical(perron(q, n)[c(1, 3)], want)
  old <- options(vemdar.max_memory = 1000)
  on.exit(options(old))
  expect_error(perron(q, n), "vemdar.max_memory")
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

test_that("the eigenvector's closed form matches the reference recurrence at orders 693 .. 1265", {
  # P from tools/reference (ksref: the vector recurrence n times in
  # double-double) at n = 3e6 and 1e7, where the residual and the weight
  # come from the closed form past the eigenvector's first rows. Under
  # valgrind one value came out 6e-15 off (natively within an ulp on every
  # build here): a question for the native builds, not for a memory check.
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  raw <- utils::read.csv(test_path("fixtures", "lower_reference.csv"), colClasses = "character")
  n <- as.numeric(raw$n)
  d <- as.numeric(raw$d)
  expect_true(all(2 * floor(n * d) + 1 > 600))
  got <- pvemdar(d, n)
  lg <- pvemdar(d, n, log.p = TRUE)
  for (i in seq_along(n)) {
    exact <- dec_bigq(raw$P[i])
    lab <- sprintf("n = %g, sqrt(n) d = %.3g", n[i], sqrt(n[i]) * d[i])
    expect_lt(abs(as.numeric((gmp::as.bigq(got[i]) - exact) / exact)), 1e-15, label = lab)
    expect_lt(abs(lg[i] - log_bigq(exact)), 4 * .Machine$double.eps * abs(log_bigq(exact)),
              label = lab)
  }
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
  # below n = 1e4 the distribution takes it too where its bound holds,
  # within rounding of the matrix power
  q <- 10 / 5000
  expect_identical(pvemdar(q, 5000), perron(q, 5000)[1])
  expect_equal(pvemdar(q, 5000), pvemdar(q, 5000, method = "matrix"), tolerance = 1e-14)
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

# The density from the same form, through its own entry (3 rows: P, density,
# log density); with recurrence = TRUE the slope from the recurrence at every
# order.
dperron <- function(q, n, recurrence = FALSE) {
  len <- max(length(q), length(n))
  .Call(vemdar:::native$vemdar_dperron, rep_len(as.double(q), len),
        rep_len(as.integer(n), len), recurrence)
}

test_that("its density matches exact rational derivatives to a few ulps", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  # h = k - n q: above 1/2 (the corner's (2h - 1)^m live), 1 (a whole n q:
  # the right derivative), just above 0
  cases <- data.frame(n = c(60, 64, 80, 100, 64), nq = c(1.5, 1.25, 2.5, 2, 2 - 1 / 64))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$nq[i] / n
    want <- exact_lower_deriv(n, q, side = 1)
    got <- dperron(q, n)
    lab <- sprintf("n = %g, n q = %g", n, cases$nq[i])
    expect_lt(abs(got[2] / as.numeric(want$d) - 1), 1e-15, label = lab)
    expect_lt(abs(got[3] - log(as.numeric(want$d))), 1e-15, label = lab)
    expect_identical(got[1], perron(q, n)[1])
  }
})

test_that("dvemdar() takes it at large n, agreeing with the matrix power's density", {
  dm <- vemdar:::native$vemdar_dmatrix
  n <- 20000
  # x = sqrt(n) q from 0.05 to 0.3, and n q at and near whole numbers
  nq <- c(c(0.05, 0.1, 0.2, 0.3) * sqrt(n), 3, 3 + 1e-12, 4 - 1e-12, 10, 20, 20.999, 35.3)
  q <- nq / n
  expect_identical(vemdar:::d_region(q, rep(n, length(q)))$code, rep("perron", length(q)))
  got <- dvemdar(q, n, log = TRUE)
  mat <- vapply(q, function(x) .Call(dm, x, as.integer(n)), numeric(3))
  # the matrix power's own error is about n eps, and its log's where the
  # density underflows a few ulps of the log
  err <- abs(got - vemdar:::evaluator_log(mat))
  expect_true(all(err < 2e-13 + 4e-16 * abs(got)))
  # where nothing underflows, the slope d log P / dq apart from both
  # evaluators' shared error in P
  ok <- mat[1, ] > 1e-300
  pr <- dperron(q, n)
  expect_lt(max(abs((pr[2, ok] / pr[1, ok]) / (mat[2, ok] / mat[1, ok]) - 1)), 1e-14)
  expect_identical(got, vemdar:::evaluator_log(pr))
  expect_identical(dvemdar(q, n), exp(got))
  # below n = 1e4 where the distribution function takes it, and its value
  q <- 10 / 5000
  expect_identical(vemdar:::d_region(q, 5000)$code, "perron")
  expect_identical(dvemdar(q, 5000, log = TRUE), vemdar:::evaluator_log(dperron(q, 5000)))
  expect_identical(pvemdar(q, 5000), perron(q, 5000)[1])
})

test_that("at n = 1e6 .. 1e9 it matches a difference of pvemdar()", {
  # Richardson-extrapolated centred differences of log P inside a cell of n q,
  # with power-of-two steps so that q +- h are exact; their rounding grows
  # like sqrt(n), about 1e-13 of the slope at n = 1e7. (The slopes taken at
  # lambda rounded to double would be off by up to 2e-5 at n = 1e9.)
  slope <- function(q, n) {
    D <- function(h) (pvemdar(q + h, n, log.p = TRUE) - pvemdar(q - h, n, log.p = TRUE)) / (2 * h)
    d <- vapply(2^floor(log2(0.4 / n)) / c(1, 2, 4), D, 0)
    r1 <- (4 * d[2:3] - d[1:2]) / 3
    (16 * r1[2] - r1[1]) / 15
  }
  for (n in c(1e6, 1e7, 1e9)) for (x in c(0.06, 0.1, 0.2, 0.28)) {
    q <- (floor(x * sqrt(n)) + 0.5) / n
    want <- log(slope(q, n)) + pvemdar(q, n, log.p = TRUE)
    expect_lt(abs(dvemdar(q, n, log = TRUE) - want), 1e-12 * max(1, sqrt(n / 1e7)),
              label = sprintf("n = %g, x = %g", n, x))
  }
})

test_that("from order 512 its density matches the recurrence's slope to an ulp or so", {
  skip_if_memcheck()
  # inside cells of n q at x = sqrt(n) q = 0.12 .. 0.28 and at their ends: n q
  # whole (the right derivative), just past it and just below the next; the
  # orders 2 k + 1 from 759 on
  for (n in c(1e7, 1e8, 2^31 - 1)) for (x in c(0.12, 0.2, 0.28)) {
    k <- floor(x * sqrt(n))
    q <- (k + c(0, 1e-9, 0.5, 1 - 1e-9)) / n
    got <- dperron(q, n)
    want <- dperron(q, n, recurrence = TRUE)
    lab <- sprintf("n = %g, x = %g", n, x)
    expect_identical(got[1, ], want[1, ], label = lab)
    expect_lt(max(abs(got[2, ] / want[2, ] - 1)), 1e-15, label = lab)
    expect_lt(max(abs(got[3, ] - want[3, ])), 1e-15 * max(abs(want[3, ])), label = lab)
  }
})
