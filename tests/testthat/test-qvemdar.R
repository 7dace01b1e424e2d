# qvemdar(): round trips through pvemdar(), ends of the support, bad input.

test_that("quantiles round-trip through pvemdar in both tails", {
  cases <- expand.grid(n = c(1, 2, 3, 10, 100, 1000),
                       p = c(1e-12, 1e-5, 0.01, 0.3, 0.5, 0.7, 0.99, 1 - 1e-6),
                       lower.tail = c(TRUE, FALSE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    # at n = 1 and 2 a lower tail of 1e-12 lies within 1e-12 of 1/(2n),
    # closer than doubles there can resolve
    if (cs$n <= 2 && cs$p < 1e-6)
      next
    q <- qvemdar(cs$p, cs$n, lower.tail = cs$lower.tail)
    back <- pvemdar(q, cs$n, lower.tail = cs$lower.tail)
    expect_lt(abs(back / cs$p - 1), 1e-10)
  }
})

test_that("log probabilities round-trip, also below the double range", {
  cases <- data.frame(n = c(20, 200, 1000, 50, 5000, 1e4, 3e4, 1e5),
                      lp = c(-40, -300, -900, -2, -1e-4, log(0.01), -3, -20),
                      lower.tail = c(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE))
  for (i in seq_len(nrow(cases))) {
    q <- qvemdar(cases$lp[i], cases$n[i], cases$lower.tail[i], log.p = TRUE)
    back <- pvemdar(q, cases$n[i], cases$lower.tail[i], log.p = TRUE)
    expect_lt(abs(back / cases$lp[i] - 1), 1e-10)
  }
})

test_that("the search corrects its start to the values' accuracy in every region", {
  # the search starts at the root of a model of the tail (the expansion,
  # the one-sided sum's largest term far out in the upper tail, the
  # corrected limit law) that is off by up to 1e-2 in the log: each case
  # must come back within the values' own accuracy, not the model's
  cases <- expand.grid(n = c(40, 333, 3000, 3e4, 1e6),
                       lp = c(-300, -60, -12, -3, -0.75),
                       lower.tail = c(TRUE, FALSE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    q <- qvemdar(cs$lp, cs$n, cs$lower.tail, log.p = TRUE)
    back <- pvemdar(q, cs$n, cs$lower.tail, log.p = TRUE)
    expect_lt(abs(back - cs$lp), 1e-12 * max(1, abs(cs$lp)))
  }
})

test_that("critical values give the level exactly", {
  skip_if_not_installed("gmp")
  for (n in c(5, 12)) {
    crit <- qvemdar(c(0.1, 0.05, 0.01), n, lower.tail = FALSE)
    ref <- vapply(crit, function(x) exact_upper(n, x), 0)
    expect_equal(ref, c(0.1, 0.05, 0.01), tolerance = 1e-10)
  }
})

test_that("probabilities 0 and 1 map to the ends of the support", {
  for (n in c(1, 7, 300)) {
    expect_equal(qvemdar(c(0, 1), n), c(1 / (2 * n), 1), tolerance = 0)
    expect_equal(qvemdar(c(0, 1), n, lower.tail = FALSE), c(1, 1 / (2 * n)),
                 tolerance = 0)
    expect_equal(qvemdar(c(-Inf, 0), n, log.p = TRUE), c(1 / (2 * n), 1),
                 tolerance = 0)
  }
})

test_that("bad input gives NaN with a warning, NA passes, attributes stay", {
  expect_warning(r <- qvemdar(c(-0.1, 0.5, 1.2), 5), "NaNs produced")
  expect_identical(is.nan(r), c(TRUE, FALSE, TRUE))
  expect_warning(r <- qvemdar(0.1, 5, log.p = TRUE), "NaNs produced")
  expect_identical(r, NaN)
  expect_warning(r <- qvemdar(0.5, 0), "NaNs produced")
  expect_identical(r, NaN)
  expect_identical(qvemdar(c(NA, NaN), 5), c(NA, NaN))
  expect_named(qvemdar(c(a = 0.1, b = 0.9), 10), c("a", "b"))
  expect_identical(qvemdar(numeric(0), 10), numeric(0))
  expect_error(qvemdar("0.5", 10), "'p' must be numeric")
  expect_error(qvemdar(0.5, 10, lower.tail = "yes"), "'lower.tail' must be TRUE or FALSE")
})

test_that("an error inside an evaluation stops a quantile search with that error", {
  # the search lets an evaluator's error through (here one the internal hook
  # raises at an evaluation's first poll, as a time limit would) rather
  # than taking it for a failed bracket and going on
  old <- options(vemdar.debug_poll = c(error = 1))
  msg <- tryCatch({
    # the quantile near sqrt(n) q = 0.4 at n = 300 takes the matrix power
    qvemdar(pvemdar(0.023, 300), 300)
    "finished"
  }, error = function(e) conditionMessage(e),
  finally = options(old))
  expect_match(msg, "vemdar.debug_poll: error at poll 1")
})

test_that("evaluator errors reach the caller of qvemdar", {
  old <- options(vemdar.max_memory = 1000)
  on.exit(options(old))
  pm <- 0.0036  # near sqrt(n) q = 0.4 at n = 300, where "auto" takes the matrix power
  expect_error(qvemdar(pm, 300), "vemdar.max_memory")
  # the search stops at its first refused evaluation and words it as
  # pvemdar() does for that pair, whichever pair of the vector it is in
  msg <- tryCatch(qvemdar(c(0.3, pm, 0.5), 300), error = conditionMessage)
  m <- regmatches(msg, regexpr("order m = [0-9]+", msg))
  expect_length(m, 1L)
  m <- as.numeric(sub("order m = ", "", m))
  q <- ((m - 1) / 2 + 0.5) / 300
  expect_identical(msg, tryCatch(pvemdar(q, 300), error = conditionMessage))
})

test_that("options are checked before the arguments, n before p", {
  old <- options(vemdar.threads = -2)
  msg <- tryCatch(qvemdar("a", 10), error = conditionMessage)
  options(old)
  expect_match(msg, "options(vemdar.threads)", fixed = TRUE)
  expect_error(qvemdar(0.5, 10, log.p = NA), "'log.p' must be TRUE or FALSE")
  expect_error(qvemdar(factor("a"), 10), "'p' must be numeric")
  # an invalid n and an invalid p give one warning; the valid pair is answered
  w <- character(0)
  r <- withCallingHandlers(qvemdar(c(2, 0.5, 0.5), c(10, 10, 0.5)), warning = function(c) {
    w <<- c(w, conditionMessage(c))
    invokeRestart("muffleWarning")
  })
  expect_identical(w, "NaNs produced")
  expect_identical(is.nan(r), c(TRUE, FALSE, TRUE))
  expect_identical(r[2], qvemdar(0.5, 10))
})

test_that("integer and logical input, and the attributes of the longer argument", {
  expect_identical(qvemdar(1L, 5L), 1)
  expect_identical(qvemdar(c(TRUE, FALSE), 4), c(1, 1 / 8))
  n <- matrix(c(5, 50), 1, dimnames = list("r", c("a", "b")))
  r <- qvemdar(0.3, n, lower.tail = FALSE)
  expect_identical(dim(r), dim(n))
  expect_identical(dimnames(r), dimnames(n))
  expect_identical(as.vector(r), c(qvemdar(0.3, 5, FALSE), qvemdar(0.3, 50, FALSE)))
})

test_that("NA, NaN and n near a whole number follow qnorm()'s rules", {
  p <- c(NA, NaN, NA, NaN, 0.3, 0.3, NA)
  n <- c(NaN, NA, NA, NaN, NA, NaN, 2.5)
  expect_no_warning(r <- qvemdar(p, n))
  expect_identical(r, qnorm(p, n))
  expect_identical(qvemdar(0.05, 0.1 * 3 * 100, lower.tail = FALSE),
                   qvemdar(0.05, 30, lower.tail = FALSE))
  expect_warning(r <- qvemdar(0.05, 30.00001), "NaNs produced")
  expect_identical(r, NaN)
})
