# Choice between the two evaluators, and how accurate each is, for pairs that
# need one. Both models were measured with the reference BLAS and are meant
# to be recalibrated (bench/calibrate.R) when the kernels change.

# Largest matrix order whose element count m * m fits a 32-bit signed int.
matrix_max_order <- 46340L

# Memory the matrix power may use, in bytes: getOption("vemdar.max_memory"),
# 4 GiB by default.
max_memory <- function() {
  b <- getOption("vemdar.max_memory", 4 * 2^30)
  if (!is.numeric(b) || length(b) != 1L || is.na(b) || b < 0)
    stop("option 'vemdar.max_memory' must be a number of bytes", call. = FALSE)
  b
}

# What the matrix power allocates at most, in bytes: a dense power V (m^2
# doubles) and a second matrix W that also holds the bands of the first
# squarings, six arrays of m w with w <= max(30, m / 4 + 1) (the squarings
# leave the bands once they would fill a quarter of the matrix; 30 is the
# initial width), so max(m^2, 6 m w + 2 m + 60) doubles, and four vectors of
# m. That is 20 m^2 bytes plus O(m) for large m; per-thread product scratch
# is small beside it.
matrix_memory <- function(m) {
  w <- vmax(m / 4 + 1, 30)
  8 * (m^2 + vmax(6 * m * w + 2 * m + 60, m^2) + 4 * m)
}

# Seconds per evaluation on one core, fitted by bench/calibrate.R to 98
# pairs with n from 10 to 5000 and m from 3 to 989 (the fitted choice was
# never over 15 % slower than the better evaluator there):
#   vector: 7.3e-7 + n m (5.83e-9 + 1.23e-10 m^1.23)
#     (one BLAS call per element and step, and dot products whose rate
#     falls slowly as they lengthen);
#   matrix: 4.04e-6 + 3.29e-11 s m^3 + 6.35e-9 L m^2, L = floor(log2 n),
#     s = max(L - log2(m / 4), 1) about the number of dense half squarings
#     (the first ones run on bands), the m^2 term the banded squarings and
#     the bits of n applied to a row vector.
# The matrix power's products use threads from order 400 (half the logical
# cores by default, options(vemdar.threads) or VEMDAR_THREADS); the model is
# the single-thread time, so it holds whatever the count and however loaded
# the machine. Threads only make the matrix power faster (1.4 to 2.5 times
# at m = 565 .. 989 with 7 threads), at orders where it is already the
# faster evaluator by a factor of 6 or more, so the choice is the same.
# A tuned BLAS makes the vector recurrence several times faster at large m
# and moves the crossover to larger n; this choice then takes the matrix
# power for some pairs where the vector recurrence would win.
evaluator_seconds <- function(n, m) {
  k <- cost_coefficients
  # doubles: n * m of integer arguments would overflow
  n <- as.double(n)
  m <- as.double(m)
  L <- floor(log2(n))
  s <- L - log2(m / 4)
  s[s < 1] <- 1
  list(vector = k[["v0"]] + n * m * (k[["v1"]] + k[["v2"]] * m^k[["vp"]]),
       matrix = k[["m0"]] + k[["m3"]] * s * m^3 + k[["m2"]] * L * m^2)
}

# The coefficients of evaluator_seconds(), as bench/calibrate.R fits them
# (it rewrites this line with --write).
cost_coefficients <- c(v0 = 7.3e-7, v1 = 5.83e-9, v2 = 1.23e-10, vp = 1.23, m0 = 4.04e-6, m3 = 3.29e-11, m2 = 6.35e-9)

# TRUE where the matrix power is expected to be cheaper than the vector
# recurrence for sample size n and matrix order m = 2 floor(n q) + 1. Orders
# beyond 46340, where m^2 leaves 32-bit indexing, stay with the vector
# recurrence; pairs over the memory budget are left to check_memory().
use_matrix <- function(n, m) {
  t <- evaluator_seconds(n, m)
  t$matrix < t$vector & m <= matrix_max_order
}

# use_matrix() for one pair: the same model, the same values.
use_matrix1 <- function(n, m) {
  t <- evaluator_seconds(n, m)
  t$matrix < t$vector && m <= matrix_max_order
}

# For method = "auto": an error where the matrix power was chosen but does
# not fit the memory budget, before anything is allocated.
check_memory <- function(n, m, mat) {
  over <- mat & matrix_memory(m) > max_memory()
  if (!any(over))
    return(invisible())
  i <- which(over)[which.max(m[over])]
  secs <- evaluator_seconds(n[i], m[i])$vector
  stop(sprintf(paste0(
    "the matrix power, the faster evaluator here (n = %.0f, order m = %.0f), ",
    "would need %s, over the memory budget of %s (option 'vemdar.max_memory'); ",
    "raise that option, or use method = \"vector\", which would take about %s"),
    n[i], m[i], format_bytes(matrix_memory(m[i])), format_bytes(max_memory()),
    format_seconds(secs)), call. = FALSE)
}

