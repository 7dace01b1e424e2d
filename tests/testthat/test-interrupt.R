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

# ThreadSanitizer holds a signal back until the process next enters a
# function it intercepts, which R's evaluators may not do for seconds.
skip_under_tsan <- function() {
  skip_if(identical(Sys.getenv("VEMDAR_MEMCHECK"), "tsan"), "signals are deferred under ThreadSanitizer")
}

test_that("interrupts reach every routine and leave the package usable", {
  skip_on_cran()
  skip_on_os("windows")
  skip_under_tsan()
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

test_that("an interrupt stops a product shared between threads within about a second", {
  skip_on_cran()
  skip_on_os("windows")
  skip_under_tsan()
  old <- options(vemdar.threads = 4L)
  on.exit(options(old))
  # n = 1e5, d = 0.012: matrix order 2401, seconds of products on 4 threads.
  elapsed <- system.time(
    expect_true(interrupted(.Call(vemdar:::C_pKolmogorov2x, 0.012, 100000L)))
  )[["elapsed"]]
  # The signal comes at 0.3 s; sanitizers and valgrind slow the work between
  # polls, so the bound holds for plain builds only.
  if (!nzchar(Sys.getenv("VEMDAR_MEMCHECK"))) expect_lt(elapsed, 1.5)
  expect_equal(.Call(vemdar:::C_pKolmogorov2x, 0.05, 200L), pvemdar(0.05, 200),
               tolerance = 1e-12)
})

test_that("a time limit stops a product shared between threads", {
  skip_on_cran()
  old <- options(vemdar.threads = 4L)
  on.exit(options(old))
  expect_error({
    setTimeLimit(elapsed = 0.3, transient = TRUE)
    on.exit(setTimeLimit(), add = TRUE)
    .Call(vemdar:::C_pKolmogorov2x, 0.012, 100000L)  # order 2401: well past the limit
  }, "time limit")
  setTimeLimit()
  expect_equal(.Call(vemdar:::C_pKolmogorov2x, 0.05, 200L), pvemdar(0.05, 200),
               tolerance = 1e-12)
})
