# The exact two-sample distribution against exact rationals: every
# arrangement enumerated for small samples, big-integer path counts up to
# 300, the reflection formula for equal sizes.

alternatives <- c("two.sided", "greater", "less")

test_that("both tails match every arrangement enumerated, with and without ties", {
  skip_if_not_installed("gmp")
  cases <- list(
    list(m = 3, n = 5), list(m = 6, n = 6), list(m = 4, n = 9), list(m = 7, n = 8),
    list(m = 1, n = 6), list(m = 5, n = 5, z = c(1, 1, 2, 3, 3, 3, 4, 5, 6, 6)),
    list(m = 6, n = 8, z = rep(1:5, c(2, 5, 1, 3, 3))),
    list(m = 4, n = 6, z = c(rep(0, 7), 1, 2, 3))
  )
  for (cs in cases) {
    blocks <- if (is.null(cs$z)) NULL else rle(sort(cs$z))$lengths
    st <- enumerate_statistic(cs$m, cs$n, blocks)
    total <- nrow(st)
    mn <- cs$m * cs$n
    for (alt in alternatives) {
      # each attained value, one between two of them, and the ends
      k <- sort(unique(c(st[, alt], 0, 1, mn, mn + 1)))
      k <- sort(unique(c(k, k[-1] - 1)))
      k <- k[k >= 0 & k <= mn + 1]
      up <- vapply(k, function(v) sum(st[, alt] >= v), 0)
      lab <- sprintf("m = %d, n = %d, %s, ties: %s", cs$m, cs$n, alt, !is.null(cs$z))
      pu <- pvemdar2(k / mn, cs$m, cs$n, lower.tail = FALSE, alternative = alt, ties = cs$z)
      pl <- pvemdar2(k / mn, cs$m, cs$n, alternative = alt, ties = cs$z)
      expect_equal(pu, up / total, tolerance = 1e-14, label = lab)
      expect_equal(pl, 1 - up / total, tolerance = 1e-14, label = lab)
      pos <- up > 0
      expect_equal(pvemdar2(k[pos] / mn, cs$m, cs$n, lower.tail = FALSE, log.p = TRUE,
                            alternative = alt, ties = cs$z),
                   log(up[pos] / total), tolerance = 1e-14, label = lab)
    }
  }
})

test_that("both tails are within 1e-14 of exact path counts up to m, n = 300", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  cases <- list(c(300, 299), c(240, 180), c(297, 11), c(1, 300), c(150, 150), c(120, 280))
  for (cs in cases) {
    m <- cs[1]
    n <- cs[2]
    mn <- m * n
    z <- sqrt(m * n / (m + n))
    for (alt in alternatives) {
      # the bulk, the 5 % point, the far tail, and the largest values
      k <- unique(round(c(0.3, 0.8, 1.36, 2.5, 5) / z * mn))
      k <- unique(c(pmin(k, mn), mn - (0:2) * gcd_num(m, n)))
      k <- k[k >= 1]
      for (kk in k) {
        e <- exact_tails(kk, m, n, alt)
        lab <- sprintf("m = %d, n = %d, %s, k = %d", m, n, alt, kk)
        up <- two_sample_tail_(kk, m, n, alt, FALSE)
        lo <- two_sample_tail_(kk, m, n, alt, TRUE)
        expect_lte(rel_diff(up, as.numeric(e$upper)), 1e-14, label = paste(lab, "upper"))
        expect_lte(rel_diff(lo, as.numeric(e$lower)), 1e-14, label = paste(lab, "lower"))
      }
    }
  }
})

test_that("with ties, both tails are within 1e-14 of exact path counts at m, n = 200, 150", {
  skip_if_not_installed("gmp")
  m <- 200
  n <- 150
  mn <- m * n
  set.seed(7)
  # 12 values, some blocks long enough that whole stretches of the band are
  # unchecked, and one of a single value
  blocks <- as.integer(table(sample(12, m + n, replace = TRUE, prob = c(8, 1:11))))
  blocks <- c(blocks, 1L)
  blocks[1] <- blocks[1] - 1L
  z <- sqrt(mn / (m + n))
  for (alt in alternatives) {
    for (kk in round(c(0.5, 1.36, 3) / z * mn)) {
      e <- exact_tails(kk, m, n, alt, blocks)
      lab <- sprintf("%s, k = %d", alt, kk)
      expect_lte(rel_diff(two_sample_tail_(kk, m, n, alt, FALSE, blocks), as.numeric(e$upper)),
                 1e-14, label = paste(lab, "upper"))
      expect_lte(rel_diff(two_sample_tail_(kk, m, n, alt, TRUE, blocks), as.numeric(e$lower)),
                 1e-14, label = paste(lab, "lower"))
    }
  }
})

