# The distribution of D_n under a null with jumps: exact enumeration of the
# multinomial outcomes in rationals, the continuous limit against
# pvemdar(), a mixed null against its equivalent discrete one and against
# simulation, vemdar.test() with such nulls, and input checks.

# Every composition of n into K nonnegative parts, one a row.
compositions <- function(n, K) {
  if (K == 1L) return(matrix(n, 1L, 1L))
  do.call(rbind, lapply(0:n, function(a) cbind(a, compositions(n - a, K - 1L))))
}

# For probabilities a / den (whole a), the exact law of the statistics:
# for each composition, n den D^+, n den D^- (whole numbers) and the
# numerator of its multinomial probability over den^n.
enumerate_law <- function(n, a, den) {
  N <- compositions(n, length(a))
  S <- t(apply(N, 1L, cumsum))
  if (length(a) == 1L) S <- t(S)
  A <- matrix(cumsum(a), nrow(N), length(a), byrow = TRUE)
  dev <- S * den - n * A
  w <- lapply(seq_len(nrow(N)), function(r)
    gmp::factorialZ(n) / prod(gmp::factorialZ(N[r, ])) * prod(gmp::as.bigz(a)^N[r, ]))
  list(plus = pmax(apply(dev, 1L, max), 0), minus = pmax(apply(-dev, 1L, max), 0),
       w = do.call(c, w), scale = gmp::as.bigz(den)^n)
}

# P(stat >= d / (n den)) exactly, as a double
enum_upper <- function(law, stat, d) {
  sel <- stat >= d
  if (!any(sel)) return(0)
  as.numeric(gmp::as.bigq(sum(law$w[sel]), law$scale))
}

test_that("discrete nulls agree with exact enumeration, ties of q included", {
  skip_if_not_installed("gmp")
  cases <- list(list(n = 1, a = c(1, 1)), list(n = 4, a = c(1, 3)),
                list(n = 6, a = c(1, 1, 1)), list(n = 9, a = c(2, 5, 3)),
                list(n = 7, a = c(1, 2, 3, 4)), list(n = 10, a = c(3, 1, 4, 2)),
                list(n = 5, a = c(1, 1, 1, 1, 1, 5)), list(n = 12, a = c(1, 4, 1, 5, 9)))
  worst <- 0
  for (cs in cases) {
    n <- cs$n
    den <- sum(cs$a)
    law <- enumerate_law(n, cs$a, den)
    F <- stats::stepfun(seq_along(cs$a), c(0, cumsum(cs$a) / den))
    two <- pmax(law$plus, law$minus)
    # every attained value (where equality decides) and points between
    vals <- sort(unique(c(two, law$plus, law$minus)))
    vals <- vals[vals > 0]
    ds <- sort(unique(c(vals, vals[-1L] - 0.5)))
    for (d in ds) {
      q <- d / (n * den)
      for (alt in c("two.sided", "greater", "less")) {
        stat <- switch(alt, two.sided = two, greater = law$plus, less = law$minus)
        ref <- enum_upper(law, stat, d)
        up <- pvemdar(q, n, lower.tail = FALSE, alternative = alt, cdf = F)
        low <- pvemdar(q, n, alternative = alt, cdf = F)
        info <- sprintf("n = %g, a = %s, q = %g/%g, %s", n,
                        paste(cs$a, collapse = ","), d, n * den, alt)
        expect_equal(up, ref, tolerance = 1e-13, info = info)
        expect_equal(low, 1 - ref, tolerance = 1e-13, info = info)
        if (ref > 0) worst <- max(worst, abs(up / ref - 1))
        if (ref < 1) worst <- max(worst, abs(low / (1 - ref) - 1))
      }
    }
  }
  expect_lt(worst, 1e-13)
})

