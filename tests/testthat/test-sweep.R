# A sweep over sample sizes from 1 to the largest n and statistic values
# across every region of the method choice, both tails, logs and all three
# alternatives: every point must give a probability in range (never an
# error or NaN), monotone in q, with tails that add up to 1 and logs that
# stay finite wherever the probability is positive.

sweep_ns <- c(1, 2, 10, 100, 1000, 1e4, 1e5, 1e6, 1e7, 1e9, .Machine$integer.max)

# n*q values for one n, with a flag for the points where both tails can be
# had exactly at little cost; elsewhere (far below the bulk at large n, where
# an evaluator of order about 2 n q would be needed) the lower tail
# underflows and only the plain values, 0 and 1, are asked for.
sweep_points <- function(n) {
  e <- 1e-9
  low <- c(0, 0.25, 0.5 - e, 0.5, 0.5 + e, 0.55, 0.75, 1 - e, 1, 1 + e, 1.05,
           1.5, 2, 3, 5, 10, 20, 40, 64, 65)
  # the Kolmogorov scale x = sqrt(n) q: far lower tail, bulk, upper tail
  x <- c(0.02, 0.04, 0.05, 0.3, 0.5, 0.83, 1, 1.36, 2, 2.5, 3, 4, 5, 8, 12, 20)
  # the bulk needs the matrix power, which takes seconds from n = 2e5 until
  # the expansion takes over
  if (n > 2e5) x <- x[x <= 0.05 | x >= 3 | (n >= 5e6 & x >= 0.5)]
  mid <- x * sqrt(n)
  high <- n * c(0.3, 0.5 - 1e-12, 0.5, 0.5 + 1e-12, 0.7, 0.9)
  top <- c(n - 1 - e * n, n - 1, n - 1 + e * n, n - 0.5, n - 1e-9 * n, n, n + 0.5)
  nq <- c(low, mid, high, top)
  nq <- sort(unique(nq[nq >= 0 & nq <= n + 1]))
  cheap <- n <= 2e5 | nq <= 200 | nq >= 0.5 * sqrt(n)
  # off the cheap points, only where the lower tail is far below 1e-308
  keep <- cheap | nq <= 0.04 * sqrt(n)
  data.frame(q = nq[keep] / n, cheap = cheap[keep])
}

check_monotone <- function(v, increasing, label) {
  # not diff(): two -Inf logs in a row are in order
  a <- v[-length(v)]
  b <- v[-1L]
  ok <- if (increasing) b >= a else b <= a
  expect(all(ok), sprintf("%s not monotone at q index %s", label,
                          paste(head(which(!ok)), collapse = ", ")))
}

sweep_one <- function(n, alternative, method = "auto") {
  pts <- sweep_points(n)
  q <- pts$q
  pos_low <- if (alternative == "two.sided") q > 1 / (2 * n) else q > 0
  pos_up <- q < 1
  for (lt in c(TRUE, FALSE)) {
    for (lg in c(FALSE, TRUE)) {
      q_use <- if (lg) q[pts$cheap] else q
      label <- sprintf("n = %.0f, %s, %s, lower.tail = %s, log.p = %s", n,
                       alternative, method, lt, lg)
      v <- pvemdar(q_use, n, lower.tail = lt, log.p = lg, method = method,
                   alternative = alternative)
      expect(!anyNA(v), paste(label, ": NA or NaN at q =",
                              paste(format(q_use[is.na(v)]), collapse = ", ")))
      if (lg)
        expect(all(v <= 0, na.rm = TRUE), paste(label, ": log above 0"))
      else
        expect(all(v >= 0 & v <= 1, na.rm = TRUE), paste(label, ": outside [0, 1]"))
      pos <- (if (lt) pos_low else pos_up)[match(q_use, q)]
      if (lg)
        expect(all(is.finite(v[pos])), paste(label, ": -Inf log where positive at q =",
                                             paste(format(q_use[pos & !is.finite(v)]), collapse = ", ")))
      check_monotone(v, lt, label)
      # pair by pair the same as vectorised
      s <- vapply(q_use, pvemdar, 0, n = n, lower.tail = lt, log.p = lg,
                  method = method, alternative = alternative)
      expect(identical(s, v), paste(label, ": pair by pair differs from vectorised"))
    }
  }
  lo <- pvemdar(q, n, method = method, alternative = alternative)
  up <- pvemdar(q, n, lower.tail = FALSE, method = method, alternative = alternative)
  expect(all(abs(lo + up - 1) <= 1e-15),
         sprintf("n = %.0f, %s, %s: tails do not add to 1 at q = %s", n, alternative, method,
                 paste(format(q[abs(lo + up - 1) > 1e-15]), collapse = ", ")))
  if (alternative == "two.sided")
    expect(all(lo[!pts$cheap] == 0 & up[!pts$cheap] == 1),
           sprintf("n = %.0f, %s: far lower tail not 0", n, alternative))
  # logs agree with the values where these are normal numbers
  ll <- pvemdar(q[pts$cheap], n, log.p = TRUE, method = method, alternative = alternative)
  vl <- lo[pts$cheap]
  big <- vl > 1e-300
  expect(all(abs(exp(ll[big]) / vl[big] - 1) <= 1e-13),
         sprintf("n = %.0f, %s: log and value of the lower tail disagree", n, alternative))
}

