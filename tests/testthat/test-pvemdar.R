# pvemdar(): argument handling, the known regions, and accuracy of both
# tails and their logs against exact rational values.

rel_err <- function(x, ref) max(abs(x / ref - 1))

test_that("arguments recycle and keep the longer one's attributes", {
  expect_named(pvemdar(c(a = 0.1, b = 0.2), 10), c("a", "b"))
  expect_named(pvemdar(0.3, c(x = 5, y = 10)), c("x", "y"))
  expect_named(pvemdar(c(a = 0.3, b = 0.4), c(x = 5, y = 10)), c("a", "b"))
  m <- matrix(c(0.1, 0.2, 0.3, 0.4), 2, dimnames = list(c("r", "s"), NULL))
  expect_identical(dim(pvemdar(m, 20)), c(2L, 2L))
  expect_identical(dimnames(pvemdar(m, 20, lower.tail = FALSE)), dimnames(m))
  expect_identical(pvemdar(numeric(0), 3), numeric(0))
  expect_identical(pvemdar(0.3, integer(0)), numeric(0))
  q <- c(0.05, 0.2, 0.3, 0.6)
  n <- c(5L, 30L)
  expect_equal(pvemdar(q, n),
               c(pvemdar(0.05, 5), pvemdar(0.2, 30), pvemdar(0.3, 5),
                 pvemdar(0.6, 30)), tolerance = 0)
})

test_that("missing values pass through and invalid n gives NaN with a warning", {
  cases <- list(
    list(q = NA, n = 5, out = NA_real_, warn = FALSE),
    list(q = NaN, n = 5, out = NaN, warn = FALSE),
    list(q = 0.3, n = NA, out = NA_real_, warn = FALSE),
    list(q = 0.3, n = NaN, out = NaN, warn = FALSE),
    list(q = NA, n = 2.5, out = NA_real_, warn = FALSE),
    list(q = 0.3, n = 2.5, out = NaN, warn = TRUE),
    list(q = 0.3, n = 0, out = NaN, warn = TRUE),
    list(q = 0.3, n = -3, out = NaN, warn = TRUE),
    list(q = 0.3, n = Inf, out = NaN, warn = TRUE),
    list(q = 0.3, n = 2^31, out = NaN, warn = TRUE)
  )
  for (cs in cases) {
    if (cs$warn) {
      expect_warning(r <- pvemdar(cs$q, cs$n), "NaNs produced")
    } else {
      expect_no_warning(r <- pvemdar(cs$q, cs$n))
    }
    expect_identical(r, cs$out)
  }
  # one warning for a whole vector, good pairs unaffected
  expect_warning(r <- pvemdar(c(0.5, 0.5, 0.5), c(2, -1, 1.5)), "NaNs produced")
  expect_equal(r, c(0.5, NaN, NaN), tolerance = 1e-15)
})

test_that("bad argument types and flags are errors that name the argument", {
  expect_error(pvemdar("0.3", 5), "'q' must be numeric")
  expect_error(pvemdar(0.3, "5"), "'n' must be numeric")
  expect_error(pvemdar(factor(1), 5), "'q' must be numeric")
  expect_error(pvemdar(list(0.3), 5), "'q' must be numeric")
  expect_error(pvemdar(0.3, 5, lower.tail = NA), "'lower.tail' must be TRUE or FALSE")
  expect_error(pvemdar(0.3, 5, log.p = c(TRUE, FALSE)), "'log.p' must be TRUE or FALSE")
  expect_error(pvemdar(0.3, 5, method = "fast"), "should be one of.*asymptotic")
  # beyond 32-bit element counts the matrix power cannot run
  expect_error(pvemdar(0.3, 1e5, method = "matrix"), "order .* <= 46340")
})

