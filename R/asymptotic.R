# Asymptotic expansion of the two-sided distribution for large n:
#
#   P(sqrt(n) D_n < x) = K0(x) + K1(x) n^-1/2 + K2(x) n^-1 + K3(x) n^-3/2
#                        + O(n^-2),
#
# K0 being Kolmogorov's (1933) limit and K1..K3 the corrections of Pelz and
# Good (1976). Below x = 0.8276, where P = Q = 1/2 in the limit, the lower
# tail is taken from the theta series in exp(-pi^2 (k + 1/2)^2 / (2 x^2));
# above it the upper tail comes from the Poisson-summed (Jacobi) form of the
# same series in exp(-2 m^2 x^2). Each form gives the tail that is at most
# 1/2 directly and the other as its complement, so neither loses digits.
# Both forms are written with their leading exponential factored out, so the
# logarithm of the small tail stays finite where the tail underflows.
#
# References:
# Kolmogorov, A. N. (1933). Sulla determinazione empirica di una legge di
#   distribuzione. Giornale dell'Istituto Italiano degli Attuari, 4, 83-91.
# Pelz, W. and Good, I. J. (1976). Approximating the lower tail-areas of the
#   Kolmogorov-Smirnov one-sample statistic. Journal of the Royal
#   Statistical Society B, 38, 152-156.

# Where the theta and Jacobi forms hand over: K0(asym_switch) = 1/2.
asym_switch <- 0.8276

# n * q^2 to about one rounding: q^2 and n * q^2 are each split into a
# double and its rounding error (Dekker's product), since an error in x^2
# is multiplied by 2 x^2 (up to about 100) in the upper tail's exponent.
n_q2 <- function(q, n) {
  two_prod <- function(a, b) {
    p <- a * b
    sp <- 134217729               # 2^27 + 1
    ta <- sp * a; ah <- ta - (ta - a); al <- a - ah
    tb <- sp * b; bh <- tb - (tb - b); bl <- b - bh
    list(p = p, e = ((ah * bh - p) + ah * bl + al * bh) + al * bl)
  }
  s <- two_prod(q, q)
  t <- two_prod(n, s$p)
  t$p + (t$e + n * s$e)
}

# Theta form, scaled: P = exp(-pi^2 / (8 x^2)) * value. `rn` is 1/sqrt(n)
# (0 for the limit alone). Terms k = 0..N-1 of the S sums and k = 1..N of
# the T sums; N = 6 keeps every term within 2^-55 of K0 up to x = 2.
theta_scaled <- function(x2, rn, N = 6L) {
  x <- sqrt(x2)
  a <- pi^2 / (2 * x2)
  S0 <- S2 <- S4 <- S6 <- T2 <- T4 <- 0
  for (k in seq_len(N) - 1L) {
    u <- exp(-a * (k * (k + 1)))    # e_k / e_0
    ck <- pi^2 * (k + 0.5)^2
    S0 <- S0 + u
    S2 <- S2 + ck * u
    S4 <- S4 + ck^2 * u
    S6 <- S6 + ck^3 * u
    v <- exp(-a * (k + 1 - 0.5) * (k + 1 + 0.5))  # f_{k+1} / e_0
    dk <- pi^2 * (k + 1)^2
    T2 <- T2 + dk * v
    T4 <- T4 + dk^2 * v
  }
  r <- sqrt(2 * pi)
  x4 <- x2 * x2
  x6 <- x4 * x2
  x8 <- x4 * x4
  K0 <- r / x * S0
  if (all(rn == 0))
    return(K0)
  K1 <- r / (6 * x4) * (S2 - x2 * S0)
  K2 <- r / (72 * x6 * x) * ((6 * x6 + 2 * x4) * S0 + (2 * x4 - 5 * x2) * S2 +
                               (1 - 2 * x2) * S4) - r / (36 * x2 * x) * T2
  K3 <- r / (6480 * x8 * x2) * ((5 - 30 * x2) * S6 + (212 * x4 - 60 * x2) * S4 +
                                  (135 * x4 - 96 * x6) * S2 -
                                  (30 * x6 + 90 * x8) * S0) +
    r / (216 * x6) * (3 * x2 * T2 - T4)
  K0 + rn * (K1 + rn * (K2 + rn * K3))
}

