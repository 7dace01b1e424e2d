# The two-sided upper tail where it switches between the one-sided form and
# 1 - P from an evaluator (1/n < q < 1/2, Q about 1e-4 .. 1e-3 at small n),
# against exact rationals.

ns <- asNamespace("vemdar")

# q on the grid of 2^-12 around the switch of each evaluator at n: the two
# grid points on either side of the q where log P+ = sum_switch().
switch_grid <- function(n) {
  q <- unlist(lapply(c(FALSE, TRUE), function(mat) {
    ldec <- ns$sum_switch(ns$evaluator_error(n, mat), n)
    f <- function(q) ns$log_plus(q, n) - ldec
    if (f(0.4999) > 0)
      return(NULL)   # no q < 1/2 reaches it
    qs <- uniroot(f, c(1.01 / n, 0.4999), tol = 1e-12)$root
    (floor(qs * 4096) + c(-1, 0, 1, 2)) / 4096
  }))
  sort(unique(q[q > 1 / n & q < 0.5]))
}

# Exact Q, P and P+ at those points, computed once for the file.
exact_cache <- new.env()
switch_table <- function() {
  if (is.null(exact_cache$tab)) {
    ns_ <- c(20, 30, 35, 49, 55, 90)
    exact_cache$tab <- do.call(rbind, lapply(ns_, function(n) {
      do.call(rbind, lapply(switch_grid(n), function(q) {
        P <- exact_lower(n, q)
        data.frame(n = n, q = q, P = I(list(P)), Q = I(list(1 - P)),
                   Pplus = as.numeric(exact_plus(n, q)))
      }))
    }))
  }
  exact_cache$tab
}

rel_to <- function(x, ref) as.numeric(abs((gmp::as.bigq(x) - ref) / ref))

test_that("the case that missed by 1.2e-11 at n = 49 is within 5e-12", {
  skip_if_not_installed("gmp")
  q <- 0.286419460010639
  ex <- 1 - exact_lower(49, q)
  expect_lt(abs(as.numeric(ex) / 4.7274147487036004e-4 - 1), 1e-16)
  for (me in c("auto", "vector", "matrix")) {
    expect_lt(rel_to(pvemdar(q, 49, lower.tail = FALSE, method = me), ex), 5e-12)
    expect_lt(rel_to(pvemdar(c(q, 0.2), 49, lower.tail = FALSE, method = me)[1], ex), 5e-12)
  }
})

test_that("the upper tail is within 5e-12 of exact on both sides of the switch", {
  # and the lower tail within 1e-14
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  tab <- switch_table()
  expect_gte(nrow(tab), 30)
  for (me in c("auto", "vector", "matrix")) {
    # vectorised over all pairs, and pair by pair
    vec <- pvemdar(tab$q, tab$n, lower.tail = FALSE, method = me)
    lvec <- pvemdar(tab$q, tab$n, lower.tail = FALSE, log.p = TRUE, method = me)
    for (i in seq_len(nrow(tab))) {
      one <- pvemdar(tab$q[i], tab$n[i], lower.tail = FALSE, method = me)
      expect_identical(one, vec[i])
      expect_identical(pvemdar(tab$q[i], tab$n[i], lower.tail = FALSE, log.p = TRUE,
                               method = me), lvec[i])
      rel <- rel_to(one, tab$Q[[i]])
      # the lower tail, about 1 - 1e-3 here, is 1 - Q where Q is by the
      # one-sided form: the form must be good to its own digits there too
      rel_lo <- rel_to(pvemdar(tab$q[i], tab$n[i], method = me), tab$P[[i]])
      if (rel >= 5e-12 || rel_lo >= 1e-14)
        fail(sprintf("method %s, n = %g, q = %.10g: relative error %.3g (lower tail %.3g)",
                     me, tab$n[i], tab$q[i], rel, rel_lo))
      else
        succeed()
    }
  }
})