test_that("the ends of the support and the closed forms are exact", {
  n <- c(1, 2, 5, 10, 200)
  for (k in n) {
    expect_identical(pvemdar(c(-Inf, -1, 0, 1 / (2 * k)), k), c(0, 0, 0, 0))
    expect_identical(pvemdar(c(1, 1.5, Inf), k), c(1, 1, 1))
    expect_identical(pvemdar(c(1, Inf), k, lower.tail = FALSE), c(0, 0))
    expect_identical(pvemdar(1 / (2 * k), k, lower.tail = FALSE), 1)
    expect_identical(pvemdar(1, k, lower.tail = FALSE, log.p = TRUE), -Inf)
    # n! (2q - 1/n)^n on (1/(2n), 1/n]
    q <- c(0.6, 0.75, 1) / k
    expect_equal(pvemdar(q, k), exp(lfactorial(k) + k * log(2 * q - 1 / k)),
                 tolerance = 1e-12)
    # 2 (1 - q)^n on [max(1/2, 1 - 1/n), 1)
    q <- max(0.5, 1 - 1 / k) + c(0, 0.3, 0.9) * (1 - max(0.5, 1 - 1 / k))
    expect_equal(pvemdar(q, k, lower.tail = FALSE), 2 * (1 - q)^k, tolerance = 1e-13)
  }
  # known small cases: P(D_2 < 1/2) = 1/2, P(D_3 < 1/2) = 2/3,
  # P(D_4 < 0.3) = 573/2500, P(D_5 < 0.2) = 5!/5^5
  expect_equal(pvemdar(c(0.5, 0.5, 0.3, 0.2), c(2, 3, 4, 5)),
               c(0.5, 2 / 3, 573 / 2500, 120 / 3125), tolerance = 1e-14)
})

test_that("both tails and their logs match exact values for small n", {
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  for (n in c(3, 7, 15, 40)) {
    q <- c(0.55, 0.8, 1, 1.2, 1.7, 2.5) / n
    q <- c(q, seq(0.05, 0.95, by = 0.05), 0.999)
    q <- sort(q[q > 1 / (2 * n) & q < 1])
    ref_low <- vapply(q, function(x) as.numeric(exact_lower(n, x)), 0)
    ref_up <- vapply(q, function(x) exact_upper(n, x), 0)
    for (method in c("auto", "vector", "matrix")) {
      low <- pvemdar(q, n, method = method)
      up <- pvemdar(q, n, lower.tail = FALSE, method = method)
      expect_lt(rel_err(low, ref_low), 1e-10)
      expect_lt(rel_err(up, ref_up), 1e-10)
      expect_lt(max(abs(pvemdar(q, n, log.p = TRUE, method = method) - log(ref_low))), 1e-10)
      expect_lt(max(abs(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE,
                                method = method) - log(ref_up))), 1e-10)
    }
  }
})

test_that("the upper tail keeps its digits on both sides of the switch from 1 - P", {
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  # at n = 80 the upper tail runs from 1e-2 to 1e-18 over this range, and
  # pvemdar switches from the evaluator to the one-sided sum within it
  n <- 80
  q <- seq(0.14, 0.40, by = 0.02)
  ref <- vapply(q, function(x) exact_upper(n, x), 0)
  for (method in c("vector", "matrix")) {
    up <- pvemdar(q, n, lower.tail = FALSE, method = method)
    expect_lt(rel_err(up, ref), 1e-10)
    expect_lt(max(abs(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE,
                              method = method) - log(ref))), 1e-10)
    expect_lt(rel_err(pvemdar(q, n, method = method), 1 - ref), 1e-14)
  }
})

test_that("for q >= 1/2 the upper tail is twice the one-sided sum, to the last digits", {
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  expect_equal(pvemdar(0.5, 100, lower.tail = FALSE),
               2 * as.numeric(exact_plus(100, 0.5)), tolerance = 1e-12)
  cases <- data.frame(n = c(20, 100, 500, 500, 1000),
                      q = c(0.62, 0.71, 0.5, 0.7, 0.55))
  for (i in seq_len(nrow(cases))) {
    ref <- 2 * exact_plus(cases$n[i], cases$q[i])
    expect_lt(rel_err(pvemdar(cases$q[i], cases$n[i], lower.tail = FALSE),
                      as.numeric(ref)), 1e-12)
    expect_lt(rel_err(pvemdar(cases$q[i], cases$n[i], lower.tail = FALSE, log.p = TRUE),
                      log(gmp::numerator(ref)) - log(gmp::denominator(ref))), 1e-13)
  }
  # the tail underflows, its log does not
  ref <- 2 * exact_plus(1000, 0.9)
  expect_identical(pvemdar(0.9, 1000, lower.tail = FALSE), 0)
  expect_lt(rel_err(pvemdar(0.9, 1000, lower.tail = FALSE, log.p = TRUE),
                    log(gmp::numerator(ref)) - log(gmp::denominator(ref))), 1e-13)
})