test_that("an ecdf is a discrete null, and logs stay finite in far tails", {
  F <- stats::ecdf(c(1, 2, 2, 3, 5))
  G <- stats::stepfun(c(1, 2, 3, 5), c(0, 0.2, 0.6, 0.8, 1))
  q <- c(0.05, 0.2, 0.45)
  expect_equal(pvemdar(q, 30, cdf = F), pvemdar(q, 30, cdf = G), tolerance = 1e-15)
  n <- 1000
  # F = 0.2, 0.6, 0.8, 1: D >= 0.75 only with S_1 >= 0.95 n or S_3 <= 0.05 n,
  # which exclude each other; D >= 0.9 is impossible
  ref <- c(pbinom(949, n, 0.2, lower.tail = FALSE, log.p = TRUE),
           pbinom(50, n, 0.8, log.p = TRUE))
  ref <- max(ref) + log1p(exp(min(ref) - max(ref)))
  lu <- pvemdar(0.75, n, lower.tail = FALSE, log.p = TRUE, cdf = F)
  expect_lt(lu, -745)
  expect_equal(lu, ref, tolerance = 1e-13)
  expect_identical(pvemdar(0.9, n, lower.tail = FALSE, cdf = F), 0)
  # D < 0.001 only at S = (200, 600, 800)
  expect_equal(pvemdar(0.001, n, log.p = TRUE, cdf = F),
               dmultinom(c(200, 400, 200, 200), prob = c(2, 4, 2, 2), log = TRUE),
               tolerance = 1e-13)
  # one inner point at F = 0.2: D >= q iff S_1 >= n (0.2 + q), a binomial
  # tail (q = 0.4 lands on S_1 = 600 exactly, which counts)
  G <- stats::stepfun(c(1, 5), c(0, 0.2, 1))
  for (q in c(0.3, 0.4, 0.5, 0.7, 0.79)) {
    lu <- pvemdar(q, n, lower.tail = FALSE, log.p = TRUE, cdf = G)
    expect_equal(lu, pbinom(round(n * (0.2 + q)) - 1, n, 0.2, lower.tail = FALSE,
                            log.p = TRUE), tolerance = 1e-13, info = q)
  }
  # upper tails far below the double range through the continuous
  # stretches' code, where the band's entries span more than doubles do and
  # each edge's exits come from a tilted pass: against the closed-form
  # one-sided sum (q >= 1/2, where the two-sided tail is twice it)
  at <- list(left = 0.5, right = 0.5)
  for (q in c(0.55, 0.8, 0.95)) {
    ref <- pvemdar(q, 600, lower.tail = FALSE, log.p = TRUE, alternative = "greater")
    for (alt in c("greater", "less"))
      expect_equal(vemdar:::discrete_log_p(q, 600, FALSE, alt, at), ref,
                   tolerance = 1e-13, info = paste(q, alt))
    expect_equal(vemdar:::discrete_log_p(q, 600, FALSE, "two.sided", at),
                 ref + log(2), tolerance = 1e-13, info = q)
  }
  # a lower tail far below the double range, through the continuous
  # stretches' code: n! (2q - 1/n)^n for q <= 1/n
  at <- list(left = 0.5, right = 0.5)
  for (n in c(1000, 1e4)) {
    q <- 0.6 / n
    expect_equal(vemdar:::discrete_log_p(q, n, TRUE, "two.sided", at),
                 pvemdar(q, n, log.p = TRUE), tolerance = 1e-12)
  }
})

test_that("many small steps at the band's edge times give the continuous law", {
  # A continuous F is exactly a discrete one with steps at every time
  # where n t -+ n q is a whole number: between them the band's range of
  # counts is constant. With more steps added at random, the law is the same.
  set.seed(11)
  for (cs in list(c(n = 20, x = 0.7), c(n = 100, x = 1.1), c(n = 300, x = 1.6))) {
    n <- cs[["n"]]
    q <- cs[["x"]] / sqrt(n)
    m <- 0:n
    t <- c((m - n * q) / n, (m + n * q) / n, runif(500))
    t <- sort(unique(t[t > 0 & t < 1]))
    # F(t_k) = t_k at the knots, and 1 at the last
    F <- stats::stepfun(c(t, 1), c(0, t, 1))
    for (alt in c("two.sided", "greater", "less")) {
      ref_up <- pvemdar(q, n, lower.tail = FALSE, alternative = alt)
      ref_lo <- pvemdar(q, n, alternative = alt)
      expect_equal(pvemdar(q, n, lower.tail = FALSE, alternative = alt, cdf = F),
                   ref_up, tolerance = 1e-10, info = paste(n, alt))
      expect_equal(pvemdar(q, n, alternative = alt, cdf = F), ref_lo,
                   tolerance = 1e-10, info = paste(n, alt))
    }
  }
})

