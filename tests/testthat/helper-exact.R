# Exact rational references, independent of the package's own code.

# P(D_n < d) by Steck's determinant: P(a_i < U_(i) < b_i for all i)
# = n! det[(b_i - a_j)_+^(j-i+1) / (j-i+1)!], the entry 0 where j-i+1 < 0
# and 1 where j-i+1 = 0, with a_i = max(0, i/n - d), b_i = min(1, (i-1)/n + d).
# The matrix is upper Hessenberg, so elimination clears one entry per column.
exact_lower <- function(n, d) {
  d <- gmp::as.bigq(d)
  zero <- gmp::as.bigq(0)
  one <- gmp::as.bigq(1)
  a <- lapply(seq_len(n), function(i) max(zero, gmp::as.bigq(i, n) - d))
  b <- lapply(seq_len(n), function(i) min(one, gmp::as.bigq(i - 1, n) + d))
  M <- matrix(list(), n, n)
  for (i in seq_len(n)) for (j in seq_len(n)) {
    g <- j - i + 1
    M[[i, j]] <- if (g < 0) zero else if (g == 0) one else {
      x <- b[[i]] - a[[j]]
      if (x <= 0) zero else x^g / gmp::factorialZ(g)
    }
  }
  det <- one
  for (k in seq_len(n)) {
    if (k < n && M[[k + 1, k]] != 0) {
      if (M[[k, k]] == 0) {
        # swap rows k and k+1 (one sign change)
        tmp <- M[k, ]; M[k, ] <- M[k + 1, ]; M[k + 1, ] <- tmp
        det <- -det
      }
      if (M[[k + 1, k]] != 0) {
        f <- M[[k + 1, k]] / M[[k, k]]
        for (j in k:n) M[[k + 1, j]] <- M[[k + 1, j]] - f * M[[k, j]]
      }
    }
    det <- det * M[[k, k]]
    if (det == 0) break
  }
  gmp::factorialZ(n) * det
}

# P(D_n+ >= q) by the Smirnov-Birnbaum-Tingey sum, exactly for rational q.
exact_plus <- function(n, q) {
  q <- gmp::as.bigq(q)
  s <- gmp::as.bigq(0)
  j <- 0
  while (j <= n && gmp::as.bigq(j, n) <= 1 - q) {
    s <- s + gmp::chooseZ(n, j) * (1 - q - gmp::as.bigq(j, n))^(n - j) *
      (q + gmp::as.bigq(j, n))^(j - 1)
    j <- j + 1
  }
  q * s
}

# log of a positive bigq to double accuracy, however small or near 1: near
# 1 by log1p; in the range of normal doubles the log of the nearest double
# and the rest exactly; below it from numerator and denominator (gmp's log
# of a big integer is off by up to about 1e-14 relative).
log_bigq <- function(x) {
  if (x > 0.5)
    return(log1p(as.numeric(x - 1)))
  d <- as.numeric(x)
  if (d >= .Machine$double.xmin)
    return(log(d) + log1p(as.numeric(x / gmp::as.bigq(d) - 1)))
  log(gmp::numerator(x)) - log(gmp::denominator(x))
}

# Exact upper tail P(D_n >= d), as a double.
exact_upper <- function(n, d) as.numeric(1 - exact_lower(n, d))

# The exact references spend their time in gmp, not in this package: under
# valgrind (tools/memcheck.sh valgrind) the heaviest of them are left out.
skip_if_memcheck <- function() {
  skip_if(nzchar(Sys.getenv("VEMDAR_MEMCHECK")), "heavy exact reference under memcheck")
}