# For method = "matrix": orders it cannot index, or that do not fit the
# memory budget, are errors before anything is allocated.
check_matrix_order <- function(m) {
  if (any(m > matrix_max_order))
    stop(sprintf(paste0("method = \"matrix\" needs a matrix of order ",
                        "2*floor(n*q) + 1 <= %d, here up to %.0f; ",
                        "use method = \"vector\""),
                 matrix_max_order, max(m)), call. = FALSE)
  if (any(matrix_memory(m) > max_memory()))
    stop(sprintf(paste0("method = \"matrix\" would need %s for order %.0f, over ",
                        "the memory budget of %s (option 'vemdar.max_memory'); ",
                        "raise that option or use method = \"vector\""),
                 format_bytes(matrix_memory(max(m))), max(m),
                 format_bytes(max_memory())), call. = FALSE)
}

# Three significant digits (whole numbers from 100 up), never in exponent
# form: "%.3g" printed 1000 bytes as "1e+03 bytes". A value that rounds to
# 1024 of a unit is printed in the next one.
format_bytes <- function(b) {
  if (!is.finite(b))
    return(paste(format(b), "bytes"))
  u <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
  k <- max(0, min(length(u) - 1, floor(log(max(b, 1), 1024))))
  digits <- function(x) if (x >= 100) round(x) else signif(x, 3)
  v <- digits(b / 1024^k)
  if (v >= 1024 && k < length(u) - 1) {
    k <- k + 1
    v <- digits(b / 1024^k)
  }
  paste(format(v, scientific = FALSE, trim = TRUE), u[k + 1])
}

format_seconds <- function(s) {
  if (s < 120) return(sprintf("%.2g seconds", s))
  if (s < 7200) return(sprintf("%.2g minutes", s / 60))
  if (s < 2 * 86400) return(sprintf("%.2g hours", s / 3600))
  if (s < 2 * 365 * 86400) return(sprintf("%.2g days", s / 86400))
  sprintf("%.2g years", s / (365 * 86400))
}

# Absolute error of P(D_n < q) from each evaluator, in the bulk and near 1,
# measured (bench/evaluator_error.R) against exact rationals for n = 5 .. 200
# (sqrt(n) q = 0.3 .. 4.3, and densely at 1.6 .. 2.8 where the upper tail
# switches forms) and against the high-precision reference values
# (n = 1e3 .. 2e5, sqrt(n) q = 0.5 .. 2.5), each model at least twice the
# largest error seen at every n:
#   vector recurrence: a systematic error that grows like sqrt(n) from the
#     smallest n on, though not smoothly (2.4e-15 at n = 55, 1.1e-15 at 100,
#     3.3e-15 at 200): at most 3.2e-16 sqrt(n) for n <= 200 and
#     4.3e-16 sqrt(n) at n = 1e3 .. 1e4 (it is run up to n = 1e5, where it
#     takes seconds); the model is 9e-16 sqrt(n), 2.1 times the largest seen
#     at n = 1e3 and 3e3, 2.8 times at n = 55, more elsewhere;
#   matrix power: a few units in the last place at small n (1.1e-16 at
#     n = 5, 6.9e-16 at 49), then growing slowly (9.9e-16 at 60, 1.3e-15 at
#     200, 2.1e-15 at 1e3, 2.8e-15 at 1e4, 7.3e-15 at 2e5): at most
#     9.8e-17 sqrt(n) for n <= 49 and 2.9e-16 n^0.3 from n = 49 on; the
#     model is min(3e-16 sqrt(n), 6.5e-16 n^0.3), the two meeting at n = 48,
#     2.2 times the largest seen at n = 60 and 115, 2.2 to 4 times elsewhere
#     (19 times the one point at 1e6, 1.8e-15).
# pvemdar() uses it to decide where 1 - P(D_n < q) is an accurate upper tail
# and where the asymptotic expansion is the more accurate.
evaluator_error <- function(n, matrix) {
  if (length(matrix) == 1L)
    return(if (matrix) min(3e-16 * sqrt(n), 6.5e-16 * n^0.3) else 9e-16 * sqrt(n))
  out <- 9e-16 * sqrt(n)
  nm <- n[matrix]
  out[matrix] <- vmin(3e-16 * sqrt(nm), 6.5e-16 * nm^0.3)
  out
}
