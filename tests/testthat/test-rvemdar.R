# rvemdar(): its draws follow pvemdar(), are the statistics of the uniform
# samples drawn, and follow R's conventions for random number functions.

test_that("draws follow the exact distribution", {
  # One-sample KS tests of the draws against pvemdar(), fixed seeds; each
  # p-value would be below 0.001 once in a thousand seeds.
  cases <- list(list(n = 1, alt = "two.sided"), list(n = 7, alt = "two.sided"),
                list(n = 60, alt = "two.sided"), list(n = 7, alt = "greater"),
                list(n = 60, alt = "less"))
  set.seed(42)
  for (cs in cases) {
    d <- rvemdar(2000, cs$n, alternative = cs$alt)
    one <- if (cs$alt == "two.sided") "two.sided" else "greater"
    p <- vemdar.test(d, function(q) pvemdar(q, cs$n, alternative = one))$p.value
    expect_gt(p, 0.001)
  }
  # D_1 = max(U, 1 - U) is uniform on [1/2, 1], D_1^+ = 1 - U on [0, 1]
  expect_gt(vemdar.test(rvemdar(2000, 1), "punif", 0.5, 1)$p.value, 0.001)
  expect_gt(vemdar.test(rvemdar(2000, 1, "greater"), "punif")$p.value, 0.001)
})

test_that("draws for mixed sample sizes each follow their own distribution", {
  set.seed(7)
  n <- rep_len(c(3, 25, 200), 3000)
  for (alt in c("two.sided", "greater")) {
    d <- rvemdar(length(n), n, alternative = alt)
    # the probability integral transform is uniform for every n
    u <- pvemdar(d, n, alternative = alt)
    expect_gt(vemdar.test(u, "punif")$p.value, 0.001)
    for (s in unique(n))
      expect_gt(vemdar.test(u[n == s], "punif")$p.value, 0.001)
  }
})

test_that("each draw is the statistic of the next n uniforms", {
  # By hand from the same stream: sorted samples of n consecutive runif()
  # values, across block boundaries (a block of 64 uniforms here).
  by_hand <- function(count, n, two) {
    u <- matrix(runif(count * n), n)
    vapply(seq_len(count), function(j) {
      s <- sort(u[, j])
      i <- seq_len(n)
      plus <- max(i / n - s)
      if (two) max(plus, s - (i - 1) / n) else plus
    }, 0)
  }
  for (n in c(1, 3, 10, 64, 100)) for (two in c(TRUE, FALSE)) {
    set.seed(n)
    ref <- by_hand(50, n, two)
    set.seed(n)
    expect_identical(vemdar:::draws_by_sorting(50, n, two, block = 64), ref)
    set.seed(n)
    expect_identical(rvemdar(50, n, if (two) "two.sided" else "less"), ref)
  }
  # support: D_n in [1/(2n), 1], D_n^+ in (0, 1]
  d <- rvemdar(500, 4)
  expect_true(all(d >= 1 / 8 & d <= 1))
  d <- rvemdar(500, 4, "greater")
  expect_true(all(d > 0 & d <= 1))
})

test_that("set.seed() makes the draws reproducible", {
  set.seed(3)
  a <- rvemdar(20, c(5, 50))
  set.seed(3)
  expect_identical(rvemdar(20, c(5, 50)), a)
  expect_false(identical(rvemdar(20, c(5, 50)), a))
})