# Jacobi form, scaled: Q = exp(-2 x^2) * value, terms m = 1..M; M = 9 keeps
# every term within 2^-55 of Q0 down to x = 0.5.
jacobi_scaled <- function(x2, rn, M = 9L) {
  x <- sqrt(x2)
  Q0 <- Q1 <- Q2 <- Q3 <- 0
  x3 <- x2 * x
  for (m in seq_len(M)) {
    w <- exp(-2 * (m * m - 1) * x2)  # g_m / g_1
    s <- if (m %% 2L == 1L) 1 else -1
    m2 <- m * m
    m4 <- m2 * m2
    m6 <- m4 * m2
    Q0 <- Q0 + s * w
    Q1 <- Q1 + s * (-2 * m2 * x / 3) * w
    Q2 <- Q2 + (s * (-4 * m4 * x2 * x2 / 9 + 2 * m4 * x2 / 9 + 5 * m2 * x2 / 9 -
                       m2 / 18 + 1 / 36) - (m2 * x2 / 9 - 1 / 36)) * w
    Q3 <- Q3 + (s * (8 * m6 * x3 * x2 / 27 - 4 * m6 * x3 / 81 -
                       238 * m4 * x3 / 405 + m4 * x / 27 + 29 * m2 * x / 270) -
                  (m2 * x / 18 - 2 * m4 * x3 / 27)) * w
  }
  2 * (Q0 + rn * (Q1 + rn * (Q2 + rn * Q3)))
}

# log of one tail from x^2 and 1/sqrt(n), both forms as above. A truncated
# series that is not a probability (far outside the range of the
# expansion, e.g. tiny x at small n) gives NaN.
expansion_log_tail <- function(x2, rn, lower.tail) {
  len <- length(x2)
  rn <- rep_len(rn, len)
  out <- rep(NA_real_, len)
  lo <- !is.na(x2) & x2 < asym_switch^2
  hi <- !is.na(x2) & !lo
  as_log <- function(v) ifelse(v > 0, log(v), NaN)
  if (any(lo)) {
    lp <- as_log(theta_scaled(x2[lo], rn[lo])) - pi^2 / (8 * x2[lo])
    out[lo] <- if (lower.tail) lp else log1p(-exp(lp))
  }
  if (any(hi)) {
    lq <- as_log(jacobi_scaled(x2[hi], rn[hi])) - 2 * x2[hi]
    out[hi] <- if (lower.tail) log1p(-exp(lq)) else lq
  }
  out[!is.na(x2) & x2 <= 0] <- if (lower.tail) -Inf else 0
  out[!is.na(x2) & x2 == Inf] <- if (lower.tail) 0 else -Inf
  out
}

# log of Kolmogorov's limit K0(x) = lim P(sqrt(n) D_n < x) (lower.tail =
# TRUE) or of 1 - K0(x).
kolmogorov_log_tail <- function(x, lower.tail = TRUE) {
  x <- as.double(x)
  x2 <- ifelse(x > 0, x * x, 0)
  expansion_log_tail(x2, 0, lower.tail)
}

# log of the expansion's P(D_n < q) (lower.tail = TRUE) or P(D_n >= q),
# recycled over q and n. Outside 1/(2n) < q < 1 the distribution is known
# exactly and that is returned instead.
asymptotic_log_tail <- function(q, n, lower.tail = TRUE) {
  len <- if (length(q) == 0L || length(n) == 0L) 0L else max(length(q), length(n))
  q <- rep_len(as.double(q), len)
  n <- rep_len(as.double(n), len)
  out <- expansion_log_tail(n_q2(q, n), 1 / sqrt(n), lower.tail)
  low <- !is.na(q) & !is.na(n) & n * q <= 0.5
  top <- !is.na(q) & !is.na(n) & q >= 1
  out[low] <- if (lower.tail) -Inf else 0
  out[top] <- if (lower.tail) 0 else -Inf
  out[is.nan(q) | is.nan(n)] <- NaN
  out
}

# Bound on the absolute error of the expansion's P(D_n < q), the same for
# P(D_n >= q). The remainder after the n^-3/2 term behaves as
# C(x) n^-2 + D(x) n^-5/2; C and D were fitted against exact values
# (1e3 <= n <= 3e4, 0.5 <= x <= 7.6), and for large x they approach
# 0.19 x^8 e^(-2x^2) and 0.045 x^10 e^(-2x^2). The envelope below is at
# least 2.4 times every error measured for 20 <= n <= 3e4 in the region it
# claims; elsewhere it is Inf. That region is 0.5 <= x <= 7.6 (nothing was
# checked outside) and x^4 <= n, since the series diverges as x^4 / n grows
# (the truncated upper tail turns negative near x^4 / n = 2.3).
asymptotic_error <- function(q, n) {
  len <- if (length(q) == 0L || length(n) == 0L) 0L else max(length(q), length(n))
  q <- rep_len(as.double(q), len)
  n <- rep_len(as.double(n), len)
  x2 <- n_q2(q, n)
  x8 <- x2^4
  env <- exp(-2 * x2) * ((0.3 + 0.4 * x8) / n^2 + (0.3 + 0.1 * x8 * x2) / n^2.5)
  ok <- x2 >= 0.25 * (1 - 1e-12) & x2 <= 7.6^2 * (1 + 1e-12) & x2 * x2 <= n & n >= 20
  ifelse(ok, env, Inf)
}