test_that("continuous stretches match pvemdar() and the equivalent discrete null", {
  # no mass at the atoms: the continuous law, through the stretches' code
  at <- list(left = c(0.25, 0.7), right = c(0.25, 0.7), kind = "mixed")
  for (n in c(5, 40, 400)) for (x in c(0.6, 1, 1.5, 2.5)) {
    q <- x / sqrt(n)
    for (alt in c("two.sided", "greater", "less")) {
      r <- c(vemdar:::discrete_log_p(q, n, TRUE, alt, at),
             vemdar:::discrete_log_p(q, n, FALSE, alt, at))
      expect_equal(exp(r), c(pvemdar(q, n, alternative = alt),
                             pvemdar(q, n, lower.tail = FALSE, alternative = alt)),
                   tolerance = 1e-12, info = paste(n, x, alt))
    }
  }
  # atoms of mass 0.2 at 0 and 0.1 at 1 with a uniform part between: the
  # same law as the discrete null with steps at the atoms and at the edge
  # times of each stretch, whose law is exact (previous tests)
  F <- jumpcdf(function(x) ifelse(x < 0, 0, ifelse(x >= 1, 1, 0.2 + 0.7 * x)), c(0, 1))
  for (n in c(3, 25)) for (q in c(0.13, 0.3)) {
    e <- (0:n + rep(c(-1, 1), each = n + 1) * n * q) / n
    e <- e[e > 0.2 & e < 0.9]
    t <- sort(unique(c(0.2, e, 0.9, 1)))
    G <- stats::stepfun(seq_along(t), c(0, t))
    for (alt in c("two.sided", "greater", "less"))
      expect_equal(pvemdar(q, n, lower.tail = FALSE, alternative = alt, cdf = F),
                   pvemdar(q, n, lower.tail = FALSE, alternative = alt, cdf = G),
                   tolerance = 1e-13, info = paste(n, q, alt))
  }
})

test_that("a mixed null's law matches simulated statistics", {
  # exponential with atoms of 0.2 at 0 and of 0.15 at 1; fixed seed
  cdf <- function(x) ifelse(x < 0, 0, 0.2 + 0.65 * pexp(x) + 0.15 * (x >= 1))
  F <- jumpcdf(cdf, c(0, 1))
  rmix <- function(n) {
    k <- sample(3, n, replace = TRUE, prob = c(0.2, 0.15, 0.65))
    ifelse(k == 1, 0, ifelse(k == 2, 1, rexp(n)))
  }
  set.seed(2024)
  n <- 1000
  B <- 2000
  st <- t(replicate(B, vemdar:::discrete_statistic(rmix(n), F)))
  qs <- c(0.5, 0.8, 1, 1.3, 1.8) / sqrt(n)
  for (alt in c("two.sided", "greater", "less")) {
    d <- switch(alt, two.sided = pmax(st[, 1], st[, 2]), greater = st[, 1], less = st[, 2])
    p <- pvemdar(qs, n, alternative = alt, cdf = F)
    emp <- vapply(qs, function(q) mean(d < q), 0)
    # five standard errors at each point
    expect_true(all(abs(emp - p) <= 5 * sqrt(p * (1 - p) / B) + 1 / B),
                info = paste(alt, paste(signif(emp - p, 3), collapse = " ")))
  }
  # and the check can tell: the continuous law is off by several standard
  # errors (its P(D < q) is 0.46 against 0.52 at the second point)
  d <- pmax(st[, 1], st[, 2])
  pc <- pvemdar(qs, n)
  emp <- vapply(qs, function(q) mean(d < q), 0)
  expect_gt(max(abs(emp - pc) / sqrt(pc * (1 - pc) / B)), 4)
})

