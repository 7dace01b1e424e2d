# A long evaluation stopped midway must free its scratch (valgrind checks
# that when it runs these tests) and leave the routines usable. The internal
# option vemdar.debug_poll makes an evaluation send itself SIGINT at its k-th
# poll (c(interrupt = k): R's handler takes it as it takes a Ctrl-C) or raise
# an R error there (c(error = k), as a time limit does), so these tests
# depend on the work an evaluation does, not on how fast it runs.

# What expr comes to with the hook set: "interrupted", "finished" or the
# message of an error.
at_poll <- function(expr, k, kind = "interrupt") {
  old <- options(vemdar.debug_poll = if (is.null(kind)) k else stats::setNames(k, kind))
  on.exit(options(old))
  tryCatch({
    expr
    "finished"
  }, interrupt = function(e) "interrupted", error = conditionMessage)
}

# Each polls four times or more: every 5e7 work units or so, and the matrix
# power once per squaring as well. Every evaluator polls the same way: the
# recurrence, the matrix power, the discrete null's, the two-sample walk and
# the spectral sum.
long_calls <- list(
  fast = quote(.Call(vemdar:::C_pvemdar2x, 0.05, 5000L)),
  matrix = quote(.Call(vemdar:::C_pKolmogorov2x, 0.05, 5000L)),
  vector = quote(.Call(vemdar:::C_pvemdar, rep(0.05, 150), rep(1000L, 150), 150L)),
  discrete = quote(pvemdar(0.0136, 1e4, lower.tail = FALSE,
                           cdf = stats::stepfun(1:1e4, c(0, 1:1e4 / 1e4)))),
  two_sample = quote(pvemdar2(0.05, 1e5, 7e4, lower.tail = FALSE)),  # 7e8 cells
  # the spectral sum polls between pairs: 12000 of some 3e4 units each, on
  # one thread (with more, the main thread takes fewer of the pairs, so
  # its polls would depend on how the chunks fall)
  spectral = quote(local({
    old <- options(vemdar.threads = 1)
    on.exit(options(old))
    pvemdar(rep(1 / sqrt(1e4), 12000), 1e4)
  }))
)

expect_usable <- function() {
  expect_equal(.Call(vemdar:::C_pvemdar, c(0.5, 0.5, 0.2), c(2L, 3L, 5L), 3L),
               c(0.5, 2 / 3, 0.0384), tolerance = 1e-13)
  expect_equal(.Call(vemdar:::C_pKolmogorov2x, 0.5, 3L), 2 / 3, tolerance = 1e-13)
}

test_that("an interrupt at a poll stops every routine and leaves the package usable", {
  skip_on_os("windows")
  for (nm in names(long_calls)) {
    for (k in c(1, 4)) {
      expect_identical(at_poll(eval(long_calls[[nm]]), k), "interrupted",
                       label = sprintf("%s at poll %d", nm, k))
      expect_usable()
    }
  }
  # A stopped evaluation leaves nothing behind that changes the next one.
  before <- eval(long_calls$matrix)
  at_poll(eval(long_calls$matrix), 2)
  expect_identical(eval(long_calls$matrix), before)
})

test_that("an error at a poll ends every routine with that error", {
  for (nm in names(long_calls)) {
    expect_match(at_poll(eval(long_calls[[nm]]), 3, "error"),
                 "^vemdar.debug_poll: error at poll 3,", label = nm)
    expect_usable()
  }
  # An evaluation too short to poll never sees the hook.
  expect_identical(at_poll(.Call(vemdar:::C_pvemdar2x, 0.5, 2L), 1), "finished")
  # A value the hook cannot use is an error, not a hook that never acts.
  for (bad in list(c(interrupt = 0), c(stop = 1), c(error = 1.5), 2))
    expect_match(at_poll(eval(long_calls$fast), bad, NULL),
                 "must be c\\(interrupt = k\\) or c\\(error = k\\)", label = deparse(bad))
})

test_that("an interrupt at any poll of a threaded matrix power stops it cleanly", {
  skip_on_os("windows")
  old <- options(vemdar.threads = 2L)
  on.exit(options(old))
  # Order 1201, its products shared between 2 threads; the main thread also
  # polls inside them, by its clock, so the number of polls grows as the
  # machine is slower (some 30 times under valgrind): polls 1, 3, 9, ...
  # until one is past the end of the evaluation.
  call <- quote(.Call(vemdar:::C_pKolmogorov2x, 0.006, 100000L))
  want <- eval(call)
  outcome <- character()
  for (k in 3^(0:14)) {
    outcome[as.character(k)] <- at_poll(r <- eval(call), k)
    if (outcome[[length(outcome)]] == "finished") {
      expect_identical(r, want)
      break
    }
    expect_equal(.Call(vemdar:::C_pKolmogorov2x, 0.05, 200L), pvemdar(0.05, 200),
                 tolerance = 1e-12)
  }
  expect_setequal(outcome, c("interrupted", "finished"))
  expect_gte(sum(outcome == "interrupted"), 2)
  expect_identical(eval(call), want)
})
