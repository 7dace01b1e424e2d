# Choice between the two evaluators, and how accurate each is, for pairs that
# need one. Both models were measured roughly with the reference BLAS and are
# meant to be recalibrated when the kernels change.

# Largest matrix order whose element count m * m fits a 32-bit signed int.
matrix_max_order <- 46340L

# TRUE where the matrix power is expected to be cheaper than the vector
# recurrence for sample size n and matrix order m = 2 floor(n q) + 1.
# The vector recurrence costs about n m^2 / 2 multiply-adds (measured
# ~1.1e9 per second), the matrix power about 2 log2(n) m^3 (~1.5e9 per
# second). The matrix power holds three m x m matrices, so orders whose
# matrices would take over ~1 GB, and orders beyond 32-bit element counts,
# stay with the vector recurrence.
use_matrix <- function(n, m) {
  vector_time <- n * m^2 / 2 / 1.1e9
  matrix_time <- 2 * log2(n) * m^3 / 1.5e9
  matrix_time < vector_time & m <= 6000 & m <= matrix_max_order
}

# Absolute error of P(D_n < q) near 1 from each evaluator, measured against
# the one-sided tail sum where the two-sided correction is negligible: about
# 4e-16 sqrt(n) for the vector recurrence (systematic, the same for every q
# at a given n), with a further term growing with n for the matrix power.
# pvemdar() uses it to decide where 1 - P(D_n < q) is an accurate upper tail.
evaluator_error <- function(n, matrix) {
  4e-16 * sqrt(n) + ifelse(matrix, 1.2e-17 * n, 0)
}
