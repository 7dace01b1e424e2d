# vemdar.test(): the statistic by hand, the exact p-value, input handling.

test_that("the statistic and p-value match a hand computation", {
  # x = (0.1, 0.6) against U(0, 1): i/n - F = (0.4, 0.4), F - (i-1)/n =
  # (0.1, 0.1), so D = 0.4 and P(D_2 >= 0.4) = 1 - 2! (0.8 - 0.5)^2 = 0.82
  res <- vemdar.test(c(0.1, 0.6), "punif")
  expect_s3_class(res, "htest")
  expect_equal(res$statistic, c(D = 0.4), tolerance = 1e-15)
  expect_equal(res$p.value, 0.82, tolerance = 1e-14)
  expect_identical(res$alternative, "two-sided")
  expect_identical(res$method, "Exact one-sample Kolmogorov-Smirnov test")
  # a function, parameters in ..., missing values dropped: same test
  x <- qnorm(c(0.6, NA, 0.1), mean = 2, sd = 3)
  res2 <- vemdar.test(x, pnorm, mean = 2, sd = 3)
  expect_equal(res2$statistic, res$statistic, tolerance = 1e-14)
  expect_equal(res2$p.value, res$p.value, tolerance = 1e-13)
  expect_identical(res2$data.name, "x")
})

test_that("the p-value is exact for a larger sample", {
  skip_if_not_installed("gmp")
  x <- c(0.02, 0.11, 0.13, 0.35, 0.38, 0.41, 0.64, 0.69, 0.93, 0.97)
  # i/n - x_(i) is largest at i = 6 (0.6 - 0.41 = 0.19); x_(i) - (i-1)/n
  # at i = 9 (0.93 - 0.8 = 0.13); so D = 0.19
  d <- 0.6 - 0.41
  res <- vemdar.test(x, "punif")
  expect_equal(unname(res$statistic), d, tolerance = 1e-15)
  expect_equal(res$p.value, exact_upper(10, d), tolerance = 1e-12)
})

test_that("it prints as an htest", {
  expect_snapshot(vemdar.test(c(0.1, 0.6), "punif"))
})

test_that("ties warn, empty samples and bad y are errors", {
  expect_warning(vemdar.test(c(0.2, 0.2, 0.7), "punif"), "ties")
  expect_error(vemdar.test(c(NA_real_, NA), "pnorm"), "at least one")
  expect_error(vemdar.test(numeric(0), "pnorm"), "at least one")
  expect_error(vemdar.test("a", "pnorm"), "'x' must be numeric")
  expect_error(vemdar.test(c(0.1, 0.5), function(x) x + 1), "probabilities in \\[0, 1\\]")
  expect_error(vemdar.test(c(0.1, 0.5), "no_such_cdf_here"), "no_such_cdf_here")
})
