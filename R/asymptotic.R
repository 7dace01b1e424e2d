# Asymptotic expansion of the two-sided distribution for large n, to
# K6 n^-3, its error bound and Kolmogorov's limit: src/expansion.cpp (the
# forms, the references, how K4..K6 and the bound were fitted). These
# wrappers recycle their arguments and make one call.

recycled_length <- function(a, b) {
  if (length(a) == 0L || length(b) == 0L) 0L else max(length(a), length(b))
}

# log of the expansion's P(D_n < q) (lower.tail = TRUE) or P(D_n >= q),
# recycled over q and n. Outside 1/(2n) < q < 1 the distribution is known
# exactly and that is returned instead; NaN where the truncated series is
# not a probability.
asymptotic_log_tail <- function(q, n, lower.tail = TRUE) {
  len <- recycled_length(q, n)
  .Call(native$vemdar_asymptotic, rep_len(as.double(q), len),
        rep_len(as.double(n), len), lower.tail)
}

# Bound on the absolute error of the expansion's P(D_n < q), the same for
# P(D_n >= q); Inf outside the region where it was checked.
asymptotic_error <- function(q, n) {
  len <- recycled_length(q, n)
  .Call(native$vemdar_asymptotic_error, rep_len(as.double(q), len),
        rep_len(as.double(n), len))
}

# log of Kolmogorov's limit K0(x) = lim P(sqrt(n) D_n < x) (lower.tail =
# TRUE) or of 1 - K0(x).
kolmogorov_log_tail <- function(x, lower.tail = TRUE) {
  .Call(native$vemdar_kolmogorov, as.double(x), lower.tail)
}

# n * q^2 to about one rounding.
n_q2 <- function(q, n) {
  len <- recycled_length(q, n)
  .Call(native$vemdar_n_q2, rep_len(as.double(q), len),
        rep_len(as.double(n), len))
}

# The two scaled forms, for comparing them: P = exp(-pi^2 / (8 x^2)) *
# theta_scaled(), Q = exp(-2 x^2) * jacobi_scaled(), from x^2 and
# rn = 1/sqrt(n) (0 for the limit alone); high = 0 stops at K3, 1 takes
# K4..K6. N and M are the numbers of terms of the series.
theta_scaled <- function(x2, rn, N = 6L, high = 1) {
  a <- as_pairs(x2, rn, high)
  .Call(native$vemdar_theta_scaled, a[[1]], a[[2]], as.integer(N), a[[3]])
}

jacobi_scaled <- function(x2, rn, M = 9L, high = 1) {
  a <- as_pairs(x2, rn, high)
  .Call(native$vemdar_jacobi_scaled, a[[1]], a[[2]], as.integer(M), a[[3]])
}
