# The sum over the leading eigenpairs of H, against exact rationals (small
# n) and the independent high-precision references (large n): the lower
# tail to a few ulps relative where P <= 1/2, P to a few ulps absolute above.

spectral <- function(d, n, upper = FALSE) {
  .Call(vemdar:::native$vemdar_spectral, as.double(d), as.integer(n), upper)
}

tail_error <- function(v, P) ifelse(P <= 0.5, abs(v - P) / P, abs(v - P))

test_that("the spectral sum matches exact rationals from the far lower tail to P near 1", {
  skip_if_not_installed("gmp")
  cases <- expand.grid(n = c(20, 60, 150), x = c(0.15, 0.3, 0.6, 1, 1.6, 2.5))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    d <- cases$x[i] / sqrt(n)
    e <- exact_lower(n, d)
    P <- as.numeric(e)
    v <- spectral(d, n)[1, 1]
    err <- as.numeric(abs(gmp::as.bigq(v) - e) / (if (P <= 0.5) e else 1))
    expect_lt(err, 4e-16, label = sprintf("error at n = %g, x = %g", n, cases$x[i]))
  }
})

test_that("pvemdar() is as accurate where the spectral sum answers at large n", {
  ref <- reference_values()
  ref <- ref[ref$n >= 1000 & ref$n <= 30000 & ref$n * ref$d >= 1, ]
  s <- spectral(ref$d, ref$n)
  expect_true(all(is.finite(s[1, ])))
  expect_lt(max(tail_error(s[1, ], ref$P)), 4e-16)
  # by "auto" where it takes the spectral sum (not the expansion, nor,
  # where Q < 0.01, the one-sided sum's complement): the evaluators were up
  # to 5e-14 off at these n
  auto <- as.numeric(pvemdar(ref$d, ref$n))
  code <- .Call(vemdar:::native$vemdar_d_region, ref$d, ref$n)$code
  by_sum <- code %in% c("vector", "matrix", "perron", "spectral") & s[4, ] == 1 & ref$Q >= 0.01
  expect_gt(sum(by_sum), 10)
  expect_lt(max(tail_error(auto[by_sum], ref$P[by_sum])), 4e-16)
  # the lower tail from n = 1e3 to below the expansion's own range: "auto"
  # prefers the sum to an expansion less accurate than it (the expansion
  # was 1.3e-14 off at n = 1e4, sqrt(n) q = 0.5)
  low <- ref$n < 30000 & sqrt(ref$n) * ref$d <= 1
  expect_true(any(ref$n[low] == 10000 & abs(sqrt(ref$n[low]) * ref$d[low] - 0.5) < 1e-9))
  expect_lt(max(abs(auto[low] / ref$P[low] - 1)), 1e-15)
})

test_that("the spectral sum's log stays finite where the value underflows", {
  ev <- vemdar:::native$vemdar_evaluate
  # P about exp(-850): the vector recurrence's log as the reference
  for (n in c(2000L, 20000L)) {
    d <- 0.038 / sqrt(n)
    s <- spectral(d, n)
    expect_lt(s[1, 1], 1e-300)
    expect_equal(s[2, 1], .Call(ev, d, n, 0L)[2], tolerance = 1e-13)
  }
  d <- 0.2 / sqrt(2000)
  expect_equal(spectral(d, 2000)[2, 1], log(.Call(ev, d, 2000L, 1L)[1]), tolerance = 1e-14)
})

test_that("the upper tail from the spectral sum keeps 1e-14 relative against exact rationals", {
  skip_if_not_installed("gmp")
  # Q from 1e-2 down to 1e-5, where a double P leaves 1 - P 1e-11 off
  cases <- data.frame(n = c(20, 20, 60, 60, 60, 150, 150, 150),
                      x = c(1.6, 2, 1.6, 2, 2.2, 1.6, 2, 2.4))
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    d <- cases$x[i] / sqrt(n)
    Q <- 1 - exact_lower(n, d)
    lab <- sprintf("n = %g, x = %g", n, cases$x[i])
    s <- spectral(d, n, upper = TRUE)
    expect_lt(as.numeric(abs(gmp::as.bigq(s[1, 1]) / Q - 1)), 1e-14, label = lab)
    expect_equal(s[2, 1], log_bigq(Q), tolerance = 1e-14, label = lab)
    auto <- pvemdar(d, n, lower.tail = FALSE)
    expect_lt(as.numeric(abs(gmp::as.bigq(auto) / Q - 1)), 1e-14, label = lab)
    expect_equal(pvemdar(d, n, lower.tail = FALSE, log.p = TRUE), log_bigq(Q),
                 tolerance = 1e-14, label = lab)
  }
})

test_that("pvemdar()'s upper tail is within 1e-14 of the reference at n = 1000 .. 3000", {
  ref <- reference_values()
  x <- sqrt(ref$n) * ref$d
  ref <- ref[ref$n >= 1000 & ref$n <= 3000 & x >= 1.6 & x <= 2.4, ]
  expect_gt(nrow(ref), 4)
  # the evaluators' 1 - P was 2.4e-13 off at n = 3000, x = 1.95
  auto <- pvemdar(ref$d, ref$n, lower.tail = FALSE)
  expect_lt(max(abs(auto / ref$Q - 1)), 1e-14)
  s <- spectral(ref$d, ref$n, upper = TRUE)
  expect_lt(max(abs(s[1, ] / ref$Q - 1)), 1e-14)
})

