# A long vector's pairs are split across the worker threads: every value,
# warning and error must be the one a single pair, or one thread, gives.
# Four threads, two on CRAN (which asks for no more).
many <- if (identical(Sys.getenv("NOT_CRAN"), "true")) 4 else 2

# f(q, n) with the thread count set: the value and the warnings' messages.
with_threads <- function(threads, f, q, n) {
  old <- options(vemdar.threads = threads)
  on.exit(options(old))
  msgs <- character()
  v <- withCallingHandlers(f(q, n), warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = v, warnings = msgs)
}

# f's error message with the thread count set, NA if none.
error_with_threads <- function(threads, f, q, n, budget) {
  old <- options(vemdar.threads = threads, vemdar.max_memory = budget)
  on.exit(options(old))
  tryCatch({
    f(q, n)
    NA_character_
  }, error = conditionMessage)
}

# A long vector made of the distinct pairs (q0[k], n0[k]), most of them
# many times over, so that every chunk of the split holds a mixture; the
# pairs at `rare` (indices into q0: the slow ones) appear three times only,
# near the start, the middle and the end. Returns the vectors and which
# pair each element is.
mixed_pairs <- function(q0, n0, rare = integer(), len = 9001) {
  common <- setdiff(seq_along(q0), rare)
  idx <- rep_len(common, len)
  at <- c(2L, len %/% 2L, len - 1L)
  for (r in rare)
    idx[at + match(r, rare)] <- r
  list(q = q0[idx], n = n0[idx], idx = idx)
}

# The vector's values on 1 and `many` threads match each other and the
# pairs taken one at a time; so do the warnings.
expect_split_matches <- function(f, v, label) {
  one <- with_threads(1, f, v$q, v$n)
  four <- with_threads(many, f, v$q, v$n)
  expect_identical(four$value, one$value, label = paste(label, "on", many, "threads"))
  expect_identical(four$warnings, one$warnings, label = paste(label, "warnings"))
  single <- vapply(seq_along(v$q0), function(k)
    suppressWarnings(with_threads(1, f, v$q0[k], v$n0[k])$value), 0)
  expect_identical(one$value, single[v$idx], label = paste(label, "elementwise"))
}

big <- 1e5
# NA and NaN in either argument, an n that is no sample size (a warning), q
# beyond both ends, the order-one closed form, the far lower tail where the
# bound may spare the evaluator, the dominant eigenvalue, the expansion, the
# one-sided sum, the exact evaluators at small n and sums at moderate n
p_q0 <- c(NA, 0.2, NaN, 0.2, 0.1, 1 / (4 * big), 0.7 / big, 1.5, 0.6,
          c(0.03, 0.1, 0.35, 0.45, 0.8, 1.2, 2, 3, 5) / sqrt(big),
          0.15, 0.4, 0.9, 0.07, 2.5 / sqrt(1000))
p_n0 <- c(30, NA, 30, NaN, 30.5, big, big, big, big, rep(big, 9),
          50, 50, 50, 2000, 1000)

test_that("pvemdar() splits a long vector without changing any value or warning", {
  v <- c(mixed_pairs(p_q0, p_n0, rare = c(10:11, 19:22)), list(q0 = p_q0, n0 = p_n0))
  for (lt in c(TRUE, FALSE)) for (lg in c(FALSE, TRUE)) {
    f <- function(q, n) pvemdar(q, n, lower.tail = lt, log.p = lg)
    expect_split_matches(f, v, sprintf("lower.tail = %s, log.p = %s", lt, lg))
  }
  one_sided <- function(q, n) pvemdar(q, n, lower.tail = FALSE, alternative = "greater")
  expect_split_matches(one_sided, v, "one-sided")
  # no verified answer from the expansion: NaN and its warning
  asymptotic <- function(q, n) pvemdar(q, n, method = "asymptotic")
  expect_split_matches(asymptotic, v, "asymptotic")
  expect_match(with_threads(many, asymptotic, v$q, v$n)$warnings[1], "no verified error bound")
  # n recycled under a longer q, as integers
  q <- rep_len(c(0.8, 1.2, 2, 0.4) / sqrt(big), 6001)
  n <- c(100000L, 99999L, 100001L)
  expect_identical(with_threads(many, pvemdar, q, n)$value, with_threads(1, pvemdar, q, n)$value)
  # a compact sequence (ALTREP) as n, expanded before any thread reads it
  n <- 20:6020
  expect_identical(with_threads(many, pvemdar, 0.6, n)$value,
                   with_threads(1, pvemdar, 0.6, as.numeric(n))$value)
})