test_that("vemdar.test() with a Poisson null gives the exact p-value, no warning", {
  skip_if_not_installed("gmp")
  set.seed(5)
  x <- rpois(60, 2.5)
  F <- stats::stepfun(0:40, c(0, ppois(0:40, 2.5)))
  expect_silent(res <- vemdar.test(x, F))
  expect_identical(res$method, "Exact one-sample Kolmogorov-Smirnov test, discrete null")
  # the statistic by hand, from the counts: D^+ at the values, D^- at the
  # left limits (the previous value)
  Fn <- cumsum(tabulate(x + 1, 41)) / 60
  Fv <- ppois(0:40, 2.5)
  expect_equal(unname(res$statistic), max(abs(Fn - Fv)), tolerance = 1e-15)
  # against enumeration, on a null small enough to enumerate: a Poisson
  # law cut to 0..3 with the rest at 3, probabilities in 1/1000
  a <- round(1000 * dpois(0:2, 1.2))
  a <- c(a, 1000 - sum(a))
  G <- stats::stepfun(0:3, c(0, cumsum(a) / 1000))
  y <- c(0, 0, 1, 3, 3, 3, 3, 2, 3)
  n <- length(y)
  law <- enumerate_law(n, a, 1000)
  S <- cumsum(tabulate(y + 1, 4))
  dev <- S * 1000 - n * cumsum(a)
  dp <- max(dev, 0)
  dm <- max(-dev, 0)
  for (alt in c("two.sided", "greater", "less")) {
    r <- vemdar.test(y, G, alternative = alt)
    dd <- switch(alt, two.sided = max(dp, dm), greater = dp, less = dm)
    stat <- switch(alt, two.sided = pmax(law$plus, law$minus), greater = law$plus,
                   less = law$minus)
    expect_equal(unname(r$statistic), dd / (n * 1000), tolerance = 1e-15)
    expect_equal(r$p.value, enum_upper(law, stat, dd), tolerance = 1e-13, info = alt)
  }
  # the continuous law's p-value of the same statistic is conservative
  expect_gt(pvemdar(res$statistic, 60, lower.tail = FALSE), 1.5 * res$p.value)
})

test_that("a mixed null in vemdar.test(): left limits at the atoms", {
  cdf <- function(x) ifelse(x < 0, 0, 0.3 + 0.7 * punif(x))
  F <- jumpcdf(cdf, 0)
  x <- c(0, 0, 0, 0.5, 0.9)
  # D^+ at x = 0: 4 ... i = 3: 3/5 - 0.3 = 0.3; D^- at the atom's left
  # limit: F(0-) - 0 = 0, elsewhere 0.65 - 3/5 = 0.05, 0.93 - 4/5 = 0.13
  res <- vemdar.test(x, F, alternative = "greater")
  expect_equal(unname(res$statistic), 0.3, tolerance = 1e-15)
  res <- vemdar.test(x, F, alternative = "less")
  expect_equal(unname(res$statistic), 0.93 - 0.8, tolerance = 1e-14)
  expect_match(res$method, "mixed null")
  expect_equal(res$p.value, pvemdar(0.13, 5, lower.tail = FALSE, alternative = "less",
                                    cdf = F), tolerance = 1e-15)
  # an atom away from the sample: F - F_n rises up to the next point
  G <- jumpcdf(function(x) pmin(pmax(ifelse(x < 0.5, 0.8 * x, 0.6 + 0.8 * (x - 0.5)), 0), 1),
               0.5)
  expect_equal(attr(G, "left"), 0.4, tolerance = 1e-15)
  r <- vemdar.test(c(0.1, 0.2, 0.9), G, alternative = "less")
  # F(0.9-) - 2/3 = 0.92 - 2/3
  expect_equal(unname(r$statistic), 0.92 - 2 / 3, tolerance = 1e-14)
  # no jumps: the continuous test
  H <- jumpcdf("punif", numeric())
  expect_equal(vemdar.test(c(0.1, 0.6), H)$p.value, 0.82, tolerance = 1e-14)
  expect_equal(pvemdar(0.2, 10, cdf = H), pvemdar(0.2, 10), tolerance = 1e-15)
})