test_that("equal sizes: the reflection formula, and the walk agrees with it", {
  skip_if_not_installed("gmp")
  for (n in c(50, 1000)) {
    for (c in unique(round(c(1, 2, 0.05 * n, 0.1 * n, 0.3 * n, n)))) {
      ratio <- function(j) gmp::as.bigq(gmp::chooseZ(2 * n, n - j * c), gmp::chooseZ(2 * n, n))
      plus <- ratio(1)
      js <- seq_len(n %/% c)
      two <- 2 * Reduce(`+`, lapply(js, function(j) (-1)^(j - 1) * ratio(j)))
      lab <- sprintf("n = %d, c = %d", n, c)
      expect_equal(pvemdar2(c / n, n, n, lower.tail = FALSE, alternative = "greater"),
                   as.numeric(plus), tolerance = 1e-14, label = lab)
      expect_equal(pvemdar2(c / n, n, n, lower.tail = FALSE, log.p = TRUE, alternative = "less"),
                   log_bigq(plus), tolerance = 1e-14, label = lab)
      expect_equal(pvemdar2(c / n, n, n, lower.tail = FALSE), as.numeric(two),
                   tolerance = 1e-14, label = lab)
      if (two < 1)
        expect_equal(pvemdar2(c / n, n, n), as.numeric(1 - two), tolerance = 1e-14, label = lab)
    }
  }
  # the walk (tie blocks of one value each force it) against the closed form
  n <- 2000
  k <- round(c(0.5, 1, 1.36, 3) * sqrt(n / 2)) * n
  for (alt in alternatives)
    for (lower in c(FALSE, TRUE))
      expect_equal(two_sample_tail_(k, n, n, alt, lower, blocks = rep(1L, 2 * n)),
                   two_sample_tail_(k, n, n, alt, lower), tolerance = 1e-13,
                   label = paste(alt, lower))
})

test_that("swapping the samples swaps D+ and D- and leaves D alone", {
  q <- c(0.05, 0.1, 0.2, 0.4)
  for (cs in list(c(37, 52), c(400, 250))) {
    m <- cs[1]
    n <- cs[2]
    for (lower in c(TRUE, FALSE)) {
      expect_equal(pvemdar2(q, m, n, lower, alternative = "greater"),
                   pvemdar2(q, n, m, lower, alternative = "less"), tolerance = 1e-14)
      expect_equal(pvemdar2(q, m, n, lower), pvemdar2(q, n, m, lower), tolerance = 1e-14)
    }
  }
  z <- rep(1:8, c(10, 3, 7, 1, 12, 5, 9, 3))
  expect_equal(pvemdar2(q, 20, 30, FALSE, alternative = "greater", ties = z),
               pvemdar2(q, 30, 20, FALSE, alternative = "less", ties = z), tolerance = 1e-14)
})

test_that("the far tail stays finite on the log scale: one arrangement in choose(m + n, m)", {
  for (cs in list(c(60, 40), c(700, 500), c(2000, 2000), c(3000, 2999), c(30, 4000))) {
    m <- cs[1]
    n <- cs[2]
    for (alt in c("greater", "less"))
      expect_equal(pvemdar2(1, m, n, FALSE, TRUE, alternative = alt), -lchoose(m + n, m),
                   tolerance = 1e-14, label = paste(m, n, alt))
    # D = 1 from either end
    expect_equal(pvemdar2(1, m, n, FALSE, TRUE), log(2) - lchoose(m + n, m), tolerance = 1e-14)
    # the largest value below 1 on the lattice: all of x below all of y but one
    expect_equal(pvemdar2(1, m, n, TRUE, TRUE, alternative = "greater"),
                 log1p(-exp(-lchoose(m + n, m))), tolerance = 1e-14)
  }
})

test_that("far upper tails below the range of doubles match exact path counts", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  # tails of 1e-400 and less, where the band's cells span far more than the
  # range of doubles
  for (cs in list(c(400, 350, 0.8), c(500, 120, 0.9), c(90, 700, 0.85))) {
    m <- cs[1]
    n <- cs[2]
    k <- round(cs[3] * m * n)
    total <- gmp::chooseZ(m + n, m)
    for (alt in alternatives) {
      none <- m * n + 1
      stay <- exact_stay_count(m, n, if (alt == "greater") none else k,
                               if (alt == "less") none else k)
      up <- total - stay
      if (up == 0)
        next
      ref <- log(up) - log(total)
      expect_equal(two_sample_tail_log(k, m, n, alt), ref, tolerance = 1e-14,
                   label = sprintf("m = %d, n = %d, k = %d, %s", m, n, k, alt))
    }
  }
})

