# Accuracy of pvemdar() against the high-precision reference at large n.

test_that("the expansion answers at n = 1e6 within its bound, where auto takes it", {
  ref <- reference_values()
  ref <- ref[ref$n == 1e6, ]
  expect_gt(nrow(ref), 0)
  ns <- asNamespace("vemdar")
  bound <- ns$asymptotic_error(ref$d, ref$n)
  # the bound auto relies on: at most half the matrix power's expected error
  expect_true(all(2 * bound <= ns$evaluator_error(ref$n, TRUE)))
  for (lower in c(TRUE, FALSE)) {
    want <- if (lower) ref$P else ref$Q
    auto <- pvemdar(ref$d, ref$n, lower.tail = lower)
    asym <- pvemdar(ref$d, ref$n, lower.tail = lower, method = "asymptotic")
    expect_identical(auto, asym)
    expect_true(all(abs(auto - want) <= bound))
    expect_lt(max(abs(pvemdar(ref$d, ref$n, lower.tail = lower, log.p = TRUE) -
                        log(want)) / (bound / want)), 1.01)
  }
})

test_that("method = \"asymptotic\" is NaN with a warning where its bound is unverified", {
  cases <- data.frame(
    q = c(0.3 / 1e3, 0.2, 0.6 / 1e3, 0.25 / sqrt(1e4)),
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
