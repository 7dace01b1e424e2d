# Choice between the two evaluators, and how accurate each is, for pairs that
# need one. Both models were measured with the reference BLAS and are meant
# to be recalibrated (bench/calibrate.R) when the kernels change.

# Largest matrix order whose element count m * m fits a 32-bit signed int.
matrix_max_order <- 46340L

# TRUE where the matrix power is expected to be cheaper than the vector
# recurrence for sample size n and matrix order m = 2 floor(n q) + 1.
#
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
# power for some pairs where the vector recurrence would win. Orders whose
# three m x m matrices would take over about 1 GB stay with the vector
# recurrence, as do orders beyond 46340, where m^2 leaves 32-bit indexing.
use_matrix <- function(n, m) {
  popcount <- colSums(matrix(as.integer(intToBits(as.integer(n))), 32L))
  p <- floor(log2(n)) + popcount - 1
  vector_time <- 6.6e-7 + n * m * (3.6e-9 + 8.5e-11 * m^1.275)
  matrix_time <- 1.4e-6 + (1.27e-10 * p + 3.7e-10) * m^3 + 6.3e-9 * n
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