test_that("larger samples: the tails are complements, decrease in q, and stay finite", {
  # where no exact reference is at hand: rescaling and the chunks' exponents
  # must never leave a NaN, a negative or a jump
  for (cs in list(c(30000, 20000), c(3000, 2999), c(1000, 10), c(4000, 3000))) {
    m <- cs[1]
    n <- cs[2]
    q <- c(0.002, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5)
    q <- q[q * sqrt(m * n / (m + n)) < 25]
    for (alt in alternatives) {
      lab <- sprintf("m = %d, n = %d, %s", m, n, alt)
      up <- pvemdar2(q, m, n, FALSE, alternative = alt)
      lo <- pvemdar2(q, m, n, TRUE, alternative = alt)
      lup <- pvemdar2(q, m, n, FALSE, TRUE, alternative = alt)
      expect_true(all(is.finite(lup)), label = lab)
      expect_equal(up + lo, rep(1, length(q)), tolerance = 1e-14, label = lab)
      expect_true(all(diff(lup) <= 0), label = lab)
      expect_equal(exp(lup), up, tolerance = 1e-14, label = lab)
    }
  }
})

test_that("recycling, NA, names and the lattice mapping", {
  expect_identical(pvemdar2(numeric(0), 5, 5), numeric(0))
  r <- pvemdar2(c(a = 0.2, b = NA, c = 0.5), c(10, 12, NA), 8)
  expect_named(r, c("a", "b", "c"))
  expect_true(is.na(r[["b"]]) && is.na(r[["c"]]) && !is.na(r[["a"]]))
  expect_identical(pvemdar2(NaN, 4, 5), NaN)
  expect_equal(pvemdar2(0.3, c(10, 20), c(7, 9)),
               c(pvemdar2(0.3, 10, 7), pvemdar2(0.3, 20, 9)))
  # below and above the support
  expect_identical(pvemdar2(c(-1, 0, 1.5, Inf), 3, 4, lower.tail = FALSE), c(1, 1, 0, 0))
  # q = k / (m n) in double maps to k, for any k
  m <- 997
  n <- 1009
  k <- c(1, 12345, 500000, m * n - 1)
  expect_identical(vemdar:::lattice_k(k / (m * n), m, n), k)
  expect_identical(vemdar:::lattice_k((k / m) / n, m, n), k)
})

test_that("wrong input gives errors naming the argument", {
  expect_error(pvemdar2(0.5, 2.5, 3), "'m' must be whole numbers >= 1")
  expect_error(pvemdar2(0.5, 3, 0), "'n' must be whole numbers >= 1")
  expect_error(pvemdar2(0.5, -1, 3), "'m'")
  expect_error(pvemdar2("a", 3, 3), "'q' must be numeric")
  expect_error(pvemdar2(0.5, 3, 3, alternative = "both"), "'alternative' should be one of")
  expect_error(pvemdar2(0.5, 3, 3, lower.tail = NA), "'lower.tail' must be TRUE or FALSE")
  expect_error(pvemdar2(0.5, 3, 3, ties = 1:5), "'ties' must have length m \\+ n = 6")
  expect_error(pvemdar2(0.5, c(3, 4), 3, ties = 1:6), "single sizes")
  expect_error(pvemdar2(0.5, 3, 3, ties = c(1:5, NA)), "'ties' must not contain NA")
  expect_error(pvemdar2(0.5, 3, 3, ties = letters[1:6]), "'ties' must be the numeric")
  expect_error(vemdar:::two_sample_tail(1, 3, 3, "two.sided", FALSE, FALSE, blocks = c(2L, 2L)),
               "tie blocks must sum to m \\+ n")
})

test_that("a long walk polls: an interrupt or an error there stops it cleanly", {
  # about 1.2e8 cells: polls every 5e7
  long <- function() pvemdar2(0.1, 30000, 20000, lower.tail = FALSE)
  hook <- function(k, kind) {
    old <- options(vemdar.debug_poll = stats::setNames(k, kind))
    on.exit(options(old))
    tryCatch({
      long()
      "finished"
    }, interrupt = function(e) "interrupted", error = conditionMessage)
  }
  skip_on_os("windows")
  expect_identical(hook(1, "interrupt"), "interrupted")
  expect_match(hook(2, "error"), "^vemdar.debug_poll: error at poll 2,")
  # and nothing is left behind that changes the next evaluation
  expect_equal(pvemdar2(c(0.2, 0.5), 7, 8, lower.tail = FALSE),
               vapply(c(0.2, 0.5) * 56, function(k) sum(enumerate_statistic(7, 8)[, "two.sided"] >= k), 0) /
                 choose(15, 7), tolerance = 1e-14)
})

test_that("the cost follows the band: about 2 q m n cells for D, none outside the support", {
  m <- 5000
  n <- 3000
  k <- c(-1, 0, 0.02 * m * n, 0.04 * m * n, m * n + 1)
  cost <- vemdar:::two_sample_cost(k, m, n)
  expect_identical(cost[c(1, 2, 5)], c(0, 0, 0))
  expect_equal(cost[3:4], 2 * k[3:4], tolerance = 0.05)
  # ties widen the band by up to the longest block
  expect_gt(vemdar:::two_sample_cost(k[3], m, n, blocks = rep(500L, 16)), cost[3])
  # equal sizes: the closed form
  expect_lt(vemdar:::two_sample_cost(0.05 * 1e10, 1e5, 1e5), 1e6)
})