test_that("dvemdar() and qvemdar() split a long vector without changing any value", {
  # (the one-sided density near 0 at large n takes ms a pair: rare)
  d <- c(mixed_pairs(p_q0, p_n0, rare = c(10:11, 19:22)), list(q0 = p_q0, n0 = p_n0))
  expect_split_matches(dvemdar, d, "density")
  expect_split_matches(function(x, n) dvemdar(x, n, log = TRUE, alternative = "greater"),
                       d, "one-sided log density")
  # probabilities outside [0, 1] (NaN, a warning), the ends, NA, the limit
  # law's region at large n, searches with the evaluators at small n
  p0 <- c(NA, 0.5, 1.5, -0.1, 0, 1, 1e-300, 1e-12, 0.01, 0.5, 0.95, 1 - 1e-10,
          0.3, 0.999, 0.5)
  n0 <- c(30, NA, 30, 30, big, big, big, big, big, big, big, big, 50, 50, 30.5)
  q <- c(mixed_pairs(p0, n0, rare = c(9:10, 13:14)), list(q0 = p0, n0 = n0))
  expect_split_matches(qvemdar, q, "quantile")
  expect_split_matches(function(p, n) qvemdar(p, n, lower.tail = FALSE), q, "upper quantile")
  expect_split_matches(function(p, n) qvemdar(log(p), n, log.p = TRUE, alternative = "greater"),
                       q, "one-sided log quantile")
})

test_that("with threads, the first refusal in pair order still wins", {
  # Each pair of these needs the matrix power of one order at two n, over
  # the budget (order 13 for p and 11 for the quantiles' search at n = 300,
  # 301, where "auto" takes the matrix power, against 1000 bytes; the
  # density's of order 15 at n = 200, 201, where the spectral sum does not
  # answer, against 1000 bytes): the message names the pair that refuses
  # first.
  pairs <- list(
    p = list(f = pvemdar, q = c(6.5 / 300, 6.5 / 301), n = c(300, 301), b = 1000),
    d = list(f = dvemdar, q = c(0.5 / sqrt(200), 7.5 / 201), n = c(200, 201), b = 1000),
    q = list(f = qvemdar, q = c(0.0036, 0.0036), n = c(300, 301), b = 1000))
  cheap_q <- rep_len(c(0.8, 1.2, 2) / sqrt(big), 6000)
  cheap_p <- rep_len(c(0.1, 0.5, 0.9), 6000)
  for (nm in names(pairs)) {
    x <- pairs[[nm]]
    for (order in list(1:2, 2:1)) {
      q <- if (nm == "q") cheap_p else cheap_q
      n <- rep(big, 6000)
      q[c(700, 5000)] <- x$q[order]
      n[c(700, 5000)] <- x$n[order]
      first <- error_with_threads(1, x$f, x$q[order[1]], x$n[order[1]], x$b)
      expect_match(first, sprintf("n = %d", x$n[order[1]]), fixed = TRUE)
      expect_identical(error_with_threads(1, x$f, q, n, x$b), first, label = nm)
      expect_identical(error_with_threads(many, x$f, q, n, x$b), first, label = nm)
    }
  }
})

test_that("a split vector stays interruptible and leaves nothing behind", {
  skip_on_os("windows")
  at_poll <- function(expr, k, kind) {
    old <- options(vemdar.debug_poll = stats::setNames(k, kind), vemdar.threads = many)
    on.exit(options(old))
    tryCatch({
      expr
      "finished"
    }, interrupt = function(e) "interrupted", error = conditionMessage)
  }
  q <- seq(0.3, 3, length.out = 2e4) / sqrt(big)
  p <- seq(0.01, 0.99, length.out = 2e4)
  before <- with_threads(many, pvemdar, q, big)$value
  for (call in list(quote(pvemdar(q, big)), quote(dvemdar(q, big)), quote(qvemdar(p, big)))) {
    expect_identical(at_poll(eval(call), 3, "interrupt"), "interrupted", label = deparse(call))
    expect_match(at_poll(eval(call), 2, "error"), "^vemdar.debug_poll: error at poll 2",
                 label = deparse(call))
  }
  expect_identical(with_threads(many, pvemdar, q, big)$value, before)
})