test_that("a null that is not a distribution function is an error", {
  expect_error(pvemdar(0.1, 10, cdf = stats::stepfun(1:2, c(0, 0.7, 0.4))), "decreases")
  expect_error(pvemdar(0.1, 10, cdf = stats::stepfun(1:2, c(0.1, 0.7, 1))), "starts at 0")
  expect_error(pvemdar(0.1, 10, cdf = stats::stepfun(1:2, c(0, 0.7, 0.9))), "ends at 1")
  expect_error(pvemdar(0.1, 10, cdf = stats::stepfun(1:2, c(0, 1.2, 1))), "outside")
  expect_error(pvemdar(0.1, 10, cdf = stats::stepfun(1:2, c(0, 0.5, 1), right = TRUE)),
               "right")
  expect_error(pvemdar(0.1, 10, cdf = 3), "stepfun")
  expect_error(jumpcdf("pnorm", 0), "does not jump")
  expect_error(jumpcdf("ppois", 2, lambda = 1), "does not jump")
  expect_error(jumpcdf(function(x) ifelse(x < 0, 0, 1.5), 0), "\\[0, 1\\]")
  expect_error(jumpcdf(function(x) ifelse(x < 0, 0, 0.5 - 0.1 * (x >= 1)), c(0, 1)),
               "does not jump|decreases")
  expect_error(jumpcdf("punif", c(0.5, NA)), "finite")
  expect_error(jumpcdf("punif", c(0.5, 0.5)), "repeat")
  expect_error(jumpcdf(function(x) rep(NA_real_, length(x)), 1), "NA")
  # with its left limits given, a rounding p-function is fine
  # (past 15 the steps round off to nothing, and a jump must be one)
  P <- jumpcdf("ppois", 0:15, lambda = 1, left = c(0, ppois(0:14, 1)))
  expect_equal(pvemdar(0.2, 15, cdf = P),
               pvemdar(0.2, 15, cdf = stats::stepfun(0:30, c(0, ppois(0:30, 1)))),
               tolerance = 1e-12)
  expect_error(vemdar.test(1:3, P, lambda = 2), "jumpcdf")
  # NA in, NA out, with recycling and attributes as elsewhere
  F <- stats::stepfun(1:2, c(0, 0.5, 1))
  expect_identical(pvemdar(c(a = NA, b = 0.3), 5, cdf = F)[1], c(a = NA_real_))
  expect_true(is.nan(pvemdar(NaN, 5, cdf = F)))
  expect_identical(pvemdar(c(0, -1), 5, cdf = F), c(0, 0))
  expect_identical(pvemdar(c(1, 2), 5, lower.tail = FALSE, cdf = F), c(0, 0))
  expect_warning(pvemdar(0.3, 2.5, cdf = F), "NaN")
})

test_that("pairs recycle as in the continuous entry points", {
  F <- stats::stepfun(1:3, c(0, 0.2, 0.7, 1))
  one <- function(q, n) pvemdar(q, n, lower.tail = FALSE, cdf = F)
  # the longer argument's attributes; pair i takes q[i] with n recycled, and
  # n within 1e-7 of a whole number counts as that number
  q <- matrix(c(0.1, 0.25, 0.4, 0.6), 2, dimnames = list(c("u", "v"), NULL))
  r <- one(q, c(3, 7 + 1e-9))
  expect_identical(attributes(r), attributes(q))
  expect_identical(c(r), c(one(0.1, 3), one(0.25, 7), one(0.4, 3), one(0.6, 7)))
  r <- one(0.3, c(a = 4, b = 9, c = 12))
  expect_identical(r, c(a = one(0.3, 4), b = one(0.3, 9), c = one(0.3, 12)))
  # sizes that are no whole number: NaN where the continuous law has it, one
  # warning for the call
  n <- c(4.5, 4 + 1e-6, 4 + 1e-8, 0, -3, Inf)
  w <- character(0)
  r <- withCallingHandlers(one(0.3, n), warning = function(c) {
    w <<- c(w, conditionMessage(c))
    invokeRestart("muffleWarning")
  })
  expect_identical(w, "NaNs produced")
  expect_identical(is.nan(r), is.nan(suppressWarnings(pvemdar(0.3, n))))
  expect_identical(r[3], one(0.3, 4))
})

