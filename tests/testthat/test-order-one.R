# P(D_n < q) = (n!/n^n) (2nq - 1)^n on (1/(2n), 1/n], where the evaluators'
# matrix has order one: near nq = 1/2 the rounding of n q alone would cost
# many digits, so every path must form 2nq - 1 exactly. References are exact
# rationals of the double q.

exact_order_one <- function(q, n, power = n) {
  gmp::factorialZ(n) / gmp::as.bigq(n)^n * (2 * n * gmp::as.bigq(q) - 1)^power
}

order_one_cases <- function() {
  n <- c(1, 2, 3, 5, 5, 7, 10, 30, 100, 300)
  # from just above 1/(2n) (2nq - 1 from 2e-12) towards 1/n; values above
  # the subnormal range, where a double has fewer digits
  off <- c(1e-9, 1e-12, 1e-6, 1e-9, 3e-4, 1e-7, 1e-10, 2e-9, 1e-4, 1e-3)
  data.frame(n = n, q = 0.5 / n + off)
}

test_that("pvemdar() gives the exact rationals to the last digits in both tails", {
  skip_if_not_installed("gmp")
  cases <- rbind(order_one_cases(), data.frame(n = c(4, 9, 50), q = c(0.2, 0.1, 0.0199)))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$q[i]
    P <- exact_order_one(q, n)
    lab <- sprintf("n = %g, q = %.17g", n, q)
    expect_lt(abs(pvemdar(q, n) / as.numeric(P) - 1), 4e-16, label = lab)
    expect_lt(abs(pvemdar(q, n, log.p = TRUE) / log(as.numeric(P)) - 1), 4e-16, label = lab)
    expect_lt(abs(pvemdar(q, n, lower.tail = FALSE) - as.numeric(1 - P)), 2.3e-16, label = lab)
  }
})

test_that("both evaluators give the same exact values where their matrix has order one", {
  skip_if_not_installed("gmp")
  ev <- vemdar:::native$vemdar_evaluate
  cases <- order_one_cases()
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$q[i]
    P <- as.numeric(exact_order_one(q, n))
    lab <- sprintf("n = %g, q = %.17g", n, q)
    expect_lt(abs(.Call("pvemdar", q, as.integer(n), 1L) / P - 1), 4e-16, label = lab)
    expect_lt(abs(.Call("pKolmogorov2x", q, as.integer(n)) / P - 1), 4e-16, label = lab)
    for (code in 0:1) {
      got <- .Call(ev, q, as.integer(n), code)
      expect_lt(abs(got[1] / P - 1), 4e-16, label = paste(lab, "code", code))
      expect_lt(abs(got[2] / log(P) - 1), 4e-16, label = paste(lab, "code", code))
    }
  }
})

test_that("the density there is the exact derivative 2 n^2 (n!/n^n) (2nq - 1)^(n-1)", {
  skip_if_not_installed("gmp")
  cases <- order_one_cases()
  cases <- cases[cases$n > 1, ]
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$q[i]
    want <- as.numeric(2 * n^2 * exact_order_one(q, n, n - 1))
    lab <- sprintf("n = %g, q = %.17g", n, q)
    expect_lt(abs(dvemdar(q, n) / want - 1), 6e-16, label = lab)
    expect_lt(abs(dvemdar(q, n, log = TRUE) / log(want) - 1), 4e-16, label = lab)
  }
  # n = 1: the density is 2 on (1/2, 1]
  expect_identical(dvemdar(c(0.5 + 1e-12, 0.75, 1 - 1e-9), 1), c(2, 2, 2))
})

test_that("far in n the value underflows while its log stays exact", {
  skip_if_not_installed("gmp")
  n <- c(800, 5000, 1e6)
  q <- (0.5 + c(1e-3, 0.3, 0.25)) / n
  for (i in seq_along(n)) {
    # log(n!/n^n) by Stirling's series (its next term is below 1e-20 here),
    # and the log of the exact 2nq - 1
    lP <- -n[i] + 0.5 * log(2 * pi * n[i]) + 1 / (12 * n[i]) - 1 / (360 * n[i]^3) +
      n[i] * log(as.numeric(2 * n[i] * gmp::as.bigq(q[i]) - 1))
    expect_identical(pvemdar(q[i], n[i]), 0)
    expect_lt(abs(pvemdar(q[i], n[i], log.p = TRUE) / lP - 1), 1e-15)
  }
})
