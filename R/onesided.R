# The one-sided statistic D_n^+ = sup_x (F_n(x) - F(x)) (D_n^- has the same
# distribution): its upper tail is the Smirnov-Birnbaum-Tingey sum P+, its
# lower tail either the complement of that or, where it is small, the
# alternating sum over the other terms of Abel's identity.

# log P(D_n^+ < q) or log P(D_n^+ >= q) for valid pairs (q not NA, n a sample
# size); log.p decides only the final exp().
p_onesided <- function(q, n, lower.tail, log.p) {
  len <- length(q)
  out <- rep(NA_real_, len)
  below <- q <= 0
  above <- q >= 1
  out[below] <- if (lower.tail) -Inf else 0
  out[above] <- if (lower.tail) 0 else -Inf
  inner <- which(!below & !above)
  if (length(inner)) {
    qi <- q[inner]
    ni <- n[inner]
    if (lower.tail) {
      lo <- log_lower_plus(qi, ni)
      need <- is.na(lo)
      if (any(need))
        lo[need] <- log1mexp(log_plus(qi[need], ni[need]))
      out[inner] <- lo
    } else {
      out[inner] <- log_plus(qi, ni)
    }
  }
  if (log.p) out else exp(out)
}

# Largest ceiling(n q) for which the alternating lower-tail sum is tried: it
# only wins where q Σ|a_k| stays below about 1, which needs n q of the order
# of log(n) at most.
lower_plus_terms <- 64

# log P(D_n^+ < q) for 0 < q < 1 from Abel's identity
#   q Σ_{j=0}^{n} C(n,j) (q + j/n)^(j-1) (1 - q - j/n)^(n-j) = 1,
# which leaves for the terms j > n(1 - q), with k = n - j < n q,
#   P(D_n^+ < q) = q Σ_{k < nq} (-1)^k C(n,k) (1 + q - k/n)^(n-k-1) (q - k/n)^k.
# The terms alternate, so the sum is accurate to about eps q Σ|a_k| in
# absolute terms; NA where that is worse than the complement 1 - P+, whose
# absolute error is about eps.
log_lower_plus <- function(q, n) {
  out <- rep(NA_real_, length(q))
  kk <- ceiling(n * q)
  try_it <- which(kk <= lower_plus_terms)
  if (!length(try_it))
    return(out)
  cnt <- kk[try_it]
  el <- rep(seq_along(try_it), cnt)
  k <- sequence(cnt) - 1
  qe <- q[try_it][el]
  ne <- n[try_it][el]
  la <- lchoose(ne, k) + (ne - k - 1) * log1p(qe - k / ne) +
    ifelse(k == 0, 0, k * log(qe - k / ne))
  top <- tapply(la, el, max)
  w <- exp(la - top[el])
  s <- rowsum((-1)^k * w, el)[, 1]
  a <- rowsum(w, el)[, 1]
  lq <- log(q[try_it])
  # absolute error bound of the sum relative to 1, in logs
  lerr <- lq + top + log(a) + log(4 * cnt)
  ok <- s > 0 & lerr < 0
  out[try_it[ok]] <- lq[ok] + top[ok] + log(s[ok])
  out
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
  stats::uniroot(f, c(lo, hi), f.lower = flo, f.upper = fhi,
                 tol = 1e-300, maxiter = 2000)$root
}
