# Choice between the two evaluators, and how accurate each is, for pairs that
# need one. Both models were measured with the reference BLAS and are meant
# to be recalibrated (bench/calibrate.R) when the kernels change.

# Largest matrix order whose element count m * m fits a 32-bit signed int.
matrix_max_order <- 46340L

# Memory the matrix power may use, in bytes: getOption("vemdar.max_memory"),
# 4 GiB by default. It needs two m x m matrices of doubles, 16 m^2 bytes,
# plus small change.
max_memory <- function() {
  b <- getOption("vemdar.max_memory", 4 * 2^30)
  if (!is.numeric(b) || length(b) != 1L || is.na(b) || b < 0)
    stop("option 'vemdar.max_memory' must be a number of bytes", call. = FALSE)
  b
}

matrix_memory <- function(m) 16 * m^2

# Seconds per evaluation on one core with R's reference BLAS, fitted by
# bench/calibrate.R to 98 pairs with n from 10 to 5000 and m from 3 to 989
# (each fit within -10 % / +22 % for the vector recurrence, -30 % / +33 % for
# the matrix power; the choice was never over 9 % slower than the better
# evaluator there, nor over 15 % on the grid of bench/run.R up to n = 1e5):
#   vector: 6.6e-7 + n m (3.6e-9 + 8.5e-11 m^1.275)
#     (one BLAS call per element and step, and dot products whose rate
#     falls slowly as they lengthen);
#   matrix: 1.4e-6 + (1.27e-10 p + 3.7e-10) m^3 + 6.3e-9 n
#     (p dense products, the O(m^3) building of the matrix, and the final
#     scaling loop), where p = floor(log2 n) + popcount(n) - 1.
# A tuned BLAS makes the vector recurrence several times faster at large m
# and moves the crossover to larger n; this choice then takes the matrix
# power for some pairs where the vector recurrence would win.
evaluator_seconds <- function(n, m, p = squarings(n)) {
  list(vector = 6.6e-7 + n * m * (3.6e-9 + 8.5e-11 * m^1.275),
       matrix = 1.4e-6 + (1.27e-10 * p + 3.7e-10) * m^3 + 6.3e-9 * n)
}

# Dense products of the repeated squaring: floor(log2 n) + popcount(n) - 1.
squarings <- function(n) {
  u <- unique(n)
  bits <- colSums(matrix(as.integer(intToBits(as.integer(u))), 32L))
  (floor(log2(u)) + bits - 1)[match(n, u)]
}

# TRUE where the matrix power is expected to be cheaper than the vector
# recurrence for sample size n and matrix order m = 2 floor(n q) + 1. Orders
# beyond 46340, where m^2 leaves 32-bit indexing, stay with the vector
# recurrence; pairs over the memory budget are left to check_memory().
use_matrix <- function(n, m) {
  # popcount(n) >= 1 bounds the matrix power's time from below, which
  # settles most pairs without counting bits
  t <- evaluator_seconds(n, m, floor(log2(n)))
  out <- t$matrix < t$vector & m <= matrix_max_order
  if (any(out))
    out[out] <- evaluator_seconds(n[out], m[out])$matrix < t$vector[out]
  out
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

format_bytes <- function(b) {
  u <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
  k <- max(0, min(length(u) - 1, floor(log(max(b, 1), 1024))))
  sprintf("%.3g %s", b / 1024^k, u[k + 1])
}

format_seconds <- function(s) {
  if (s < 120) return(sprintf("%.2g seconds", s))
  if (s < 7200) return(sprintf("%.2g minutes", s / 60))
  if (s < 2 * 86400) return(sprintf("%.2g hours", s / 3600))
  if (s < 2 * 365 * 86400) return(sprintf("%.2g days", s / 86400))
  sprintf("%.2g years", s / (365 * 86400))
}

# Absolute error of P(D_n < q) near 1 from each evaluator, measured against
# the one-sided tail sum where the two-sided correction is negligible: about
# 4e-16 sqrt(n) for the vector recurrence (systematic, the same for every q
# at a given n), with a further term growing with n for the matrix power.
# pvemdar() uses it to decide where 1 - P(D_n < q) is an accurate upper tail.
evaluator_error <- function(n, matrix) {
  4e-16 * sqrt(n) + matrix * 1.2e-17 * n
}