test_that("a long evaluation stops at an interrupt or an error, and frees its buffers", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(identical(Sys.getenv("VEMDAR_MEMCHECK"), "tsan"), "signals are deferred under ThreadSanitizer")
  # 1e5 points at n = 1e5: many polls of work. The internal hook stops it at
  # its second poll, by SIGINT (as Ctrl-C) or by an R error (as a time limit),
  # whatever the speed of the code.
  n <- 1e5
  F <- stats::stepfun(seq_len(n), c(0, seq_len(n) / n))
  long <- function() pvemdar(1.36 / sqrt(n), n, lower.tail = FALSE, cdf = F)
  at_poll <- function(kind) {
    old <- options(vemdar.debug_poll = stats::setNames(2, kind))
    on.exit(options(old))
    tryCatch({
      long()
      "finished"
    }, interrupt = function(e) "interrupted", error = conditionMessage)
  }
  expect_identical(at_poll("interrupt"), "interrupted")
  expect_match(at_poll("error"), "^vemdar.debug_poll: error at poll 2,")
  G <- stats::stepfun(1:2, c(0, 0.5, 1))
  # P(D_2 >= 0.5) under two equal atoms: S_1 = 0 or 2, probability 1/2
  expect_equal(pvemdar(0.5, 2, lower.tail = FALSE, cdf = G), 0.5, tolerance = 1e-15)
})

test_that("far tails where every observation falls at or below one atom keep that mass", {
  skip_if_memcheck()
  # D >= q only when all n observations are at or below an atom of
  # probability p (or all above one): closed forms p^n, and the two
  # disjoint sides add for the two-sided statistic
  two <- function(p) stats::stepfun(c(0, 1), c(0, p, 1))
  mixed <- jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)
  cases <- list(
    list(cdf = two(0.7), q = 0.3, alt = "greater", ref = function(n) n * log(0.7)),
    list(cdf = two(0.7), q = 0.7, alt = "less", ref = function(n) n * log(0.3)),
    list(cdf = two(0.5), q = 0.5, alt = "two.sided", ref = function(n) log(2) + n * log(0.5)),
    list(cdf = two(0.25), q = 0.75, alt = "two.sided", ref = function(n) n * log(0.25)),
    list(cdf = mixed, q = 0.7, alt = "greater", ref = function(n) n * log(0.3)))
  for (n in c(1000, 1100, 1450, 1500, 2000, 3400, 5000)) for (i in seq_along(cases)) {
    cs <- cases[[i]]
    lp <- pvemdar(cs$q, n, lower.tail = FALSE, log.p = TRUE, alternative = cs$alt,
                  cdf = cs$cdf)
    expect_equal(lp, cs$ref(n), tolerance = 1e-14, info = paste(n, i))
  }
  # the test's p-value is that tail, not 0
  r <- vemdar.test(rep(0, 1500), two(0.7), alternative = "greater")
  expect_equal(log(r$p.value), 1500 * log(0.7), tolerance = 1e-13)
})