test_that("far upper tails below q = 1/2 lie within the proven bounds", {
  skip_if_memcheck()
  skip_if_not_installed("gmp")
  # 2P+ - P+^2 <= P(D_n >= q) <= 2P+ pins the tail to relative P+/2 < 1e-11
  n <- 600
  for (q in c(0.15, 0.25, 0.4)) {
    pp <- exact_plus(n, q)
    expect_lt(as.numeric(pp), 2e-11)
    expect_lt(rel_err(pvemdar(q, n, lower.tail = FALSE), 2 * as.numeric(pp)), 1e-10)
    expect_equal(pvemdar(q, n), 1 - 2 * as.numeric(pp), tolerance = 1e-15)
  }
})

test_that("tiny lower tails and their logs are accurate", {
  skip_if_not_installed("gmp")
  # closed form where the probability itself underflows
  for (cs in list(c(500, 0.0015), c(2000, 0.0004))) {
    n <- cs[1]
    q <- cs[2]
    ref <- gmp::factorialZ(n) * (2 * gmp::as.bigq(q) - gmp::as.bigq(1, n))^n
    expect_lt(rel_err(pvemdar(q, n, log.p = TRUE),
                      log(gmp::numerator(ref)) - log(gmp::denominator(ref))), 1e-12)
  }
  # just above 1/n, from the evaluators
  q <- c(1.05, 1.5, 2.2) / 30
  ref <- vapply(q, function(x) as.numeric(exact_lower(30, x)), 0)
  expect_lt(ref[1], 1e-10)
  expect_lt(rel_err(pvemdar(q, 30, method = "vector"), ref), 1e-12)
  expect_lt(rel_err(pvemdar(q, 30, method = "matrix"), ref), 1e-12)
})

test_that("an error at a poll stops a long evaluation, and the package still works", {
  # The internal hook raises an R error at the evaluation's third poll, as a
  # time limit or a Ctrl-C does: the evaluation ends with it, its scratch is
  # freed, and the same call afterwards gives the same values.
  n <- 15000
  q <- c(0.0077, 0.009)
  before <- pvemdar(q, n, method = "vector")
  old <- options(vemdar.debug_poll = c(error = 3))
  msg <- tryCatch({
    pvemdar(q, n, method = "vector")
    "finished"
  }, error = function(e) conditionMessage(e),
  finally = options(old))
  expect_match(msg, "vemdar.debug_poll: error at poll 3")
  expect_identical(pvemdar(q, n, method = "vector"), before)
})

test_that("NA and NaN combinations give what pnorm() gives for them", {
  q <- c(NA, NaN, NA, NaN, 0.3, 0.3, NA, NaN, NA)
  n <- c(NaN, NA, NA, NaN, NA, NaN, 2.5, -1, 10)
  # pnorm() as the reference for R's conventions; no warning either way
  expect_no_warning(r <- pvemdar(q, n))
  expect_identical(r, pnorm(q, n))
  expect_identical(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE),
                   pnorm(q, n, lower.tail = FALSE, log.p = TRUE))
  expect_identical(pvemdar(q, n, alternative = "greater"), pnorm(q, n))
})

test_that("n within R's whole-number tolerance counts as that whole number", {
  cases <- data.frame(n = c(0.1 * 3 * 100, 30 * (1 + 9e-8), 30 * (1 - 9e-8), 1 + 9e-8,
                            1e6 * (1 + 5e-8)),
                      whole = c(30, 30, 30, 1, 1e6))
  for (i in seq_len(nrow(cases))) {
    for (q in c(0.05, 0.2, 0.7)) {
      expect_no_warning(r <- pvemdar(q, cases$n[i], lower.tail = FALSE))
      expect_identical(r, pvemdar(q, cases$whole[i], lower.tail = FALSE))
    }
  }
  # outside the tolerance: NaN with a warning, as dbinom() gives for its size
  for (n in c(30 * (1 + 2e-7), 1 + 2e-7, 0.5 + 1e-8)) {
    expect_warning(r <- pvemdar(0.2, n), "NaNs produced")
    expect_identical(r, NaN)
    expect_warning(expect_identical(dbinom(1, n, 0.5), NaN))
  }
})

