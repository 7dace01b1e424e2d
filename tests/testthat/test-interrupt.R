# A long evaluation interrupted midway must free its scratch (valgrind checks
# that when the suite runs under it) and leave the routines usable.

# Runs expr while a child process sends SIGINT to this R process after
# `after` seconds; TRUE when expr was interrupted before it finished.
interrupted <- function(expr, after = 0.3) {
  finished <- FALSE
  system(sprintf("(sleep %g; kill -INT %d)", after, Sys.getpid()), wait = FALSE)
  # If expr ends before the signal, the wait absorbs the signal, so it cannot
  # land in later tests; `finished` then tells the two apart.
  tryCatch({
    expr
    finished <- TRUE
    Sys.sleep(60)
  }, interrupt = function(e) NULL)
  !finished
}

# Each evaluation needs several seconds of work, far past the signal.
long_calls <- list(
  fast = quote(.Call(vemdar:::C_pvemdar2x, 0.05, 10000L)),
  # Order 2001: the matrix power squares only half of each product and
  # applies the sample size's bits to a vector, so it needs a large order.
  matrix = quote(.Call(vemdar:::C_pKolmogorov2x, 0.1, 10000L)),
  vector = quote(.Call(vemdar:::C_pvemdar, rep(0.05, 2000), rep(1000L, 2000), 2000L))
)

test_that("interrupts reach every routine and leave the package usable", {
  skip_on_cran()
  skip_on_os("windows")
  for (nm in names(long_calls)) {
    expect_true(interrupted(eval(long_calls[[nm]])), label = nm)
    expect_equal(.Call(vemdar:::C_pvemdar, c(0.5, 0.5, 0.2), c(2L, 3L, 5L), 3L),
                 c(0.5, 2 / 3, 0.0384), tolerance = 1e-13)
    expect_equal(.Call(vemdar:::C_pKolmogorov2x, 0.5, 3L), 2 / 3, tolerance = 1e-13)
  }
})

test_that("an elapsed time limit ends a long evaluation with an R error", {
  skip_on_cran()
  for (nm in names(long_calls)) {
    expect_error({
      setTimeLimit(elapsed = 0.3, transient = TRUE)
      on.exit(setTimeLimit())
      eval(long_calls[[nm]])
    }, "time limit", label = nm)
    setTimeLimit()
    expect_equal(.Call(vemdar:::C_pvemdar2x, 0.5, 2L), 0.5, tolerance = 1e-14)
  }
})
