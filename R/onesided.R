# The one-sided statistic D_n^+ = sup_x (F_n(x) - F(x)) (D_n^- has the same
# distribution): its upper tail is the Smirnov-Birnbaum-Tingey sum P+, its
# lower tail either the complement of that or, where it is small, the
# alternating sum over the other terms of Abel's identity.

# ---- the one-sided sum -------------------------------------------------------

# log P+ = log P(D_n^+ >= q) for 0 < q < 1, each element summed until what is
# left out is at most rel times the sum, or abs in absolute terms (abs = 0:
# relative only); where the sum underflows, to 2^-56 |log P+|. rel's
# default is the evaluators' tolerance, plus_rel in src/onesided.h, written
# out rather than fetched: this helper serves only the tests, which set rel
# and abs themselves where it matters, and a power of two is the same double
# in both languages, so the two cannot drift apart by rounding.
log_plus <- function(q, n, rel = 2^-56, abs = 0) {
  if (!is.double(q) || !is.double(n) || length(q) != length(n)) {
    a <- as_pairs(q, n)
    q <- a[[1]]
    n <- a[[2]]
  }
  .Call(native$vemdar_log_plus, q, n, as.double(rel), as.double(abs))
}

# A bound on the sum's terms outside from..to (src/onesided.cpp).
outside_log_bound <- function(q, n, from, to, J) {
  v <- as_pairs(q, n, from, to, J)
  .Call(native$vemdar_outside_log_bound, v[[1]], v[[2]], v[[3]], v[[4]], v[[5]])
}
