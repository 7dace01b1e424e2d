# The one-sided statistic D_n^+ = sup_x (F_n(x) - F(x)) (D_n^- has the same
# distribution): its upper tail is the Smirnov-Birnbaum-Tingey sum P+, its
# lower tail either the complement of that or, where it is small, the
# alternating sum over the other terms of Abel's identity.

# log P(D_n^+ < q) or log P(D_n^+ >= q) for valid pairs (q not NA, n a sample
# size); log.p decides only the final exp(). The sums are compiled
# (src/onesided.cpp).
p_onesided <- function(q, n, lower.tail, log.p) {
  a <- as_pairs(q, n)
  out <- .Call(native_symbol("vemdar_onesided"), a[[1]], a[[2]], as.logical(lower.tail))
  if (log.p) out else exp(out)
}

# log P(D_n^+ < q) for 0 < q < 1 by the alternating sum over the terms of
# Abel's identity that P+ leaves out, NA where that sum is not the more
# accurate form of it.
log_lower_plus <- function(q, n) {
  a <- as_pairs(q, n)
  .Call(native_symbol("vemdar_log_lower_plus"), a[[1]], a[[2]])
}

# ---- the one-sided sum -------------------------------------------------------

# log P+ = log P(D_n^+ >= q) for 0 < q < 1, each element summed until what is
# left out is at most rel times the sum, or abs in absolute terms (abs = 0:
# relative only); where the sum underflows, to 2^-56 |log P+|.
log_plus <- function(q, n, rel = 2^-56, abs = 0) {
  if (!is.double(q) || !is.double(n) || length(q) != length(n)) {
    a <- as_pairs(q, n)
    q <- a[[1]]
    n <- a[[2]]
  }
  .Call(native_symbol("vemdar_log_plus"), q, n, as.double(rel), as.double(abs))
}

# Pieces of the sum, for the density's sums (R/dvemdar.R): the minimum of
# phi(p) = D(p - q || p) on (q, 1), its second derivative, log t_j, and the
# bound on the terms outside from..to.
plus_part <- function(what, q, n = 0, a = 0, b = 0, c = 0) {
  v <- as_pairs(q, n, a, b, c)
  .Call(native_symbol("vemdar_plus_part"), what, v[[1]], v[[2]], v[[3]], v[[4]], v[[5]])
}
phi_min <- function(q) plus_part(0L, q)
d2phi <- function(p, q) plus_part(1L, q, a = p)
log_terms <- function(q, n, j) plus_part(2L, q, n, j)
outside_log_bound <- function(q, n, from, to, J) plus_part(3L, q, n, from, to, J)
