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

# Quantile of D_n^+ for one pair from the log of a probability of the given
# tail; the closed forms at the ends of the support are inverted directly.
q_onesided <- function(lp, n, lower.tail) {
  if (lp > -log(2)) {
    lp <- log1mexp(lp)
    lower.tail <- !lower.tail
  }
  if (lp == -Inf)
    return(if (lower.tail) 0 else 1)
  if (lower.tail) {
    # q (1 + q)^(n-1) on (0, 1/n], solved for log q
    lmax <- -log(n) + (n - 1) * log1p(1 / n)
    if (lp <= lmax) {
      g <- function(t) t + (n - 1) * log1p(exp(t)) - lp
      t <- stats::uniroot(g, c(lp - 1 - (n - 1) * log1p(1 / n), -log(n)),
                          tol = 1e-300, maxiter = 2000)$root
      return(exp(t))
    }
    lo <- 1 / n
    hi <- 1
    flo <- lmax - lp
    fhi <- -lp
  } else {
    # (1 - q)^n on [1 - 1/n, 1)
    lmax <- -n * log(n)
    if (lp <= lmax)
      return(-expm1(lp / n))
    lo <- 0
    hi <- 1 - 1 / n
    flo <- -lp
    fhi <- lmax - lp
  }
  f <- function(q) {
    v <- p_onesided(q, n, lower.tail, log.p = TRUE) - lp
    if (v == -Inf) -.Machine$double.xmax else v
  }
  # start near the limit law's quantile, P(D_n^+ >= q) ~ exp(-2 n q^2)
  lup <- if (lower.tail) log1mexp(lp) else lp
  x <- sqrt(-lup / (2 * n))
  br <- c(max(lo, x * 0.5), min(hi, x * 1.5))
  if (br[1] < br[2]) {
    fl <- f(br[1])
    fu <- f(br[2])
    # f decreases in q for the upper tail and increases for the lower
    if (if (lower.tail) fl <= 0 && fu >= 0 else fl >= 0 && fu <= 0)
      return(stats::uniroot(f, br, f.lower = fl, f.upper = fu,
                            tol = 2 * .Machine$double.eps * br[1], maxiter = 200)$root)
  }
  stats::uniroot(f, c(lo, hi), f.lower = flo, f.upper = fhi,
                 tol = 2 * .Machine$double.eps * max(lo, 1 / n), maxiter = 2000)$root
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
