# vemdar.test(): the statistics by hand, exact p-values against rational
# references, the htest it returns, arguments.

test_that("the statistic and p-value match a hand computation", {
  # x = (0.1, 0.6) against U(0, 1): i/n - F = (0.4, 0.4), F - (i-1)/n =
  # (0.1, 0.1), so D = 0.4 and P(D_2 >= 0.4) = 1 - 2! (0.8 - 0.5)^2 = 0.82
  res <- vemdar.test(c(0.1, 0.6), "punif")
  expect_s3_class(res, c("ks.test", "htest"), exact = TRUE)
  expect_equal(res$statistic, c(D = 0.4), tolerance = 1e-15)
  expect_equal(res$p.value, 0.82, tolerance = 1e-14)
  expect_identical(res$alternative, "two-sided")
  expect_identical(res$method, "Exact one-sample Kolmogorov-Smirnov test")
  expect_identical(res$data.name, "c(0.1, 0.6)")
  # a function, parameters in ..., missing values dropped: same test
  x <- qnorm(c(0.6, NA, 0.1), mean = 2, sd = 3)
  res2 <- vemdar.test(x, pnorm, mean = 2, sd = 3)
  expect_equal(res2$statistic, res$statistic, tolerance = 1e-14)
  expect_equal(res2$p.value, res$p.value, tolerance = 1e-13)
  expect_identical(res2$data.name, "x")
  # one-sided: D^+ = 0.4 with P(D_2^+ >= 0.4) = 0.4 (0.6^2 / 0.4 + 2 * 0.1)
  # = 0.44 from the Smirnov-Birnbaum-Tingey sum; D^- = 0.1 with
  # P(D_2^+ >= 0.1) = 0.1 (0.9^2 / 0.1 + 2 * 0.4) = 0.89
  plus <- vemdar.test(c(0.1, 0.6), "punif", alternative = "greater")
  expect_equal(plus$statistic, c("D^+" = 0.4), tolerance = 1e-15)
  expect_equal(plus$p.value, 0.44, tolerance = 1e-14)
  minus <- vemdar.test(c(0.1, 0.6), "punif", alternative = "less")
  expect_equal(minus$statistic, c("D^-" = 0.1), tolerance = 1e-15)
  expect_equal(minus$p.value, 0.89, tolerance = 1e-14)
})

test_that("p-values are exact, down to tiny ones", {
  skip_if_not_installed("gmp")
  # Samples on a grid of rational values against U(0, 1), so that the
  # statistic is a known rational and the reference exact.
  cases <- list(
    # D = 6/10 - 41/100 at i = 6; D^+ the same; D^- = 93/100 - 8/10 at i = 9
    list(x = c(2, 11, 13, 35, 38, 41, 64, 69, 93, 97) / 100,
         d = c(two.sided = 19, greater = 19, less = 13) / 100),
    # 30 points evenly in [0.7, 0.99]: u_i - (i-1)/30 falls with i, so
    # D = D^- = 0.7 at i = 1; i/30 - u_i rises, so D^+ = 1 - 0.99 at i = 30
    list(x = (70 + 0:29) / 100, d = c(two.sided = 70, greater = 1, less = 70) / 100))
  for (cs in cases) {
    n <- length(cs$x)
    for (alt in names(cs$d)) {
      res <- vemdar.test(cs$x, "punif", alternative = alt)
      expect_equal(unname(res$statistic), unname(cs$d[alt]), tolerance = 1e-14)
      ref <- if (alt == "two.sided") exact_upper(n, cs$d[[alt]]) else
        as.numeric(exact_plus(n, cs$d[[alt]]))
      expect_equal(res$p.value, ref, tolerance = 1e-12, info = paste(n, alt))
    }
  }
  # the second sample's p-values are far below what 1 - P(D < d) resolves
  expect_lt(vemdar.test(cases[[2]]$x, "punif", alternative = "less")$p.value, 1e-10)
})