test_that("nn and n follow rnorm()'s conventions", {
  set.seed(1)
  expect_length(rvemdar(c(9, 9, 9), 10), 3)
  expect_length(rvemdar(list(1, 2), 10), 2)
  expect_length(rvemdar(2.7, 10), 2)
  expect_length(rvemdar("4", 10), 4)
  expect_identical(rvemdar(0, 10), numeric(0))
  expect_identical(rvemdar(numeric(0), 10), numeric(0))
  for (bad in list(-1, NA, NaN, Inf, "a", NULL))
    expect_error(rvemdar(bad, 10), "invalid arguments")
  expect_error(rvemdar(3, "10"), "invalid arguments")
  expect_error(rvemdar(3, factor(10)), "invalid arguments")
  expect_error(rvemdar(3, 10, alternative = "both"), "'alternative' should be one of")
  # n recycled; not a sample size gives NaN, NA gives NA, with a warning
  expect_warning(r <- rvemdar(6, c(10, 2.5, NA, 0, NaN, Inf)), "NAs produced")
  expect_identical(is.na(r), c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE))
  expect_identical(is.nan(r), c(FALSE, TRUE, FALSE, TRUE, TRUE, TRUE))
  expect_warning(r <- rvemdar(3, numeric(0)), "NAs produced")
  expect_identical(r, rep(NA_real_, 3))
  expect_warning(r <- rvemdar(4, c(5, -3)), "NAs produced")
  expect_identical(is.nan(r), c(FALSE, TRUE, FALSE, TRUE))
  # a plain vector, whatever the attributes of n
  expect_null(attributes(rvemdar(2, c(a = 5, b = 6))))
  expect_null(attributes(rvemdar(4, matrix(5, 2, 2))))
  expect_silent(rvemdar(3, c(1L, 1e5)))
})

test_that("n follows the whole-number rule of pvemdar()", {
  # 0.1 * 3 * 100 is 30.000000000000004: within 1e-7 max(1, |n|) of 30, so
  # it is 30 (the same draws), as for pvemdar(); beyond that tolerance NaN
  cases <- list(list(n = 0.1 * 3 * 100, as = 30), list(n = 30 - 2e-6, as = 30),
                list(n = 1e5 * (1 + 5e-8), as = 1e5), list(n = 1 - 1e-8, as = 1))
  for (cs in cases) {
    set.seed(7)
    got <- expect_no_warning(rvemdar(3, cs$n))
    set.seed(7)
    expect_identical(got, rvemdar(3, cs$as), label = format(cs$n, digits = 17))
    expect_false(is.nan(pvemdar(0.2, cs$n)))
  }
  for (n in c(30 + 1e-5, 2.5, 1 - 1e-6)) {
    expect_warning(r <- rvemdar(1, n), "NAs produced")
    expect_true(is.nan(r))
    expect_warning(pvemdar(0.2, n), "NaNs produced")
  }
})

test_that("large-n draws by inversion follow the distribution of sorted samples", {
  set.seed(11)
  # against pvemdar() at the sizes where rvemdar() inverts, the far tails
  # included (probability integral transform of a few thousand draws)
  for (n in c(1e5, 1e9)) {
    d <- rvemdar(4000, n)
    u <- pvemdar(d[sqrt(n) * d >= 0.3], n)
    expect_gt(vemdar.test(u, "punif", 0, 1)$p.value, 0.001)
    expect_true(all(d > 1 / (2 * n) & d < 1))
  }
  # and against draws from sorted samples at a size both ways can reach
  n <- 2e4
  inv <- vemdar:::draws_by_inversion(1500, n)
  srt <- vemdar:::draws_by_sorting(1500, n, TRUE)
  # both follow the exact distribution (which is continuous here)
  for (d in list(inv, srt))
    expect_gt(vemdar.test(d, function(q) pvemdar(q, n))$p.value, 0.001)
  # each draw solves P(D_n < d) = u: the same uniforms give the same order
  set.seed(3)
  a <- vemdar:::draws_by_inversion(200, 1e6)
  set.seed(3)
  u <- (floor(134217728 * stats::runif(200)) + stats::runif(200)) / 134217728
  expect_identical(order(a), order(u))
  expect_equal(pvemdar(a, 1e6), u, tolerance = 1e-12)
})

test_that("memory: inversion does not grow with n, sorting is held to the budget", {
  old <- options(vemdar.max_memory = 2^23)
  on.exit(options(old))
  # two-sided draws at n = 1e9 allocate nothing of size n
  expect_length(rvemdar(5, 1e9), 5)
  # one-sided ones still sort samples of n, and say so before allocating
  expect_error(rvemdar(2, 1e6, alternative = "greater"),
               "sorting samples of n = 1000000 would need .*vemdar.max_memory")
  expect_length(rvemdar(2, 1e4, alternative = "greater"), 2)
})
