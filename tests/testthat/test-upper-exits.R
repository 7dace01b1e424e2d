# The two-sided upper tail where 1 - P would lose its digits (n < 1000, Q
# below about 0.09): pvemdar(lower.tail = FALSE) and its log from the sum of
# exits, and the lower tail's log as log1p(-Q), against exact rationals
# (Steck's determinant, helper-exact.R).

# Pairs across the range the sum of exits answers, where 1 - P from an
# evaluator or the one-sided form missed by up to 5e-13, and on either side
# of it: Q near 0.25, and Q below e^-36, where the one-sided form's value
# and log come from its double-double terms (they missed by 1.4e-14 at
# n = 128, sqrt(n) q = 5, and n = 100, q = 0.6).
exits_cases <- data.frame(
  n = c(7, 12, 12, 25, 25, 25, 40, 49, 60, 64, 64, 100, 100, 100, 100, 128, 128, 160,
        30, 30, 128, 100),
  x = c(1.3, 1.6, 2.2, 1.4, 1.95, 2.6, 2.1, 2.005, 2, 1.3, 2.3, 1.6, 2, 2.45, 3.5, 2.5,
        3.5, 4, 1, 4.5, 5, 6))
exits_cases$q <- exits_cases$x / sqrt(exits_cases$n)

exits_cache <- new.env()
exits_exact <- function() {
  if (is.null(exits_cache$Q))
    exits_cache$Q <- lapply(seq_len(nrow(exits_cases)), function(i)
      1 - exact_lower(exits_cases$n[i], exits_cases$q[i]))
  exits_cache$Q
}

rel_exact <- function(x, ref) as.numeric(abs((gmp::as.bigq(x) - ref) / ref))

test_that("the upper tail and its log are within 1e-14 of exact where 1 - P loses digits", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  Q <- exits_exact()
  cs <- exits_cases
  # one vector mixes the sum of exits with the evaluators and the one-sided form
  vec <- pvemdar(cs$q, cs$n, lower.tail = FALSE)
  lvec <- pvemdar(cs$q, cs$n, lower.tail = FALSE, log.p = TRUE)
  for (i in seq_len(nrow(cs))) {
    one <- pvemdar(cs$q[i], cs$n[i], lower.tail = FALSE)
    expect_identical(one, vec[i])
    expect_lt(rel_exact(vec[i], Q[[i]]), 1e-14)
    # log Q's error is Q's relative error; the reference's log is itself
    # rounded, by up to half an ulp of log Q
    lref <- log(as.numeric(Q[[i]]))
    expect_lt(abs(lvec[i] - lref), 1e-14 + abs(lref) * .Machine$double.eps / 2)
  }
})

test_that("the lower tail's log is within 1e-14 of exact where P is near 1", {
  # log P is about -Q there, so it keeps Q's relative accuracy only as
  # log1p(-Q): log() of P's double missed by up to 5e-13 (n = 100, x = 2)
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  Q <- exits_exact()
  cs <- exits_cases
  ll <- pvemdar(cs$q, cs$n, log.p = TRUE)
  for (i in seq_len(nrow(cs))) {
    lref <- log_bigq(1 - Q[[i]])
    expect_lt(abs(ll[i] - lref), 1e-14 * abs(lref))
  }
})

test_that("the sum of exits alone is within 1e-14 of exact, at the band's edge cases too", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  exits <- function(q, n) .Call(vemdar:::native$vemdar_first_exit, as.double(q), as.integer(n))
  # h = k - n q at 1 (n q whole), 1/2 and small, order 3 (n q just above 1),
  # Q near 1/2 and far below the range pvemdar() takes it from here
  cases <- data.frame(n = c(20, 20, 20, 10, 11, 30, 100, 60),
                      q = c(0.25, 5.5 / 20, 5.99 / 20, 0.11, 0.49, 0.8 / sqrt(30),
                            0.09, 3.2 / sqrt(60)))
  got <- exits(cases$q, cases$n)
  for (i in seq_len(nrow(cases)))
    expect_lt(rel_exact(got[i], 1 - exact_lower(cases$n[i], cases$q[i])), 1e-14)
  expect_error(exits(0.05, 10L), "1/n < d < 1/2")
})

test_that("both tails' logs and the upper tail are within 1e-14 of the reference at n = 1000", {
  # where 1 - P or the one-sided form missed by up to 6.3e-13
  ref <- reference_values()
  x <- sqrt(ref$n) * ref$d
  ref <- ref[ref$n == 1000 & x >= 1.25 & x <= 2.6, ]
  expect_gte(nrow(ref), 4)
  got <- pvemdar(ref$d, ref$n, lower.tail = FALSE)
  expect_lt(max(abs(got / ref$Q - 1)), 1e-14)
  lg <- pvemdar(ref$d, ref$n, lower.tail = FALSE, log.p = TRUE)
  expect_lt(max(abs(lg - log(ref$Q))), 1e-14)
  # the lower tail's log, where log() of P's double missed by up to 6e-13
  ll <- pvemdar(ref$d, ref$n, log.p = TRUE)
  expect_lt(max(abs(ll / log1p(-ref$Q) - 1)), 1e-14)
})
