# Exact rational derivatives of the distribution, from the references in
# helper-exact.R differentiated exactly: on each piece between multiples of
# 1/(2n) they are polynomials in d, so each entry of Steck's determinant is
# carried with its derivative (dual numbers) through the elimination.

# The breakpoint just beyond d in direction side (+1 right, -1 left), as a
# point strictly inside the piece on that side: its midpoint with d.
exact_piece_point <- function(n, d, side) {
  d <- gmp::as.bigq(d)
  t <- floor(as.numeric(d * 2 * n))
  lo <- gmp::as.bigq(t, 2 * n)
  nxt <- if (side > 0) gmp::as.bigq(t + 1, 2 * n) else if (lo == d) gmp::as.bigq(t - 1, 2 * n) else lo
  (d + nxt) / 2
}

# c(P(D_n < d), dP/dd from the side given) exactly, as bigq.
exact_lower_deriv <- function(n, d, side = 1) {
  d <- gmp::as.bigq(d)
  sp <- exact_piece_point(n, d, side)
  zero <- gmp::as.bigq(0)
  one <- gmp::as.bigq(1)
  # a_i = max(0, i/n - d), b_i = min(1, (i-1)/n + d) on the piece: value at
  # d and slope
  a <- lapply(seq_len(n), function(i) {
    if (gmp::as.bigq(i, n) - sp > 0) list(gmp::as.bigq(i, n) - d, -1) else list(zero, 0)
  })
  b <- lapply(seq_len(n), function(i) {
    if (gmp::as.bigq(i - 1, n) + sp < 1) list(gmp::as.bigq(i - 1, n) + d, 1) else list(one, 0)
  })
  V <- D <- matrix(list(zero), n, n)
  for (i in seq_len(n)) for (j in seq_len(n)) {
    g <- j - i + 1
    if (g == 0) {
      V[[i, j]] <- one
    } else if (g > 0) {
      xs <- (if (gmp::as.bigq(i - 1, n) + sp < 1) gmp::as.bigq(i - 1, n) + sp else one) -
        (if (gmp::as.bigq(j, n) - sp > 0) gmp::as.bigq(j, n) - sp else zero)
      if (xs > 0) {
        x <- b[[i]][[1]] - a[[j]][[1]]
        dx <- b[[i]][[2]] - a[[j]][[2]]
        f <- gmp::factorialZ(g)
        V[[i, j]] <- x^g / f
        D[[i, j]] <- if (dx == 0) zero else (if (g == 1) one else x^(g - 1)) * g * dx / f
      }
    }
  }
  det <- one
  ddet <- zero
  for (k in seq_len(n)) {
    if (k < n) {
      if (V[[k, k]] == 0) {
        tmp <- V[k, ]; V[k, ] <- V[k + 1, ]; V[k + 1, ] <- tmp
        tmp <- D[k, ]; D[k, ] <- D[k + 1, ]; D[k + 1, ] <- tmp
        det <- -det
        ddet <- -ddet
      }
      if (V[[k + 1, k]] != 0 || D[[k + 1, k]] != 0) {
        f <- V[[k + 1, k]] / V[[k, k]]
        df <- (D[[k + 1, k]] - f * D[[k, k]]) / V[[k, k]]
        for (j in k:n) {
          V[[k + 1, j]] <- V[[k + 1, j]] - f * V[[k, j]]
          D[[k + 1, j]] <- D[[k + 1, j]] - df * V[[k, j]] - f * D[[k, j]]
        }
      }
    }
    ddet <- ddet * V[[k, k]] + det * D[[k, k]]
    det <- det * V[[k, k]]
  }
  fz <- gmp::factorialZ(n)
  list(p = fz * det, d = fz * ddet)
}

# -dP(D_n+ >= q)/dq from the right exactly: the terms with q + j/n < 1.
exact_dplus <- function(n, q) {
  q <- gmp::as.bigq(q)
  s <- gmp::as.bigq(0)
  for (j in 0:n) {
    p <- q + gmp::as.bigq(j, n)
    if (p >= 1) break
    pw <- function(x, e) if (e >= 0) x^e else 1 / x^(-e)
    cz <- gmp::chooseZ(n, j)
    t1 <- pw(1 - p, n - j) * pw(p, j - 1)
    t2 <- q * (-(n - j) * pw(1 - p, n - j - 1) * pw(p, j - 1) +
                 (j - 1) * pw(1 - p, n - j) * pw(p, j - 2))
    s <- s + cz * (t1 + t2)
  }
  -s
}