test_that("the one-sided form is within its bound, and beats the plain correction", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  tab <- switch_table()
  lp <- ns$log_plus(tab$q, tab$n)
  form <- exp(ns$log_upper_sum(lp, tab$q, tab$n))
  plain <- 2 * exp(lp) * (1 - exp(3 * lp))
  rel_form <- mapply(rel_to, form, tab$Q)
  rel_plain <- mapply(rel_to, plain, tab$Q)
  bound <- ns$upper_sum_error_refined(tab$Pplus, tab$n)
  # the bound, with the rounding of the sum (a few units in 1e-16)
  expect_true(all(rel_form <= bound + 1e-15))
  # the plain form's error is (P+)^3 (1 - g), g << 1 at small n: ten times
  # and more above the refined form's where either matters
  big <- rel_plain > 1e-13
  expect_gt(sum(big), 10)
  expect_true(all(rel_form[big] < rel_plain[big] / 10))
})

test_that("evaluator_error() is at least twice each evaluator's exact error", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  tab <- switch_table()
  # and in the bulk, where the lower tail is about 1/2
  bulk <- data.frame(n = c(20, 55, 90), q = round(0.83 / sqrt(c(20, 55, 90)) * 4096) / 4096)
  bulk$P <- I(lapply(seq_len(nrow(bulk)), function(i) exact_lower(bulk$n[i], bulk$q[i])))
  all_p <- rbind(tab[c("n", "q", "P")], bulk)
  for (mat in c(FALSE, TRUE)) {
    got <- vapply(seq_len(nrow(all_p)), function(i) if (mat)
      .Call(ns$C_pKolmogorov2x, all_p$q[i], as.integer(all_p$n[i])) else
        .Call(ns$C_pvemdar2x, all_p$q[i], as.integer(all_p$n[i])), 0)
    err <- mapply(function(x, P) abs(as.numeric(gmp::as.bigq(x) - P)), got, all_p$P)
    expect_true(all(2 * err <= ns$evaluator_error(all_p$n, rep(mat, nrow(all_p)))))
  }
})

test_that("far upper tails keep their digits as values, not only as logs", {
  # exp() of a double log near -600 would be 7e-14 off; the value comes from
  # the terms' logs in double-double (q >= 1/2 and q < 1/2, to below
  # 1e-270), within the 2.2e-16 that ?pvemdar promises, on every platform
  # (the CI's cross stage runs this where long double is double)
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  # the relative error against the exact rational, taken exactly
  rel_err <- function(got, exact) abs(as.numeric((gmp::as.bigq(got) - exact) / exact))
  cases <- data.frame(n = c(100, 200, 300, 500, 1000, 1000), x = c(6, 9, 14, 10, 12, 17))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$x[i] / sqrt(n)
    exact <- exact_plus(n, q)
    want <- as.numeric(exact)
    lab <- sprintf("n = %g, sqrt(n) q = %g", n, cases$x[i])
    expect_lt(rel_err(pvemdar(q, n, lower.tail = FALSE, alternative = "greater"), exact),
              .Machine$double.eps, label = lab)
    # the two-sided tail is 2 P+ to far below rounding here
    expect_lt(rel_err(pvemdar(q, n, lower.tail = FALSE), 2 * exact), .Machine$double.eps,
              label = lab)
    expect_lt(abs(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE) - log(2 * want)),
              4 * .Machine$double.eps * abs(log(want)), label = lab)
  }
})

test_that("far upper tails summed at a stride keep their digits (exact rationals)", {
  # q a short binary fraction keeps the rationals small at n in the
  # thousands, where the bell of terms is summed on interleaved grids
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  rel_err <- function(got, exact) abs(as.numeric((gmp::as.bigq(got) - exact) / exact))
  cases <- data.frame(n = c(2000, 4096, 4096), q = c(1 / 4, 1 / 8, 1 / 4))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    q <- cases$q[i]
    exact <- exact_plus(n, q)
    lab <- sprintf("n = %g, q = %g", n, q)
    expect_lt(rel_err(pvemdar(q, n, lower.tail = FALSE, alternative = "greater"), exact),
              .Machine$double.eps, label = lab)
    lexact <- log_bigq(exact)
    expect_lt(abs(pvemdar(q, n, lower.tail = FALSE, alternative = "greater", log.p = TRUE) -
                    lexact), 4 * .Machine$double.eps * abs(lexact), label = lab)
  }
})

