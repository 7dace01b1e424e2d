# vemdar.test(x, y) with a second sample and qvemdar2(): p-values and
# quantiles against the enumeration of every arrangement, the statistic
# against the empirical distribution functions, the limit, arguments.

# Statistics from the two empirical distribution functions at every pooled
# value, in integers: n #{x <= t} - m #{y <= t}.
ecdf_lattice <- function(x, y) {
  t <- unique(c(x, y))
  v <- vapply(t, function(s) length(y) * sum(x <= s) - length(x) * sum(y <= s), 0)
  c(two.sided = max(abs(v)), greater = max(v, 0), less = max(-v, 0))
}

# P(K >= k) as an exact share of the arrangements, as a double.
enumerated_upper <- function(stats, k, m, n) {
  as.numeric(gmp::as.bigq(sum(stats >= k), gmp::chooseZ(m + n, m)))
}

test_that("the result is an htest with the fields of the two-sample KS test", {
  x <- c(0.61, 0.29, NA, 0.06, 0.59, -1.73)
  yy <- c(1.2, -0.3, 0.8, 0.44, NaN, 2.1, 0.05)
  alts <- c(two.sided = "two-sided", greater = "the CDF of x lies above that of y",
            less = "the CDF of x lies below that of y")
  stat_names <- c(two.sided = "D", greater = "D^+", less = "D^-")
  k <- ecdf_lattice(x[!is.na(x)], yy[!is.na(yy)])
  for (alt in names(alts)) for (exact in list(NULL, TRUE, FALSE)) {
    res <- vemdar.test(x, yy, alternative = alt, exact = exact)
    expect_identical(class(res), c("ks.test", "htest"))
    expect_identical(res$alternative, alts[[alt]])
    expect_identical(res$statistic, setNames(k[[alt]] / 30, stat_names[[alt]]))
    expect_identical(res$data.name, "x and yy")
    expect_identical(res$exact, !isFALSE(exact))
    expect_identical(res$method, if (isFALSE(exact))
      "Asymptotic two-sample Kolmogorov-Smirnov test" else
        "Exact two-sample Kolmogorov-Smirnov test")
    expect_identical(res$data, list(x = x[!is.na(x)], y = yy[!is.na(yy)]))
    expect_named(res$p.value, NULL)
  }
  expect_identical(vemdar.test(x[1:3], yy + 1)$data.name, "x[1:3] and yy + 1")
})

test_that("exact p-values are the enumerated share of arrangements", {
  skip_if_not_installed("gmp")
  set.seed(11)
  cases <- list(
    list(x = c(0.3, 1.2, 2.5), y = c(0.1, 0.2, 0.5, 0.9, 1.7, 3)),
    list(x = rnorm(7), y = rnorm(6, 1)),
    list(x = rnorm(8), y = rnorm(8, 0.4)),
    list(x = runif(4), y = runif(10)),
    # ties within and across the samples, a block holding both
    list(x = c(1, 1, 2, 3, 3, 5), y = c(1, 2, 2, 4, 5, 5, 5, 6)),
    list(x = round(rnorm(9), 0), y = round(rnorm(7, 0.5), 0)),
    # one value throughout: D = 0 and p = 1
    list(x = c(2, 2, 2), y = c(2, 2)),
    # infinite values are ordered like the rest
    list(x = c(-Inf, 0.5, Inf, 2), y = c(Inf, 1, 3, -1, 0.25)))
  for (cs in cases) {
    m <- length(cs$x)
    n <- length(cs$y)
    blocks <- rle(sort(c(cs$x, cs$y)))$lengths
    stats <- enumerate_statistic(m, n, blocks)
    k <- ecdf_lattice(cs$x, cs$y)
    for (alt in colnames(stats)) {
      expect_no_warning(res <- vemdar.test(cs$x, cs$y, alternative = alt))
      expect_identical(res$statistic[[1]], k[[alt]] / (m * n))
      expect_identical(res$method, "Exact two-sample Kolmogorov-Smirnov test")
      expect_equal(res$p.value, enumerated_upper(stats[, alt], k[[alt]], m, n),
                   tolerance = 1e-12)
    }
  }
})

test_that("swapping the samples swaps the one-sided alternatives", {
  set.seed(5)
  x <- round(rgamma(40, 2), 1)
  y <- round(rgamma(55, 2.4), 1)
  for (exact in c(TRUE, FALSE)) {
    g <- vemdar.test(x, y, alternative = "greater", exact = exact)
    l <- vemdar.test(y, x, alternative = "less", exact = exact)
    expect_identical(unname(g$statistic), unname(l$statistic))
    expect_equal(g$p.value, l$p.value, tolerance = 1e-13)
    expect_equal(vemdar.test(x, y, exact = exact)$p.value,
                 vemdar.test(y, x, exact = exact)$p.value, tolerance = 1e-13)
  }
})

