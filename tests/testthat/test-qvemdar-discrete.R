# qvemdar() under discrete and mixed nulls: the quantiles of an exact law
# enumerated in rationals, round trips, the ends, a mixed law in closed
# form, and input rules.

# The exact law of D, D^+ and D^- for n draws from the points 1..K with
# probabilities a / sum(a): for each statistic its values n sum(a) D
# (whole numbers), sorted, with P(D <= value) as bigq.
exact_quantile_law <- function(n, a) {
  K <- length(a)
  den <- sum(a)
  grid <- as.matrix(expand.grid(rep(list(0:n), K - 1L)))
  grid <- grid[rowSums(grid) <= n, , drop = FALSE]
  counts <- cbind(grid, n - rowSums(grid))
  A <- cumsum(a)
  # D^+ = max(0, S_k / n - F_k), D^- = max(0, F_k - S_k / n) over the atoms
  dev <- t(apply(counts, 1L, cumsum)) * den - matrix(n * A, nrow(counts), K, byrow = TRUE)
  if (K == 1L) dev <- t(dev)
  plus <- pmax(apply(dev, 1L, max), 0)
  minus <- pmax(apply(-dev, 1L, max), 0)
  prob <- lapply(seq_len(nrow(counts)), function(r) {
    k <- counts[r, ]
    gmp::as.bigq(gmp::factorialZ(n) * prod(gmp::as.bigz(a)^k),
                 prod(gmp::factorialZ(k)) * gmp::as.bigz(den)^n)
  })
  prob <- do.call(c, prob)
  law <- function(stat) {
    v <- sort(unique(stat))
    cum <- do.call(c, lapply(v, function(d) sum(prob[stat <= d])))
    list(v = v, cum = cum, scale = n * den)
  }
  list(two.sided = law(pmax(plus, minus)), greater = law(plus), less = law(minus))
}

# The exact quantile by the definition: the smallest value with
# P(D <= v) >= p, or with P(D > v) <= p.
exact_quantile <- function(law, p, lower.tail) {
  p <- gmp::as.bigq(p)
  ok <- if (lower.tail) law$cum >= p else 1 - law$cum <= p
  law$v[which(as.logical(ok))[1L]] / law$scale
}

discrete_cases <- list(list(n = 1, a = c(1, 1)), list(n = 5, a = c(1, 3)),
                       list(n = 9, a = c(2, 5, 3)), list(n = 12, a = c(1, 1, 1)),
                       list(n = 7, a = c(3, 1, 6)))

test_that("quantiles of discrete nulls are those of the exact law", {
  skip_if_not_installed("gmp")
  ps <- c(1e-9, 0.001, 0.05, 0.2, 0.5, 0.8, 0.95, 0.999, 1 - 1e-9)
  for (cs in discrete_cases) {
    n <- cs$n
    F <- stats::stepfun(seq_along(cs$a), c(0, cumsum(cs$a) / sum(cs$a)))
    laws <- exact_quantile_law(n, cs$a)
    for (alt in names(laws)) for (lt in c(TRUE, FALSE)) {
      info <- sprintf("n = %g, a = %s, %s, lower.tail = %s", n,
                      paste(cs$a, collapse = ","), alt, lt)
      law <- laws[[alt]]
      ref <- vapply(ps, function(p) exact_quantile(law, p, lt), 0)
      q <- qvemdar(ps, n, lower.tail = lt, alternative = alt, cdf = F)
      expect_equal(q, ref, tolerance = 1e-14, info = info)
      expect_identical(qvemdar(log(ps), n, lower.tail = lt, log.p = TRUE,
                               alternative = alt, cdf = F), q, info = info)
      # p at an attained probability gives that value despite rounding, a
      # little past it the next
      cum <- as.numeric(law$cum)
      inner <- which(cum < 1)
      at <- if (lt) cum[inner] else 1 - cum[inner]
      past <- if (lt) at * (1 + 1e-9) else at * (1 - 1e-9)
      expect_equal(qvemdar(at, n, lower.tail = lt, alternative = alt, cdf = F),
                   law$v[inner] / law$scale, tolerance = 1e-14, info = info)
      expect_equal(qvemdar(past, n, lower.tail = lt, alternative = alt, cdf = F),
                   law$v[inner + 1L] / law$scale, tolerance = 1e-14, info = info)
      # 0 and 1: the ends of the support (the largest value has positive
      # probability; the smallest is the first with P(D <= v) > 0)
      ends <- law$v[c(1L, length(law$v))] / law$scale
      expect_equal(qvemdar(c(0, 1), n, lower.tail = lt, alternative = alt, cdf = F),
                   if (lt) ends else rev(ends), tolerance = 1e-14, info = info)
      expect_equal(qvemdar(c(-Inf, 0), n, lower.tail = lt, log.p = TRUE,
                           alternative = alt, cdf = F),
                   if (lt) ends else rev(ends), tolerance = 1e-14, info = info)
    }
  }
})

