# Exact reference values in rational arithmetic, by methods independent of
# both evaluators.

# P(D_n < d) from the order statistics of n uniforms: D_n < d exactly when
# i/n - d < U_(i) < (i-1)/n + d for every i, and for nondecreasing bounds
# u_i < v_i, P(u_i < U_(i) < v_i for all i) = n! det[(v_i - u_j)_+^(j-i+1) /
# (j-i+1)!], with zeros where j - i + 1 < 0 (Steck's determinant).
# d is a bigq; the result is a bigq.
exact_cdf <- function(n, d) {
  zero <- gmp::as.bigq(0)
  one <- gmp::as.bigq(1)
  bound <- function(x) if (x < zero) zero else if (x > one) one else x
  u <- lapply(seq_len(n), function(i) bound(gmp::as.bigq(i, n) - d))
  v <- lapply(seq_len(n), function(i) bound(gmp::as.bigq(i - 1, n) + d))
  a <- gmp::matrix.bigq(gmp::as.bigq(rep(0, n * n)), n, n)
  for (i in seq_len(n)) for (j in seq_len(n)) {
    g <- j - i + 1
    if (g < 0) next
    w <- v[[i]] - u[[j]]
    if (w > zero) a[i, j] <- w^g / gmp::factorialZ(g)
  }
  gmp::factorialZ(n) * bigq_det(a)
}

bigq_det <- function(a) {
  n <- nrow(a)
  det <- gmp::as.bigq(1)
  for (k in seq_len(n)) {
    piv <- which(as.logical(a[k:n, k] != 0))
    if (!length(piv)) return(gmp::as.bigq(0))
    p <- k - 1 + piv[1]
    if (p != k) {
      row <- a[k, ]; a[k, ] <- a[p, ]; a[p, ] <- row
      det <- -det
    }
    det <- det * a[k, k]
    if (k < n) for (i in (k + 1):n) {
      if (a[i, k] != 0) a[i, ] <- a[i, ] - a[k, ] * (a[i, k] / a[k, k])
    }
  }
  det
}

# P(D_n+ >= d) by the Smirnov-Birnbaum-Tingey sum, exact for rational d:
# d * sum_{j=0}^{floor(n(1-d))} choose(n, j) (1 - d - j/n)^(n-j) (d + j/n)^(j-1).
exact_upper_one_sided <- function(n, d) {
  one <- gmp::as.bigq(1)
  jmax <- as.integer(floor(as.double(n * (one - d))))
  s <- gmp::as.bigq(0)
  for (j in 0:jmax) {
    jn <- gmp::as.bigq(j, n)
    s <- s + gmp::chooseZ(n, j) * (one - d - jn)^(n - j) * (d + jn)^(j - 1)
  }
  d * s
}

# The exact references spend their time in gmp, not in this package: under
# valgrind (tools/valgrind.sh) the heaviest of them are left out.
skip_if_memcheck <- function() {
  skip_if(nzchar(Sys.getenv("VEMDAR_MEMCHECK")), "heavy exact reference under memcheck")
}