test_that("far tails next to the all-at-one-atom event agree with exact rationals", {
  skip_if_not_installed("gmp")
  lq <- function(x) log(gmp::numerator(x)) - log(gmp::denominator(x))
  # atoms of 1/5, 3/5, 1/5: D^+ >= 0.8 - 3/n iff at least n - 3 observations
  # at the first; D^- >= 0.8 - 3/n iff at most 3 at or below the second
  F <- stats::stepfun(1:3, c(0, 0.2, 0.8, 1))
  # four atoms of 1/4: D >= 3/4 - 1/n iff at least n - 1 at the first or at
  # most 1 at or below the third (exclusive): 2 (1 + 3n) / 4^n
  G <- stats::stepfun(1:4, c(0, 0.25, 0.5, 0.75, 1))
  for (n in c(1000, 2500, 5000)) {
    j <- 0:3
    top <- sum(gmp::chooseZ(n, j) * gmp::as.bigz(4)^j)
    ref <- lq(gmp::as.bigq(top, gmp::as.bigz(5)^n))
    q <- 0.8 - 3 / n
    for (alt in c("greater", "less"))
      expect_equal(pvemdar(q, n, lower.tail = FALSE, log.p = TRUE, alternative = alt, cdf = F),
                   ref, tolerance = 1e-14, info = paste(n, alt))
    ref <- lq(gmp::as.bigq(2 * (1 + 3 * gmp::as.bigz(n)), gmp::as.bigz(4)^n))
    expect_equal(pvemdar(0.75 - 1 / n, n, lower.tail = FALSE, log.p = TRUE, cdf = G),
                 ref, tolerance = 1e-14, info = n)
  }
})

test_that("a null given by its name is found in the caller's frame, then dispatched", {
  local_nulls <- function() {
    F <- stats::stepfun(-3:3, c(0, stats::pnorm(-3:2), 1))
    E <- stats::ecdf(c(-1, 0, 0, 1, 2))
    J <- jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)
    samples <- list(F = c(-1, -1, 0, 0, 0, 1, 2, 2), E = c(-1, 0, 0, 1, 2, 2, 2),
                    J = c(0, 0, 0, 0.4, 1.3, 2.2))
    for (nm in names(samples)) {
      x <- samples[[nm]]
      by_name <- vemdar.test(x, nm)
      by_object <- vemdar.test(x, get(nm))
      expect_match(by_name$method, if (nm == "J") "mixed null" else "discrete null",
                   info = nm)
      expect_identical(by_name$p.value, by_object$p.value, info = nm)
      expect_identical(by_name$statistic, by_object$statistic, info = nm)
      expect_identical(pvemdar(c(0.2, 0.5), 8, lower.tail = FALSE, cdf = nm),
                       pvemdar(c(0.2, 0.5), 8, lower.tail = FALSE, cdf = get(nm)),
                       info = nm)
      expect_identical(qvemdar(c(0.1, 0.9), 8, cdf = nm),
                       qvemdar(c(0.1, 0.9), 8, cdf = get(nm)), info = nm)
    }
  }
  local_nulls()
  expect_error(pvemdar(0.2, 8, cdf = "no_such_function_here"), "no_such_function_here")
})

test_that("a function null that cannot be a distribution function is an error", {
  set.seed(3)
  x <- rnorm(50)
  expect_error(vemdar.test(x, function(q) 1 - pnorm(q)), "decreas")
  expect_error(vemdar.test(x, function(q) 1 - pnorm(q), alternative = "greater"), "decreas")
  # limits: towards 0.8 at the top, from 0.2 at the bottom
  expect_error(jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.5 * pexp(x)), 0),
               "tends to 0.8 at Inf")
  expect_error(jumpcdf(function(x) 0.2 + 0.8 * ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0),
               "tends to 0.2 at -Inf")
  # a continuous part that falls between the jumps (F is 0.75 at both
  # jumps' inner ends, 0.5 halfway)
  expect_error(jumpcdf(function(x) ifelse(x < 0, 0, ifelse(x < 2, 0.5 + 0.25 * (x - 1)^2, 1)),
                       c(0, 2)), "decreases")
  # not vectorised: one value for a vector of points, or an error there
  expect_error(jumpcdf(function(x) if (x < 0) 0 else 0.3 + 0.7 * pexp(x), 0), "vectorised")
  expect_error(jumpcdf(function(x) 0.5, 0), "vectorised")
  # a fall that only the data show: up to 0.9 at 1, down to 0.7 at 2
  K <- jumpcdf(function(x) ifelse(x < 0, 0, ifelse(x < 1, 0.5 + 0.4 * x,
               ifelse(x < 2, 0.9 - 0.2 * (x - 1), 0.7 + 0.3 * pexp(x - 2)))), 0)
  expect_error(vemdar.test(c(0, 0.5, 1, 1.5, 3), K), "decreas")
  expect_silent(vemdar.test(c(0, 0.5, 0.9, 3), K))
})