test_that("the statistic is exact in integers at large sizes with ties", {
  set.seed(3)
  x <- round(rnorm(3000), 2)
  y <- round(rnorm(2100, 0.05), 2)
  k <- ecdf_lattice(x, y)
  for (alt in names(k))
    expect_identical(vemdar.test(x, y, alternative = alt, exact = FALSE)$statistic[[1]],
                     k[[alt]] / (3000 * 2100))
})

test_that("the limit is Kolmogorov's, and the exact p-value near it at large sizes", {
  set.seed(8)
  x <- rnorm(2000)
  y <- rnorm(2000, 0.06)
  z <- sqrt(2000 * 2000 / 4000)
  for (alt in c("two.sided", "greater", "less")) {
    a <- vemdar.test(x, y, alternative = alt, exact = FALSE)
    e <- vemdar.test(x, y, alternative = alt)
    d <- a$statistic[[1]]
    limit <- if (alt == "two.sided")
      2 * sum((-1)^(0:99) * exp(-2 * (1:100)^2 * z^2 * d^2)) else exp(-2 * z^2 * d^2)
    expect_equal(a$p.value, limit, tolerance = 1e-13)
    # the exact law differs from the limit by O(1 / sqrt(m n / (m + n)))
    expect_lt(abs(e$p.value - a$p.value), 1 / z)
  }
  # and across the bulk of the two-sided law
  for (k in c(40, 60, 80, 100) * 2000) {
    ex <- two_sample_tail(k, 2000, 2000, "two.sided", FALSE, FALSE)
    lim <- 2 * sum((-1)^(0:99) * exp(-2 * (1:100)^2 * z^2 * (k / 2000^2)^2))
    expect_lt(abs(ex - lim), 1 / z)
  }
})

test_that("under the null the exact p-values have their level", {
  set.seed(20240101)
  draws <- 200
  p <- vapply(seq_len(draws), function(i) {
    v <- round(rnorm(700), 1)
    vemdar.test(v[1:300], v[301:700])$p.value
  }, 0)
  # rejections at 5% and 50% are binomial with at most those rates (the
  # law is discrete, so slightly below); bounds of probability 1e-4
  for (level in c(0.05, 0.5)) {
    hits <- sum(p <= level)
    expect_lte(hits, qbinom(1e-4, draws, level, lower.tail = FALSE))
    expect_gte(hits, qbinom(1e-4, draws, 0.9 * level))
  }
})

test_that("qvemdar2 gives the enumerated quantiles and critical values", {
  skip_if_not_installed("gmp")
  cases <- list(list(m = 2, n = 3), list(m = 4, n = 6), list(m = 5, n = 5),
                # the pooled sample's ties: blocks of 2, 1, 3, 1, 1, 2, 1
                list(m = 5, n = 6, ties = c(1, 1, 2, 3, 3, 3, 4, 5, 6, 6, 7)))
  # none of them a probability of these laws (multiples of 1/10, 1/210,
  # 1/252, 1/462), where rounding would decide
  ps <- c(0, 1e-3, 0.012, 0.052, 0.13, 0.31, 0.52, 0.77, 0.95, 1)
  for (cs in cases) {
    m <- cs$m
    n <- cs$n
    N <- m + n
    stats <- enumerate_statistic(m, n, if (!is.null(cs$ties)) rle(cs$ties)$lengths)
    for (alt in colnames(stats)) {
      s <- stats[, alt]
      vals <- sort(unique(s))
      share <- function(ok) as.numeric(gmp::as.bigq(sum(ok), gmp::chooseZ(N, m)))
      upper <- vapply(vals, function(v) share(s >= v), 0)
      lower <- vapply(vals, function(v) share(s <= v), 0)
      # by the definitions: the smallest value with P(D >= q) <= p (the
      # largest where none has), the smallest with P(D <= q) >= p
      crit <- vapply(ps, function(p) {
        i <- which(upper <= p)
        if (length(i)) vals[min(i)] else max(vals)
      }, 0)
      quant <- vapply(ps, function(p) vals[min(which(lower >= p))], 0)
      expect_equal(qvemdar2(ps, m, n, lower.tail = FALSE, alternative = alt,
                            ties = cs$ties), crit / (m * n), tolerance = 1e-15)
      expect_equal(qvemdar2(ps, m, n, alternative = alt, ties = cs$ties),
                   quant / (m * n), tolerance = 1e-15)
      expect_equal(qvemdar2(log(ps), m, n, lower.tail = FALSE, log.p = TRUE,
                            alternative = alt, ties = cs$ties), crit / (m * n),
                   tolerance = 1e-15)
    }
  }
})

