# TRUE where the matrix power is expected to be cheaper than the vector
# recurrence for sample size n and matrix order m = 2 floor(n d) + 1.
use_matrix <- function(n, m) {
  vector_time <- n * m^2 / 2 / 1.1e9
  matrix_time <- 2 * log2(n) * m^3 / 6e9
  matrix_time < vector_time & m <= 6000
}