dspectral <- function(d, n, scale = 0) {
  .Call(vemdar:::native$vemdar_dspectral, as.double(d), as.integer(n), as.double(scale))
}

test_that("dvemdar() from the spectral sum is the exact rational derivative", {
  skip_if_not_installed("gmp")
  skip_if_memcheck()
  # the bulk, the upper tail where the modes' slopes cancel (x = 1.6 .. 2.2),
  # a whole n q (the cell to its right, h = 1) and just left of it (the cell
  # below, h near 0), whose matrices differ in order
  cases <- data.frame(n = c(30, 50, 50, 60, 80, 100, 100, 100),
                      q = c(1.2 / sqrt(30), 0.5 / sqrt(50), 2.2 / sqrt(50), 1.6 / sqrt(60),
                            1.9 / sqrt(80), 0.8 / sqrt(100), 0.13, 0.13 * (1 - 2^-40)))
  expect_identical(vemdar:::d_region(cases$q, cases$n)$code, rep("spectral", nrow(cases)))
  got <- dvemdar(cases$q, cases$n)
  want <- list()
  for (i in seq_len(nrow(cases))) {
    want[[i]] <- exact_lower_deriv(cases$n[i], cases$q[i], side = 1)$d
    expect_lt(as.numeric(abs(gmp::as.bigq(got[i]) / want[[i]] - 1)), 4e-16,
              label = sprintf("n = %g, q = %.17g", cases$n[i], cases$q[i]))
  }
  # the log from the sum's own log, the value not by exp() of it
  lg <- dvemdar(cases$q, cases$n, log = TRUE)
  for (i in seq_len(nrow(cases)))
    expect_equal(lg[i], log(as.numeric(want[[i]])), tolerance = 1e-15)
})

test_that("the spectral density's stopping rule leaves the neglected modes below rounding", {
  # against the same sum carried 2^-60 deeper, from the far lower tail to
  # x = 2.4, where the derivative needs more modes than P
  for (n in c(333, 3000, 10000)) {
    x <- c(0.3, 0.6, 1, 1.47, 1.9, 2.4)
    d <- x / sqrt(n)
    a <- dspectral(d, rep(n, length(d)))
    b <- dspectral(d, rep(n, length(d)), 2^-60)
    expect_true(all(b[4, ] > a[4, ]))
    expect_equal(a[2, ], b[2, ], tolerance = 2e-16, info = paste(n))
    # and close to the vector recurrence's derivative (within its own error)
    v <- .Call(vemdar:::native$vemdar_dvector, d, as.integer(rep(n, length(d))), length(d))
    expect_equal(a[2, ], v[2, ], tolerance = 5e-13, info = paste(n))
  }
})

test_that("dvemdar() from the eigenpairs is within 1e-15 of the reference at n = 333 .. 1e4", {
  # fourth-order centred differences of the double-double reference's P
  # (tools/reference), steps 2^-30 inside a cell: the evaluators' derivative
  # was up to 7e-15 off here
  ref <- utils::read.csv(test_path("fixtures", "density_spectral_reference.csv"),
                         colClasses = c("numeric", "numeric", "character"))
  code <- vemdar:::d_region(ref$d, ref$n)$code
  expect_true(all(code %in% c("perron", "spectral")))
  expect_gt(sum(code == "spectral"), 8)
  got <- dvemdar(ref$d, ref$n)
  expect_lt(max(abs(got / as.numeric(ref$density) - 1)), 1e-15)
  expect_lt(max(abs(got[code == "spectral"] / as.numeric(ref$density[code == "spectral"]) - 1)),
            4e-16)
})

test_that("pvemdar()'s lower tail near 1 keeps 1e-15, and its log 1e-14, against exact rationals", {
  skip_if_not_installed("gmp")
  # the one-sided sum's 1 - Q was 1.6e-15 off at n = 100, x = 1.95, where
  # the spectral sum takes the lower tail; its log stays with log1p(-Q),
  # which the sum's P (1.2e-16 absolute) would leave 1e-3 off at x = 4
  cases <- expand.grid(n = c(49, 100, 150), x = c(1.6, 1.95, 2.2, 2.6, 3, 4))
  cases <- cases[cases$x / sqrt(cases$n) < 0.5, ]
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    d <- cases$x[i] / sqrt(n)
    P <- exact_lower(n, d)
    lab <- sprintf("n = %g, x = %g", n, cases$x[i])
    expect_lt(as.numeric(abs(gmp::as.bigq(pvemdar(d, n)) / P - 1)), 1e-15, label = lab)
    if (cases$x[i] >= 2.5) {
      expect_equal(pvemdar(d, n, log.p = TRUE), log_bigq(P), tolerance = 1e-14, label = lab)
    }
  }
})
