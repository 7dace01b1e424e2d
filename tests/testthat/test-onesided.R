# The one-sided distribution (alternative = "less" / "greater") against exact
# rational values of the Smirnov-Birnbaum-Tingey sum.

test_that("both tails and their logs of D_n^+ match exact values", {
  skip_if_not_installed("gmp")
  for (n in c(1, 2, 5, 13, 40)) {
    q <- sort(unique(c(0.3, 1, 1.7, 3.2) / n, seq(0.05, 0.95, by = 0.1)))
    q <- q[q < 1]
    up <- lapply(q, function(x) exact_plus(n, x))
    ref_up <- vapply(up, as.numeric, 0)
    ref_low <- vapply(up, function(u) as.numeric(1 - u), 0)
    for (alt in c("greater", "less")) {
      expect_equal(pvemdar(q, n, alternative = alt), ref_low, tolerance = 1e-13)
      expect_equal(pvemdar(q, n, lower.tail = FALSE, alternative = alt), ref_up,
                   tolerance = 1e-13)
      expect_equal(pvemdar(q, n, log.p = TRUE, alternative = alt), log(ref_low),
                   tolerance = 1e-13)
      expect_equal(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE, alternative = alt),
                   log(ref_up), tolerance = 1e-13)
    }
  }
})

test_that("the support of D_n^+ is [0, 1]", {
  for (n in c(1, 4, 100)) {
    expect_identical(pvemdar(c(-1, 0, 1, 2), n, alternative = "greater"), c(0, 0, 1, 1))
    expect_identical(pvemdar(c(-1, 0, 1, 2), n, lower.tail = FALSE, alternative = "less"),
                     c(1, 1, 0, 0))
    expect_identical(qvemdar(c(0, 1), n, alternative = "greater"), c(0, 1))
    expect_identical(qvemdar(c(0, 1), n, lower.tail = FALSE, alternative = "greater"),
                     c(1, 0))
  }
})

test_that("one-sided quantiles round-trip", {
  cases <- expand.grid(n = c(1, 3, 50, 1000), p = c(1e-10, 0.01, 0.3, 0.7, 0.99),
                       lower.tail = c(TRUE, FALSE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    # at n = 1 an upper tail of 1e-10 lies within 1e-10 of 1, where doubles
    # resolve the tail only to about 1e-6
    if (cs$n == 1 && !cs$lower.tail && cs$p < 1e-6)
      next
    q <- qvemdar(cs$p, cs$n, lower.tail = cs$lower.tail, alternative = "greater")
    back <- pvemdar(q, cs$n, lower.tail = cs$lower.tail, alternative = "greater")
    expect_lt(abs(back / cs$p - 1), 1e-10)
  }
})