test_that("every n, q, tail and alternative gives a probability in range", {
  for (n in sweep_ns) for (alt in c("two.sided", "less", "greater"))
    sweep_one(n, alt)
})

test_that("the exact methods asked for by name stay in range too", {
  for (n in c(1, 2, 10, 100, 1000, 1e4)) for (m in c("vector", "matrix"))
    sweep_one(n, "two.sided", m)
  # far below the bulk at large n the value underflows whatever the method
  for (n in c(1e7, 1e9)) for (m in c("vector", "matrix")) {
    q <- c(1.05, 1.5, 3, 10, 40) / n
    expect_identical(pvemdar(q, n, method = m), numeric(5))
    expect_identical(pvemdar(q, n, lower.tail = FALSE, method = m), rep(1, 5))
  }
})

test_that("the far lower tail has finite logs that both evaluators agree on", {
  for (n in c(1e3, 1e4, 1e5)) {
    q <- c(1 + 1e-9, 1.5, 2.5, 3) / n
    lv <- pvemdar(q, n, log.p = TRUE, method = "vector")
    lm <- pvemdar(q, n, log.p = TRUE, method = "matrix")
    expect_true(all(is.finite(lv)))
    expect_equal(lm, lv, tolerance = 1e-12)
    # continuous across n q = 1, where the closed form ends
    expect_equal(lv[1], pvemdar(1 / n, n, log.p = TRUE), tolerance = 1e-6)
    expect_true(all(diff(lv) > 0))
  }
  expect_true(is.finite(pvemdar(1.5 / 1e4, 1e4, log.p = TRUE)))
  expect_true(is.finite(pvemdar(3 / 1e4, 1e4, log.p = TRUE)))
  # underflowing values are 0, their logs are not -Inf
  for (n in c(1e5, 1e7)) {
    q <- c(1.5, 3, 10) / n
    expect_identical(pvemdar(q, n), numeric(3))
    expect_true(all(is.finite(pvemdar(q, n, log.p = TRUE))))
  }
})

test_that("cases that once failed give values", {
  expect_identical(pvemdar(1.5 / 1e5, 1e5), 0)
  expect_equal(pvemdar(1.5 / 1e5, 1e5, log.p = TRUE), -46513.8298447, tolerance = 1e-10)
  up <- pvemdar(c(0.6, 1, 1.5, 2, 3, 5) / 2e5, 2e5, lower.tail = FALSE,
                alternative = "greater")
  expect_true(all(up > 0.99 & up <= 1) && all(diff(up) < 0))
  # one bad pair used to stop a whole vector
  v <- pvemdar(c(1.5, 3, 2000) / 1e7, 1e7, lower.tail = FALSE)
  expect_true(all(is.finite(v) & v >= 0 & v <= 1))
  # quantiles where only the log of the tail is representable
  for (lp in c(-800, -2000, -1e4)) {
    qq <- qvemdar(lp, 1000, log.p = TRUE)
    expect_equal(pvemdar(qq, 1000, log.p = TRUE), lp, tolerance = 1e-12)
  }
  expect_equal(qvemdar(-800, 1000, log.p = TRUE), 0.00112, tolerance = 0.01)
})

test_that("the top of the n range behaves like its neighbours", {
  ns <- c(2147483640, 2147483643, 2147483645, 2147483646, 2147483647)
  up <- pvemdar(3 / sqrt(ns), ns, lower.tail = FALSE, alternative = "greater")
  expect_equal(up, rep(up[2], 5), tolerance = 1e-8)
  expect_equal(up[2], exp(-18), tolerance = 1e-3)
  two <- pvemdar(0.3 / sqrt(ns), ns, lower.tail = FALSE)
  expect_equal(two, rep(two[2], 5), tolerance = 1e-8)
  crit <- qvemdar(0.05, ns[c(2, 5)], lower.tail = FALSE)
  expect_equal(crit * sqrt(ns[c(2, 5)]), rep(1.358099, 2), tolerance = 1e-5)
})
