# Accuracy of pvemdar() against the high-precision reference at large n.

test_that("the expansion is within its bound of the reference at n = 1e6", {
  # where the matrix power agrees with the same values to 2e-15
  ref <- reference_values()
  ref <- ref[ref$n == 1e6 & ref$d * 1e3 >= 0.3, ]
  expect_gt(nrow(ref), 0)
  bound <- asNamespace("vemdar")$asymptotic_error(ref$d, ref$n)
  for (lower in c(TRUE, FALSE)) {
    want <- if (lower) ref$P else ref$Q
    asym <- pvemdar(ref$d, ref$n, lower.tail = lower, method = "asymptotic")
    # the bound is on the smaller tail; the larger one, near 1, also rounds
    tol <- bound + .Machine$double.eps * want
    expect_true(all(abs(asym - want) <= tol))
    expect_lt(max(abs(pvemdar(ref$d, ref$n, lower.tail = lower, log.p = TRUE,
                              method = "asymptotic") - log(want)) / (tol / want)), 1.01)
  }
})

test_that("auto takes the expansion where its bound is at most half the evaluator's", {
  ns <- asNamespace("vemdar")
  n <- 1e7
  q <- c(0.5, 0.8276, 1, 1.5) / sqrt(n)
  m <- 2 * floor(n * q) + 1
  expect_true(all(2 * ns$asymptotic_error(q, n) <= ns$evaluator_error(n + 0 * q, ns$use_matrix(n, m))))
  for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE))
    expect_identical(pvemdar(q, n, lower.tail = lower, log.p = lg),
                     pvemdar(q, n, lower.tail = lower, log.p = lg, method = "asymptotic"))
  # and not where the evaluator is the more accurate
  n <- 3000
  q <- 1 / sqrt(n)
  expect_gt(2 * ns$asymptotic_error(q, n), ns$evaluator_error(n, TRUE))
  expect_false(identical(pvemdar(q, n), pvemdar(q, n, method = "asymptotic")))
})

test_that("method = \"asymptotic\" is NaN with a warning where its bound is unverified", {
  cases <- data.frame(
    q = c(0.25 / 1e3, 0.2, 0.6 / 1e3, 0.25 / sqrt(1e4)),
    n = c(1e6, 10, 1e6, 1e4),
    nan = c(TRUE, TRUE, FALSE, TRUE))
  for (lower in c(TRUE, FALSE)) {
    expect_warning(r <- pvemdar(cases$q, cases$n, lower.tail = lower, method = "asymptotic"),
                   "no verified error bound")
    expect_identical(is.nan(r), cases$nan)
    for (i in seq_len(nrow(cases))) {
      if (cases$nan[i])
        expect_warning(expect_identical(
          pvemdar(cases$q[i], cases$n[i], lower.tail = lower, method = "asymptotic"), NaN),
          "no verified error bound")
      else
        expect_silent(pvemdar(cases$q[i], cases$n[i], lower.tail = lower, method = "asymptotic"))
    }
  }
  # the closed forms and the far tails need no evaluator and stay exact
  expect_identical(pvemdar(c(0.4 / 1e6, 1.5), 1e6, method = "asymptotic"), c(0, 1))
  expect_equal(pvemdar(0.3, 100, lower.tail = FALSE, method = "asymptotic"),
               pvemdar(0.3, 100, lower.tail = FALSE, method = "vector"), tolerance = 1e-14)
})

# Both tails from method = "auto" against the reference: the upper tail
# within 1e-11 relative everywhere, the lower within 1e-12 relative where
# it is at least 1e-3 (below, it comes from the same evaluators with their
# absolute error).
check_reference_rows <- function(ref) {
  up <- pvemdar(ref$d, ref$n, lower.tail = FALSE)
  low <- pvemdar(ref$d, ref$n)
  expect_lt(max(abs(up / ref$Q - 1)), 1e-11)
  big <- ref$P >= 1e-3
  expect_lt(max(abs(low[big] / ref$P[big] - 1)), 1e-12)
  expect_lt(max(abs(low - ref$P)), 1e-13)
}

test_that("both tails keep their digits against the reference up to n = 3000", {
  ref <- reference_values()
  check_reference_rows(ref[ref$n <= 3000, ])
})

test_that("both tails keep their digits against the reference from n = 1e4 to 2e5", {
  # every row up to 3e4; at 1e5 and 2e5 the rows whose matrix powers take a
  # fraction of a second (the others, near x = 1.5, take about a second
  # each) and the far ones from the sum; not under valgrind
  skip_if_memcheck()
  ref <- reference_values()
  x <- ref$d * sqrt(ref$n)
  check_reference_rows(ref[ref$n >= 1e4 & ref$n <= 3e4, ])
  check_reference_rows(ref[ref$n >= 1e5 & ref$n <= 2e5 & (x <= 0.83 | x >= 1.9), ])
})