test_that("statistics, strings and p-values over nulls, tails and sizes", {
  skip_if_not_installed("gmp")
  alts <- c("two.sided", "less", "greater")
  dists <- list(norm = list(r = function(n) rnorm(n, 1, 2), y = "pnorm", args = list(1, 2),
                            F = function(x) pnorm(x, 1, 2)),
                exp = list(r = function(n) rexp(n, 3), y = pexp, args = list(rate = 3),
                           F = function(x) pexp(x, 3)),
                unif = list(r = runif, y = "punif", args = list(), F = punif),
                # a user function, and a sample a little off its null
                beta = list(r = function(n) rbeta(n, 2, 2.6),
                            y = function(q) pbeta(q, 2, 2.4), args = list(),
                            F = function(x) pbeta(x, 2, 2.4)))
  names_of <- c(two.sided = "D", greater = "D^+", less = "D^-")
  alternatives <- c(two.sided = "two-sided",
                    greater = "the CDF of x lies above the null hypothesis",
                    less = "the CDF of x lies below the null hypothesis")
  set.seed(20)
  rows <- list()
  for (n in c(1, 2, 7, 30, 64, 99)) for (d in names(dists)) {
    dd <- dists[[d]]
    x <- dd$r(n)
    u <- dd$F(sort(x))
    i <- seq_len(n)
    stat <- c(greater = max(i / n - u), less = max(u - (i - 1) / n))
    stat["two.sided"] <- max(stat)
    for (alt in alts) for (exact in c(TRUE, FALSE)) {
      more <- c(dd$args, list(alternative = alt, exact = exact))
      res <- do.call(vemdar.test, c(list(x, dd$y), more))
      s <- stat[[alt]]
      # exact rationals, or the limits: Kolmogorov's series and exp(-2 n s^2)
      ref <- if (exact && alt == "two.sided") exact_upper(n, s) else
        if (exact) as.numeric(exact_plus(n, s)) else
          if (alt == "two.sided") 2 * sum((-1)^(0:59) * exp(-2 * (1:60)^2 * n * s^2)) else
            exp(-2 * n * s^2)
      rows[[sprintf("n = %d, %s, %s, exact = %s", n, d, alt, exact)]] <- data.frame(
        strings = paste(names(res$statistic), res$alternative, res$method),
        ref_strings = paste(names_of[[alt]], alternatives[[alt]],
                            if (exact) "Exact one-sample Kolmogorov-Smirnov test" else
                              "Asymptotic one-sample Kolmogorov-Smirnov test"),
        stat = unname(res$statistic), ref_stat = s,
        p = res$p.value, ref_p = min(ref, 1))
    }
  }
  tab <- do.call(rbind, rows)
  # case by case (a tolerance on whole vectors would average the errors);
  # a failure names the cases
  expect_within <- function(err, tol, what) {
    bad <- rownames(tab)[err > tol]
    expect(length(bad) == 0, sprintf("%s beyond %g in %d cases: %s", what, tol, length(bad),
                                     paste(utils::head(bad, 4), collapse = "; ")))
  }
  expect_within(tab$strings != tab$ref_strings, 0, "statistic name, alternative or method")
  expect_within(abs(tab$stat - tab$ref_stat), 1e-15, "statistic")
  expect_within(abs(tab$p - tab$ref_p) / pmax(tab$ref_p, 1e-300), 1e-12, "relative p-value error")
})

test_that("the limiting p-value is Kolmogorov's series", {
  # Jacobi's identity makes 2 sum (-1)^(k-1) exp(-2 k^2 x^2) equal to
  # 1 - sqrt(2 pi) / x sum exp(-(2k-1)^2 pi^2 / (8 x^2)) for every x > 0;
  # with 60 terms each is exact in double precision, the second only where
  # its tail is not a small difference from 1.
  alternating <- function(x) { k <- 1:60; 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * x^2)) }
  theta <- function(x) { k <- 1:60; 1 - sqrt(2 * pi) / x * sum(exp(-(2 * k - 1)^2 * pi^2 / (8 * x^2))) }
  set.seed(5)
  samples <- list(c(0.1, 0.6), runif(5), runif(40), rbeta(60, 1, 1.3), (70 + 0:29) / 100,
                  runif(3000))
  for (x in samples) {
    res <- vemdar.test(x, "punif", exact = FALSE)
    s <- sqrt(length(x)) * unname(res$statistic)
    if (s >= 0.3)
      expect_equal(res$p.value, alternating(s), tolerance = 1e-14, info = s)
    if (s <= 1.36)
      expect_equal(res$p.value, theta(s), tolerance = 1e-14, info = s)
  }
})

test_that("it prints as an htest", {
  expect_snapshot({
    vemdar.test(c(0.1, 0.6), "punif")
    vemdar.test(c(0.1, 0.6), "punif", alternative = "less")
    vemdar.test(c(0.1, 0.6), "punif", alternative = "greater")
    vemdar.test(c(0.1, 0.6), "punif", exact = FALSE)
  })
})

test_that("alternative and exact are the test's, never passed to y", {
  x <- c(0.05, 0.3, 0.42, 0.8)
  # a y with ... would swallow them silently
  strict <- function(q, ...) {
    if (...length()) stop("y got arguments it does not take")
    punif(q)
  }
  # (the results differ only in data$y, the function itself)
  no_y <- function(r) { r$data$y <- NULL; r }
  for (alt in c("two.sided", "less", "greater")) {
    expect_identical(no_y(vemdar.test(x, strict, alternative = alt, exact = TRUE,
                                      method = "vector")),
                     no_y(vemdar.test(x, "punif", alternative = alt)))
  }
  expect_identical(vemdar.test(x, "punif", alternative = "g")$alternative,
                   vemdar.test(x, "punif", alternative = "greater")$alternative)
  # exact = NULL, ks.test's default, is exact here for every n
  expect_identical(vemdar.test(x, "punif", exact = NULL), vemdar.test(x, "punif"))
  expect_identical(vemdar.test(x, "punif", exact = FALSE)$exact, FALSE)
  for (alt in c("two.sided", "less")) for (exact in c(TRUE, FALSE))
    expect_named(vemdar.test(x, "punif", alternative = alt, exact = exact)$p.value, NULL)
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1, logical(0)))
    expect_error(vemdar.test(x, "punif", exact = bad), "'exact' must be TRUE, FALSE or NULL")
  expect_error(vemdar.test(x, "punif", alternative = "both"), "'alternative' should be one of")
})