test_that("the memory budget binds the matrix power before it allocates", {
  withr_budget <- function(bytes, code) {
    old <- options(vemdar.max_memory = bytes, vemdar.threads = 1)
    on.exit(options(old))
    code
  }
  # order 601 needs about 20 * 601^2 bytes, 6.9 MiB, and 1.3 MiB of product
  # scratch for its one thread
  expect_error(withr_budget(2^20, pvemdar(0.3, 1000, method = "matrix")),
               "vemdar.max_memory")
  expect_equal(withr_budget(2^23 + 2^20, pvemdar(0.3, 1000, method = "matrix")),
               pvemdar(0.3, 1000, method = "vector"), tolerance = 1e-12)
  # where "auto" prefers the matrix power (n = 300, order 13, where the
  # spectral sum's time model does not beat it) but it does not fit, the
  # error names the option and the vector recurrence; order 13 needs
  # 20 * 13^2 bytes and the products' scratch, over 3.3 KiB
  expect_error(withr_budget(1000, pvemdar(0.023, 300)),
               "order m = 13.*KiB.*vemdar.max_memory.*method = \"vector\", which would take about")
  # at n = 9999, order 259, "auto" takes the spectral sum, whose O(m)
  # memory no budget refuses
  expect_equal(withr_budget(2^20, pvemdar(1.3 / sqrt(9999), 9999)),
               pvemdar(1.3 / sqrt(9999), 9999, method = "vector"), tolerance = 1e-13)
  expect_error(withr_budget("lots", pvemdar(0.3, 1000, method = "matrix")),
               "must be a number of bytes")
})

test_that("far tails at large n cost only the terms that matter", {
  # O(sqrt(n)) terms: these return at once where a sum over all 0.8 n terms
  # would take minutes; the lower tail is exactly 1 without any sum
  expect_identical(pvemdar(0.2, 1e9), 1)
  expect_identical(pvemdar(0.2, 1e9, log.p = TRUE), 0)
  lu <- pvemdar(0.2, 1e9, lower.tail = FALSE, log.p = TRUE)
  # log(2 P+) is -2 n q^2 (1 + O(q)) with a correction of order log(n)
  expect_lt(abs(lu / (-2 * 1e9 * 0.2^2) - 1), 0.02)
  expect_identical(pvemdar(0.2, 1e9, lower.tail = FALSE), 0)
})

test_that("a single pair gives exactly what the same pair gives in a vector", {
  # single calls take a scalar path; it must agree bit for bit
  for (n in c(1, 2, 7, 30, 100, 1000)) {
    q <- c(0.3 / n, 0.5 / n, 0.8 / n, 1 / n, 1.5 / n, 3 / n,
           seq(0.02, 0.98, by = 0.06), 0.5, 1 - 1 / n, 1, 1.2)
    for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) for (method in c("auto", "vector")) {
      vec <- pvemdar(q, n, lower.tail = lower, log.p = lg, method = method)
      one <- vapply(q, pvemdar, 0, n = n, lower.tail = lower, log.p = lg, method = method)
      expect_identical(one, vec)
    }
  }
  # at large n the expansion answers in the bulk, the sum further out
  # (at 1e6 "auto" would still run the matrix power, seconds a pair)
  n <- 1e7
  q <- c(0.25, 0.5, 0.8276, 1, 1.5) / sqrt(n)
  for (lower in c(TRUE, FALSE)) for (lg in c(TRUE, FALSE)) for (method in c("auto", "asymptotic")) {
    vec <- suppressWarnings(pvemdar(q[-1], n, lower.tail = lower, log.p = lg, method = method))
    one <- suppressWarnings(vapply(q[-1], pvemdar, 0, n = n, lower.tail = lower, log.p = lg,
                                   method = method))
    expect_identical(one, vec)
  }
  expect_identical(suppressWarnings(pvemdar(q, n, method = "asymptotic"))[1], NaN)
})