test_that("data that contradict the declared null draw a warning", {
  J <- jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)
  # ties at the atom are expected; elsewhere they have probability 0
  expect_silent(vemdar.test(c(0, 0, 0, 0.5, 1.2), J))
  expect_warning(r <- vemdar.test(c(0, 0, 0.5, 0.5, 1.2), J), "ties")
  expect_equal(r$p.value, pvemdar(unname(r$statistic), 5, lower.tail = FALSE, cdf = J),
               tolerance = 1e-15)
  # a discrete null has no mass between its jumps
  F <- stats::stepfun(0:2, c(0, 0.3, 0.6, 1))
  expect_silent(vemdar.test(c(0, 0, 1, 2), F))
  expect_warning(vemdar.test(c(0, 0.5, 1, 2), F), "no mass")
  # and a continuous null has no ties
  expect_warning(vemdar.test(c(0.1, 0.1, 0.5), "punif"), "ties")
})

test_that("exact = FALSE under a discrete null gives the continuous limit and says so", {
  F <- stats::stepfun(0:40, c(0, ppois(0:40, 2.5)))
  set.seed(5)
  x <- rpois(60, 2.5)
  k <- 1:100
  for (alt in c("two.sided", "greater", "less")) {
    r <- vemdar.test(x, F, exact = FALSE, alternative = alt)
    d <- unname(r$statistic)
    ref <- if (alt == "two.sided") 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * 60 * d^2)) else
      exp(-2 * 60 * d^2)
    expect_equal(r$p.value, ref, tolerance = 1e-14, info = alt)
    expect_match(r$method, "^Asymptotic one-sample Kolmogorov-Smirnov test", info = alt)
    expect_match(r$method, "continuous limiting distribution, conservative for a discrete null",
                 fixed = TRUE, info = alt)
    # it is conservative here: above the exact p-value
    expect_gt(r$p.value, vemdar.test(x, F, alternative = alt)$p.value)
  }
  J <- jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)
  expect_match(vemdar.test(c(0, 0, 0.4, 1.3), J, exact = FALSE)$method,
               "conservative for a mixed null", fixed = TRUE)
})

test_that("a tiny q > 0 gives P(D = 0) for every alternative", {
  F4 <- stepfun(1:4, (0:4) / 4)
  # P(D+ = 0), P(D- = 0) and P(D = 0) by enumerating all 4^4 samples
  s <- as.matrix(expand.grid(rep(list(1:4), 4)))
  cum <- t(apply(s, 1, function(r) cumsum(tabulate(r, 4))))
  zero <- c(greater = mean(apply(cum, 1, function(c) all(c <= 1:4))),
            less = mean(apply(cum, 1, function(c) all(c >= 1:4))),
            two.sided = mean(apply(cum, 1, function(c) all(c == 1:4))))
  for (alt in names(zero)) {
    expect_equal(pvemdar(c(1e-15, 1e-12, 1e-8, 0.1), 4, alternative = alt, cdf = F4),
                 rep(zero[[alt]], 4), tolerance = 1e-14, info = alt)
    expect_equal(pvemdar(1e-12, 4, lower.tail = FALSE, alternative = alt, cdf = F4),
                 1 - zero[[alt]], tolerance = 1e-14, info = alt)
    expect_equal(pvemdar(0, 4, alternative = alt, cdf = F4), 0, info = alt)
  }
  # a sample that meets the null exactly: D = 0, whatever the rounding
  F10 <- stepfun(1:10, seq(0, 1, by = 0.1))
  for (alt in names(zero)) {
    r <- vemdar.test(1:10, F10, alternative = alt)
    expect_equal(unname(r$statistic), 0, info = alt)
    expect_equal(r$p.value, 1, info = alt)
  }
})