test_that("a numeric y is a second sample; simulation arguments are clear errors", {
  x <- c(0.05, 0.3, 0.42, 0.8)
  for (y in list(c(0.2, 0.5), 1:3))
    expect_identical(vemdar.test(x, y)$method, "Exact two-sample Kolmogorov-Smirnov test")
  expect_error(vemdar.test(x, "punif", simulate.p.value = TRUE), "'simulate.p.value' does not apply")
  expect_error(vemdar.test(x, function(q, ...) punif(q), B = 100), "'B' does not apply")
})

test_that("ties warn, empty samples and bad y are errors", {
  for (alt in c("two.sided", "less", "greater"))
    expect_warning(vemdar.test(c(0.7, 0.2, 0.2), "punif", alternative = alt), "ties")
  expect_error(vemdar.test(c(NA_real_, NA), "pnorm"), "at least one")
  expect_error(vemdar.test(numeric(0), "pnorm"), "at least one")
  expect_error(vemdar.test("a", "pnorm"), "'x' must be numeric")
  expect_error(vemdar.test(c(0.1, 0.5), function(x) x + 1), "probabilities in \\[0, 1\\]")
  expect_error(vemdar.test(c(0.1, 0.5), "no_such_cdf_here"), "no_such_cdf_here")
  expect_error(vemdar.test(c(0.1, 0.5), c("punif", "pnorm")), "distribution function")
})

test_that("the result is an htest of class ks.test with its data", {
  x <- c(0.93, 0.12, NA, 0.55, 0.31, 0.74)
  u <- sort(x[!is.na(x)])
  for (alt in c("two.sided", "less", "greater")) {
    for (exact in c(TRUE, FALSE)) {
      res <- vemdar.test(x, "punif", alternative = alt, exact = exact)
      expect_identical(class(res), c("ks.test", "htest"))
      expect_identical(names(res), c("statistic", "p.value", "alternative", "method",
                                     "data.name", "data", "exact"))
      # the data as the plot method of that class takes them
      expect_equal(res$data$x, u - (seq_along(u) - 1) / length(u), tolerance = 1e-15)
      expect_identical(res$data$y, punif)
    }
  }
  # parameters of y do not enter data$y
  res <- vemdar.test(qnorm(c(0.2, 0.7)), pnorm, mean = 0.5)
  expect_identical(res$data$y, pnorm)
  expect_equal(res$data$x, pnorm(qnorm(c(0.2, 0.7)), mean = 0.5) - c(0, 0.5))
})

test_that("method chooses the evaluator, and the budget message's advice works", {
  set.seed(3)
  x <- runif(300)
  p <- vapply(c("auto", "vector", "matrix"),
              function(m) vemdar.test(x, "punif", method = m)$p.value, 0)
  expect_equal(unname(p[-1]), rep(p[[1]], 2), tolerance = 1e-12)
  expect_error(vemdar.test(x, "punif", method = "nope"), "'method' should be one of")
  # the one-sided and asymptotic p-values take no evaluator: method is
  # checked but changes nothing
  for (alt in c("less", "greater"))
    expect_identical(vemdar.test(x, "punif", alternative = alt, method = "matrix"),
                     vemdar.test(x, "punif", alternative = alt))
  expect_error(vemdar.test(x, "punif", exact = FALSE, method = 2), "'method'")
  # a budget too small for the matrix power, which "auto" takes here (the
  # statistic at sqrt(n) D = 0.40, n = 300): the error says to use method =
  # "vector", and vemdar.test() takes it
  x <- ((1:300) - 0.5) / 300 + 0.0215
  expect_equal(vemdar.test(x, "punif")$statistic, c(D = 0.5 / 300 + 0.0215), tolerance = 1e-12)
  want <- vemdar.test(x, "punif")$p.value
  old <- options(vemdar.max_memory = 1000)
  on.exit(options(old))
  msg <- tryCatch(vemdar.test(x, "punif"), error = conditionMessage)
  expect_match(msg, "budget of 1000 bytes", fixed = TRUE)
  expect_match(msg, "use method = \"vector\"", fixed = TRUE)
  expect_equal(vemdar.test(x, "punif", method = "vector")$p.value, want, tolerance = 1e-10)
})