test_that("qvemdar2 inverts pvemdar2 on the lattice", {
  ps <- c(1e-8, 0.001, 0.01, 0.05, 0.2, 0.5, 0.9)
  for (sz in list(c(40, 60, 20), c(37, 23, 1), c(100, 100, 100))) {
    m <- sz[1]
    n <- sz[2]
    g <- sz[3]
    lattice <- (0:(m * n / g)) * g / (m * n)
    for (alt in c("two.sided", "greater")) {
      up <- pvemdar2(lattice, m, n, lower.tail = FALSE, alternative = alt)
      mass <- up - c(up[-1], 0)
      # values the statistic takes, and the tail at the one before each
      takes <- which(mass > 0)
      crit <- qvemdar2(ps, m, n, lower.tail = FALSE, alternative = alt)
      for (i in seq_along(ps)) {
        at <- match(crit[i], lattice)
        expect_true(at %in% takes)
        expect_lte(up[at], ps[i])
        before <- takes[takes < at]
        if (length(before))
          expect_gt(up[max(before)], ps[i])
      }
      q <- qvemdar2(ps, m, n, alternative = alt)
      # P(D <= q) = P(D < next lattice value)
      below <- function(v) pvemdar2(v + g / (m * n), m, n, alternative = alt)
      expect_true(all(below(q) >= ps))
      expect_true(all(below(q - g / (m * n)) < ps))
    }
  }
})

test_that("qvemdar2 recycles, keeps attributes and handles NA and bad input", {
  expect_equal(qvemdar2(0.5, c(2, 5), 3, lower.tail = FALSE),
               c(qvemdar2(0.5, 2, 3, lower.tail = FALSE),
                 qvemdar2(0.5, 5, 3, lower.tail = FALSE)))
  expect_identical(qvemdar2(c(NA, NaN, 0.5), 4, c(5, 5, NA)), c(NA, NaN, NA))
  expect_identical(qvemdar2(0.5, NaN, 5), NaN)
  expect_named(qvemdar2(c(a = 0.1, b = 0.9), 4, 6), c("a", "b"))
  expect_identical(qvemdar2(numeric(0), 4, 6), numeric(0))
  expect_warning(r <- qvemdar2(c(-0.1, 0.5, 1.1), 4, 6), "NaNs produced")
  expect_identical(is.nan(r), c(TRUE, FALSE, TRUE))
  expect_warning(r <- qvemdar2(0.1, 4, 6, log.p = TRUE), "NaNs produced")
  expect_identical(r, NaN)
  for (bad in list(c(0, 6), c(2.5, 6), c(4, -1), c(Inf, 6), c(4 + 1e-6, 6), c(4, 6 - 1e-6)))
    expect_warning(expect_identical(qvemdar2(0.5, bad[1], bad[2]), NaN), "NaNs produced")
  # sizes within 1e-7 max(1, |m|) of a whole number are that number, as
  # for pvemdar(): 0.1 * 3 * 10 is 3.0000000000000004
  q <- qvemdar2(c(0.05, 0.5), 3, 7, lower.tail = FALSE)
  for (near in list(c(0.1 * 3 * 10, 7), c(3, 7 - 5e-7), c(3 - 2e-7, 7 + 5e-7)))
    expect_identical(expect_no_warning(qvemdar2(c(0.05, 0.5), near[1], near[2],
                                                lower.tail = FALSE)), q)
  expect_error(qvemdar2("0.5", 4, 6), "'p' must be numeric")
  expect_error(qvemdar2(0.5, "4", 6), "'m' must be numeric")
  expect_error(qvemdar2(0.5, 4, 6, lower.tail = NA), "'lower.tail' must be TRUE or FALSE")
  expect_error(qvemdar2(0.5, 4, 6, alternative = "both"), "'alternative' should be one of")
  expect_error(qvemdar2(0.5, 4, 6, ties = c(1, 1, 2)), "'ties' must have length m \\+ n")
  expect_error(qvemdar2(0.5, c(4, 5), 6, ties = rep(1, 10)), "single sizes")
})

test_that("hostile samples are clear errors", {
  x <- c(0.2, 0.5, 0.9)
  expect_error(vemdar.test(x, numeric(0)), "not enough 'y' observations")
  expect_error(vemdar.test(x, c(NA_real_, NaN)), "not enough 'y' observations")
  expect_error(vemdar.test(c(NA_real_, NA), c(1, 2)), "not enough 'x' observations")
  expect_error(vemdar.test(numeric(0), c(1, 2)), "not enough 'x' observations")
  expect_error(vemdar.test(c("a", "b"), c(1, 2)), "'x' must be numeric")
  expect_error(vemdar.test(list(1, 2), c(1, 2)), "'x' must be numeric")
  expect_error(vemdar.test(factor(1:3), c(1, 2)), "'x' must be numeric")
  expect_error(vemdar.test(x, c(1, 2), mean = 1), "a second sample takes none")
  expect_error(vemdar.test(x, c(1, 2), simulate.p.value = TRUE), "does not apply")
  expect_error(vemdar.test(x, c(1, 2), exact = NA), "'exact' must be TRUE, FALSE or NULL")
  expect_error(vemdar.test(x, c(1, 2), alternative = "both"), "'alternative' should be one of")
})
