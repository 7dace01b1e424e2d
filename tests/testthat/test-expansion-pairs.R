test_that("each pair's expansion and bound are those of the pair alone", {
  # Pairs across every branch: the exact regions, K3 only (n < 1000 or
  # x < 0.3), K4..K6, both forms, outside the bound's range, NA and NaN.
  x <- c(0.2, 0.29, 0.31, 0.6, 0.8276, 0.83, 1.4, 3, 6.5, 7.2, 30)
  n <- c(25, 500, 999, 1000, 1e5, 1e8)
  g <- expand.grid(x = x, n = n)
  q <- c(g$x / sqrt(g$n), 0.001, 1, 1.2, NA, NaN, 0.1, 0.1)
  n <- c(g$n, 100, 100, 100, 100, 100, NA, NaN)
  ns <- asNamespace("vemdar")
  each <- function(f) vapply(seq_along(q), function(i) f(q[i], n[i]), 0)
  for (lt in c(TRUE, FALSE))
    expect_identical(ns$asymptotic_log_tail(q, n, lt),
                     each(function(a, b) ns$asymptotic_log_tail(a, b, lt)))
  expect_identical(ns$asymptotic_error(q, n), each(ns$asymptotic_error))
})