test_that("pvemdar() at a discrete quantile and just above it brackets p", {
  # P(D < q) < p <= P(D <= q) and P(D > q) <= p < P(D >= q)
  F <- stats::stepfun(c(0, 1, 2, 4), c(0, 0.15, 0.5, 0.85, 1))
  ps <- c(1e-4, 0.1, 0.5, 0.9, 0.9999)
  for (n in c(4, 60)) for (alt in c("two.sided", "greater", "less")) {
    lo <- qvemdar(ps, n, alternative = alt, cdf = F)
    up <- qvemdar(ps, n, lower.tail = FALSE, alternative = alt, cdf = F)
    # no value of the statistic lies within 1e-6 / n above a support point
    d <- 1e-6 / n
    info <- paste(n, alt)
    expect_true(all(pvemdar(lo, n, alternative = alt, cdf = F) < ps), info = info)
    expect_true(all(pvemdar(lo + d, n, alternative = alt, cdf = F) >= ps), info = info)
    expect_true(all(pvemdar(up, n, FALSE, alternative = alt, cdf = F) > ps), info = info)
    expect_true(all(pvemdar(up + d, n, FALSE, alternative = alt, cdf = F) <= ps),
                info = info)
  }
})

test_that("upper quantiles far below the double range, against binomial tails", {
  # F = 0.2 at 1 and 1 at 5: for q > 0.2, D >= q (and D^+ >= q) iff
  # S_1 >= n (0.2 + q), so the upper quantile of log-probability lp is
  # i / n - 0.2 for the least i with log P(S_1 > i) <= lp
  G <- stats::stepfun(c(1, 5), c(0, 0.2, 1))
  n <- 1000
  lt <- pbinom(0:n, n, 0.2, lower.tail = FALSE, log.p = TRUE)
  for (lp in c(-50, -300, -1000)) {
    ref <- (which(lt <= lp)[1L] - 1) / n - 0.2
    for (alt in c("two.sided", "greater"))
      expect_equal(qvemdar(lp, n, lower.tail = FALSE, log.p = TRUE, alternative = alt,
                           cdf = G), ref, tolerance = 1e-14, info = paste(lp, alt))
  }
})