test_that("far upper tails at large n match the one-sided sum in quadruple precision", {
  # P+ from tools/reference (ksref -p: every term of the sum in __float128)
  # at n = 5000 .. 1e8 and sqrt(n) q = 5 .. 18, n = 1e3 .. 1e6 and
  # sqrt(n) q = 2.61 .. 4.64 (where the expansion's bound exceeds 1e-14 of
  # Q), and n = 3000, 1e4 where Q crosses half an ulp of 1
  skip_if_not_installed("gmp")
  raw <- utils::read.csv(test_path("fixtures", "plus_quad.csv"), colClasses = "character")
  n <- as.numeric(raw$n)
  q <- as.numeric(raw$d)
  greater <- pvemdar(q, n, lower.tail = FALSE, alternative = "greater")
  two <- pvemdar(q, n, lower.tail = FALSE)
  two_lower <- pvemdar(q, n)
  two_lower_log <- pvemdar(q, n, log.p = TRUE)
  two_log <- pvemdar(q, n, lower.tail = FALSE, log.p = TRUE)
  lg <- pvemdar(q, n, lower.tail = FALSE, alternative = "greater", log.p = TRUE)
  lower_lg <- pvemdar(q, n, alternative = "greater", log.p = TRUE)
  rel <- function(got, exact) abs(as.numeric((gmp::as.bigq(got) - exact) / exact))
  for (i in seq_along(n)) {
    exact <- dec_bigq(raw$Pplus[i])
    lexact <- log_bigq(exact)
    lab <- sprintf("n = %g, sqrt(n) q = %.4g", n[i], sqrt(n[i]) * q[i])
    expect_lt(rel(greater[i], exact), 2 * .Machine$double.eps, label = lab)
    # the log's error is the value's relative error plus the log's rounding
    expect_lt(abs(lg[i] - lexact), 4 * .Machine$double.eps * max(1, abs(lexact)), label = lab)
    # the lower tail's log, log(1 - P+), to a few ulps of itself
    expect_lt(abs(lower_lg[i] / log1p(-as.numeric(exact)) - 1), 4 * .Machine$double.eps,
              label = lab)
    # the two-sided tail is 2 P+ to within P+^3 < 1e-17 of it here
    expect_lt(rel(two[i], 2 * exact), 1e-14, label = lab)
    expect_lt(abs(two_log[i] - log_bigq(2 * exact)), 1e-14, label = lab)
    # the lower tail 1 - Q within an ulp of 1, also where it rounds to 1
    expect_lt(abs(as.numeric(gmp::as.bigq(two_lower[i]) - (1 - 2 * exact))), 2^-53,
              label = lab)
    # and its log, log(1 - Q), to a few ulps of itself
    expect_lt(abs(two_lower_log[i] / log1p(-as.numeric(2 * exact)) - 1),
              4 * .Machine$double.eps, label = lab)
  }
})

test_that("the upper tail keeps 1e-14 of Q between the grid's sample sizes", {
  # Q from tools/reference (ksref) where the expansion's and the one-sided
  # form's bounds, judged in P, let the upper tail miss 1e-14 relative
  # (up to 1.5e-13 at n = 5000, sqrt(n) q = 1.95); n = 5000 .. 1e5
  raw <- utils::read.csv(test_path("fixtures", "upper_reference.csv"), colClasses = "character")
  n <- as.numeric(raw$n)
  q <- as.numeric(raw$d)
  ref <- as.numeric(raw$Q)
  got <- pvemdar(q, n, lower.tail = FALSE)
  lg <- pvemdar(q, n, lower.tail = FALSE, log.p = TRUE)
  # the lower tail's log, about -Q, keeps Q's relative accuracy (it was
  # 1.1e-13 off at n = 5000, sqrt(n) q = 1.75, where the expansion answers)
  ll <- pvemdar(q, n, log.p = TRUE)
  lab <- sprintf("n = %g, sqrt(n) q = %.3g", n, sqrt(n) * q)
  for (i in seq_along(n)) {
    expect_lt(abs(got[i] / ref[i] - 1), 1e-14, label = lab[i])
    expect_lt(abs(lg[i] / log(ref[i]) - 1), 1e-14, label = lab[i])
    expect_lt(abs(ll[i] / log1p(-ref[i]) - 1), 1e-14, label = lab[i])
  }
  # the same pairs one at a time take the same choice
  expect_identical(vapply(seq_along(n), function(i) pvemdar(q[i], n[i], lower.tail = FALSE), 0),
                   got)
})
