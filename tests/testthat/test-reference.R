# The reference fixture must agree with facts that do not depend on how it
# was computed.

kolmogorov_upper <- function(x) {
  k <- 1:100
  vapply(x, function(t) 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * t^2)), 0)
}

test_that("reference rows are well formed and internally consistent", {
  ref <- reference_values()
  expect_gt(nrow(ref), 0)
  # d is the double R forms as x / sqrt(n) for one of the grid's x. Within
  # an ulp: R reads decimals with long double arithmetic, which valgrind
  # runs in double, so a read-back may differ in the last bit there.
  xs <- c(0.3742, 0.5, 0.6, 0.8276, 1.0, 1.2, 1.3581, 1.6, 1.9495, 2.2, 2.5)
  on_grid <- mapply(function(n, d) any(abs(xs / sqrt(n) - d) <= .Machine$double.eps * d),
                    ref$n, ref$d)
  expect_true(all(on_grid))
  # at least 22 significant digits in every value
  digits <- function(s) nchar(gsub("[^0-9]", "", sub("[eE].*$", "", s)))
  expect_true(all(digits(c(ref$P_str, ref$Q_str, ref$Pplus_str)) >= 22))
  expect_true(all(ref$P > 0 & ref$P < 1 & ref$Pplus > 0 & ref$Pplus < 1))
  expect_lt(max(abs(ref$P + ref$Q - 1)), 1e-15)
})

test_that("the two-sided tail lies within the one-sided bounds", {
  ref <- reference_values()
  # P(D >= d) = P(D+ >= d) + P(D- >= d) - P(both), and
  # 0 <= P(both) <= P(D+ >= d) P(D- >= d)
  expect_true(all(ref$Q <= 2 * ref$Pplus))
  expect_true(all(ref$Q >= 2 * ref$Pplus - ref$Pplus^2))
})

test_that("reference rows approach the limiting laws as n grows", {
  ref <- reference_values()
  big <- ref[ref$n >= 1000, ]
  x <- sqrt(big$n) * big$d
  # both tails converge at rate n^(-1/2)
  expect_true(all(abs(big$Q - kolmogorov_upper(x)) < 1 / sqrt(big$n)))
  expect_true(all(abs(big$Pplus - exp(-2 * x^2)) < 1 / sqrt(big$n)))
})

test_that("small-n reference rows match exact rational values", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  ref <- reference_values()
  small <- ref[ref$n == 100, ]
  expect_gte(nrow(small), 1)
  for (r in seq_len(nrow(small))) {
    n <- small$n[r]
    d <- small$d[r]
    lower <- exact_lower(n, d)
    expect_equal(small$P[r], as.numeric(lower), tolerance = 1e-15)
    expect_equal(small$Q[r], as.numeric(1 - lower), tolerance = 1e-15)
    expect_equal(small$Pplus[r], as.numeric(exact_plus(n, d)), tolerance = 1e-15)
  }
})
