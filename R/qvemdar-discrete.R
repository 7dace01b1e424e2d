# qvemdar() for a null with jumps: the quantiles of a law with atoms, as
# those of qbinom(): the smallest q with P(D <= q) >= p (lower tail) or
# P(D > q) <= p (upper tail). The search over the values D can take and
# the loop over the pairs are compiled (src/discrete_quantile.cpp). Within
# options_held().
q_discrete <- function(p, n, lower.tail, log.p, alternative, cdf) {
  atoms <- cdf_atoms(cdf)
  if (!length(atoms$left))
    return(qvemdar(p, n, lower.tail, log.p, alternative))
  check_args(p, "p", n, lower.tail, log.p)
  .Call(native$vemdar_qdiscrete, p, n, lower.tail, log.p, alternative,
        as.double(atoms$left), as.double(atoms$right), identical(atoms$kind, "mixed"),
        eq_tol)
}