test_that("a mixed null's quantiles at n = 1 are those of its closed form", {
  # uniform mass on [0, a] and (0.7, 1] of the probability scale (a = 0.4
  # as F(0.5-) is computed), an atom of 0.3 at x = 0.5 between. With one
  # draw, D^+ = 1 - F(X) and D^- = F(X-): D^+ is uniform on [0, 0.3) and
  # [1 - a, 1] with an atom at 1 - 0.7, D^- on [0, a) and (0.7, 1] with an
  # atom at a, and D = max(F, 1 - F) is a with probability 0.3, uniform on
  # [1 - a, 0.7) with density 1 and on [0.7, 1] with density 2.
  F <- jumpcdf(function(x) ifelse(x < 0.5, 0.8 * pmax(x, 0), pmin(0.7 + 0.6 * (x - 0.5), 1)),
               0.5)
  a <- attr(F, "left")
  ps <- c(0, 1e-10, 0.1, 0.25, 0.35, 0.45, 0.5, 0.65, 0.75, 0.85, 0.99, 1)
  ref <- list(two.sided = ifelse(ps <= 0.3, a, ifelse(ps <= 0.4, ps - 0.3 + (1 - a),
                                                      (1 + ps) / 2)),
              greater = ifelse(ps < 0.3 | ps > 0.6, ps, 1 - 0.7),
              less = ifelse(ps < a | ps > 0.7, ps, a))
  for (alt in names(ref)) {
    expect_equal(qvemdar(ps, 1, alternative = alt, cdf = F), ref[[alt]],
                 tolerance = 1e-15, info = alt)
    # off the atoms the upper quantile of 1 - p is the lower one of p
    cont <- ref[[alt]] != ref[[alt]][6L] & ps >= 0.1 & ps < 1
    expect_equal(qvemdar(1 - ps[cont], 1, lower.tail = FALSE, alternative = alt, cdf = F),
                 ref[[alt]][cont], tolerance = 1e-15, info = alt)
  }
  # P(D > a) = 0.7: an upper p from 0.7 up gives the atom, one below it
  # the continuous part, and a far upper tail the top of the support
  expect_equal(qvemdar(c(0.7, 0.8, 0.99), 1, lower.tail = FALSE, cdf = F), rep(a, 3),
               tolerance = 1e-15)
  expect_equal(qvemdar(c(0.6999, 1e-300), 1, lower.tail = FALSE, cdf = F),
               c(1 - a + 1e-4, 1), tolerance = 1e-12)
})

test_that("a mixed null's one-sided quantiles at n = 2 are those of the closed form", {
  # the law of the previous test. With two draws and V = F(X), W = F(X-):
  # P(D^+ <= x) = P(V_(1) >= 1/2 - x, V_(2) >= 1 - x) = S(a)^2 - (S(a) - S(b))^2
  # with S(v) = P(V >= v), a = 1/2 - x, b = 1 - x; and
  # P(D^- <= x) = P(W_(1) <= x, W_(2) <= x + 1/2) = R(c)^2 - (R(c) - R(x))^2
  # with R(w) = P(W <= w), c = x + 1/2. Both jump only at an atom's value.
  F <- jumpcdf(function(x) ifelse(x < 0.5, 0.8 * pmax(x, 0), pmin(0.7 + 0.6 * (x - 0.5), 1)),
               0.5)
  a <- attr(F, "left")
  r <- attr(F, "right")
  # the uniform mass of [0, a] and (r, 1] below v, and V's and W's laws
  cont <- function(v) pmin(pmax(v, 0), a) + pmax(pmin(v, 1) - r, 0)
  S <- function(v) 1 - cont(v) - (r - a) * (v > r)
  R <- function(w) cont(w) + (r - a) * (w >= a)
  G <- list(greater = function(x) S(0.5 - x)^2 - (S(0.5 - x) - S(1 - x))^2,
            less = function(x) R(x + 0.5)^2 - (R(x + 0.5) - R(x))^2)
  jump <- c(greater = 1 - r, less = a)
  ref <- function(Gx, at, p) {
    # continuous but at `at`: below it, on it, or above it
    below <- Gx(at - 1e-300)
    if (p > below && p <= Gx(at)) return(at)
    lo <- if (p <= below) 0 else at
    hi <- if (p <= below) at else 1
    uniroot(function(x) Gx(x) - p, c(lo, hi), tol = 1e-15)$root
  }
  ps <- c(0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.98)
  for (alt in names(G)) {
    want <- vapply(ps, function(p) ref(G[[alt]], jump[[alt]], p), 0)
    got <- qvemdar(ps, 2, alternative = alt, cdf = F)
    expect_equal(got, want, tolerance = 1e-12, info = alt)
    # both kinds occur
    expect_true(any(got == jump[[alt]]) && !all(got == jump[[alt]]), info = alt)
  }
})

test_that("a mixed null's quantiles land on atoms or solve P = p to the last bit", {
  # atoms of 0.2 at 0 and of 0.15 at 1 in an exponential law (zero-inflated)
  cdf <- function(x) ifelse(x < 0, 0, 0.2 + 0.65 * pexp(x) + 0.15 * (x >= 1))
  F <- jumpcdf(cdf, c(0, 1))
  n <- 25
  # the values D takes with positive probability: i/n - F(s) at the tops
  # of the atoms, F(s-) - j/n at their bottoms
  tops <- c(attr(F, "right"), 0)
  bottoms <- c(attr(F, "left"), 1)
  atoms <- c(outer(0:n / n, tops, "-"), outer(bottoms, 0:n / n, "-"))
  on_atom <- function(q) min(abs(atoms - q)) < 1e-15
  # (dyadic, so that 1 - p is exact)
  ps <- c(2^-7, 0.25, 0.5, 0.75, 0.9375, 1 - 2^-9)
  landed <- logical(0)
  for (lt in c(TRUE, FALSE)) for (alt in c("two.sided", "greater", "less")) {
    q <- qvemdar(ps, n, lower.tail = lt, alternative = alt, cdf = F)
    for (i in seq_along(ps)) {
      # in the tail that is at most 1/2: P(D <= q) against p, or P(D > q)
      # against 1 - p, in logs
      low <- if (lt) ps[i] <= 0.5 else ps[i] >= 0.5
      lp <- log(if (lt == low) ps[i] else 1 - ps[i])
      tail <- function(x) pvemdar(x, n, lower.tail = low, log.p = TRUE,
                                  alternative = alt, cdf = F)
      reaches <- function(l) if (low) l >= lp else l <= lp
      info <- paste(ps[i], lt, alt)
      if (on_atom(q[i])) {
        # the jump at q covers p: not reached below q, reached just above
        expect_true(!reaches(tail(q[i])) && reaches(tail(q[i] + 1e-6 / n)), info = info)
      } else {
        # continuous at q: P = p there, reached at q and not at the double
        # below
        expect_equal(tail(q[i]), lp, tolerance = 1e-12, info = info)
        prev <- q[i] - 2^(floor(log2(q[i])) - 52)
        expect_true(reaches(tail(q[i])) && !reaches(tail(prev)), info = info)
      }
      landed <- c(landed, on_atom(q[i]))
    }
  }
  # both kinds occur here
  expect_true(any(landed) && !all(landed))
})

test_that("null kinds: atoms only, no atoms, and bad input", {
  F <- stats::stepfun(1:3, c(0, 0.25, 0.5, 1))
  J <- jumpcdf(function(x) F(x), 1:3)
  ps <- c(0.1, 0.5, 0.9)
  expect_identical(qvemdar(ps, 8, cdf = J), qvemdar(ps, 8, cdf = F))
  # a jumpcdf without jumps is the continuous law
  H <- jumpcdf("punif", numeric())
  expect_identical(qvemdar(ps, 8, lower.tail = FALSE, cdf = H),
                   qvemdar(ps, 8, lower.tail = FALSE))
  expect_error(qvemdar(0.5, 5, cdf = 3), "stepfun")
  expect_error(qvemdar("a", 5, cdf = F), "'p' must be numeric")
  # recycling, attributes, NA and NaN as in the continuous case
  expect_identical(qvemdar(0.5, c(4, 8), cdf = F),
                   c(qvemdar(0.5, 4, cdf = F), qvemdar(0.5, 8, cdf = F)))
  r <- qvemdar(c(a = NA, b = 0.3, c = NaN), 5, cdf = F)
  expect_named(r, c("a", "b", "c"))
  expect_identical(is.na(r), c(a = TRUE, b = FALSE, c = TRUE))
  expect_identical(is.nan(r), c(a = FALSE, b = FALSE, c = TRUE))
  expect_identical(qvemdar(numeric(0), 5, cdf = F), numeric(0))
  # an invalid p and an invalid n: NaN, one warning
  w <- character(0)
  r <- withCallingHandlers(qvemdar(c(1.5, 0.5, 0.5), c(5, 5, 2.5), cdf = F),
                           warning = function(c) {
                             w <<- c(w, conditionMessage(c))
                             invokeRestart("muffleWarning")
                           })
  expect_identical(w, "NaNs produced")
  expect_identical(is.nan(r), c(TRUE, FALSE, TRUE))
  expect_warning(r <- qvemdar(0.1, 5, log.p = TRUE, cdf = F), "NaNs produced")
  expect_identical(r, NaN)
  expect_no_warning(r <- qvemdar(c(2, NaN), c(NA, 5), cdf = F))
  expect_identical(r, c(NA, NaN))
})
