#' Density of the Kolmogorov-Smirnov statistic
#'
#' `dvemdar()` gives the density of the two-sided one-sample
#' Kolmogorov-Smirnov statistic \eqn{D_n} (or of the one-sided
#' \eqn{D_n^+}), the derivative in `x` of [pvemdar()]'s distribution
#' function, computed exactly rather than by differencing.
#'
#' @param x vector of statistic values.
#' @inheritParams pvemdar
#' @param log logical; if `TRUE` the logarithm of the density is returned.
#'
#' @details
#' \eqn{P(D_n < x)} is a polynomial in \eqn{x} on each interval between
#' consecutive multiples of \eqn{1/(2n)}; the density is continuous at the
#' odd multiples but may jump at \eqn{x = t/n} for whole \eqn{t} (for
#' \eqn{D_n^+} at \eqn{x = t/n} as well). `dvemdar()` returns the density
#' where it exists and, at a jump, the **right** derivative
#' \eqn{\lim_{\epsilon \downarrow 0} (P(D_n < x + \epsilon) - P(D_n < x)) /
#' \epsilon}, the density of the piece that starts there. So
#' `dvemdar(1/(2n), n)` is 2 for \eqn{n = 1} (the uniform law on
#' \eqn{[1/2, 1]}) and 0 otherwise, `dvemdar(1, n)` is 0, and the density
#' of \eqn{D_n^+} at 0 is 1. Here a breakpoint is where the double `x * n`
#' is a whole number, as in [pvemdar()].
#'
#' Each value is the derivative of the formula that [pvemdar()] uses for the
#' same pair, carried through its computation (forward-mode
#' differentiation) instead of taken from differences:
#' * \eqn{1/(2n) \le x < 1/n}: \eqn{2n \cdot n!\,(2x - 1/n)^{n-1}}.
#' * \eqn{1/2 \le x < 1}: \eqn{-2\,dP^+/dx}, with the one-sided sum
#'   \eqn{P^+} (see [pvemdar()]) differentiated term by term:
#'   \eqn{-dP^+/dx = \sum_j t_j (n x / (p_j (1 - p_j)) - j / (n x p_j))},
#'   \eqn{p_j = x + j/n}, over \eqn{p_j < 1}.
#' * \eqn{1/n \le x < 1/2}, where [pvemdar()] takes \eqn{2P^+(1 - (P^+)^3)}:
#'   its derivative, \eqn{-2 (1 - 4 (P^+)^3)\,dP^+/dx}, where its error
#'   bound (about \eqn{4 (P^+)^3 \min(1, 3\log(P^+)^2/n)} relative) is below
#'   \eqn{2^{-46}}; elsewhere in that range the evaluator's derivative, which
#'   keeps its relative accuracy however small the density, so the density
#'   may cost an evaluator where the distribution function did not.
#' * Where [pvemdar()] runs an evaluator: the same evaluator, with the
#'   derivative of its state in \eqn{x} carried beside the state. The
#'   vector recurrence costs about twice its work for \eqn{P} alone; the
#'   matrix power squares the pair \eqn{(A, A')} as \eqn{(A^2, A'A + AA')},
#'   in plain double arithmetic, about three times the work of the
#'   squarings for \eqn{P}.
#' * Where [pvemdar()] takes the asymptotic expansion (very large \eqn{n}):
#'   the expansion's terms differentiated analytically.
#'
#' Logarithms are computed from each formula's own logarithm, so `log = TRUE`
#' is finite wherever the distribution's tail comes from a closed form or a
#' sum: the whole upper range up to \eqn{x < 1}, and the lower range
#' \eqn{x < 1/n}. Where the density comes from an evaluator its logarithm is
#' kept apart from its binary exponent, and stays finite as well.
#'
#' @return A numeric vector with the length and attributes of the longer of
#'   `x` and `n` (of `x` if they are equally long), 0 outside
#'   \eqn{[1/(2n), 1)} (\eqn{[0, 1)} for the one-sided statistics). `NA` and
#'   `NaN` propagate as in [dnorm()]; an `n` that is not a whole number from
#'   1 to `.Machine$integer.max` gives `NaN` with a warning.
#'
#' @seealso [pvemdar()], [qvemdar()], [rvemdar()].
#' @examples
#' dvemdar(c(0.1, 0.2, 0.3), 20)
#' # the density at a jump is the right derivative
#' dvemdar(c(0.1 - 1e-9, 0.1, 0.1 + 1e-9), 10)
#' # far in the upper tail, in logarithms
#' dvemdar(0.9, 1000, log = TRUE)
#' # the one-sided statistic D_n^+
#' dvemdar(0.3, 20, alternative = "greater")
#' @export
dvemdar <- function(x, n, log = FALSE,
                    alternative = c("two.sided", "less", "greater")) {
  alternative <- if (missing(alternative)) "two.sided" else
    pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  check_number_arg(x, "x")
  check_number_arg(n, "n")
  check_flag(log, "log")
  two <- alternative == "two.sided"
  with_recycling(x, n, function(q, n) {
    ld <- if (two) d_pairs(q, n) else d_onesided(q, n)
    if (log) ld else exp(ld)
  })
}

# Which formula gives each pair's density: pvemdar()'s own choice (method
# "auto", src/distribution.cpp), with the pieces' ends taken to the right.
#   "zero" q < 1/(2n) or q >= 1; "closed" 1/(2n) <= q < 1/n;
#   "half" 1/2 <= q < 1; "sum" the derivative of the sum's form;
#   "asymptotic"; "vector", "matrix" the evaluators.
# Returns the codes, and log P+ where it was computed on the way.
d_region <- function(q, n) {
  .Call(native_symbol("vemdar_d_region"), as.double(q), as.double(n))
}

# log density of D_n for valid pairs (q not NA, n a sample size).
d_pairs <- function(q, n) {
  reg <- d_region(q, n)
  code <- reg$code
  out <- rep(-Inf, length(q))
  i <- which(code == "closed")
  if (length(i)) {
    # 2n n! (2q - 1/n)^(n-1) = 2 n^2 (n!/n^n) (2nq - 1)^(n-1)
    ni <- n[i]
    pw <- ifelse(ni == 1, 0, (ni - 1) * log(2 * ni * q[i] - 1))
    out[i] <- log(2) + 2 * log(ni) + pw - ni - dpois(ni, ni, log = TRUE)
  }
  i <- which(code == "half")
  if (length(i))
    out[i] <- log(2) + log_dplus(q[i], n[i])
  i <- which(code == "sum")
  if (length(i)) {
    lp <- reg$lp[i]
    need <- is.na(lp)
    if (any(need))
      lp[need] <- log_plus(q[i][need], n[i][need])
    out[i] <- log(2) + log_dplus(q[i], n[i]) + log1p(-4 * exp(3 * lp))
  }
  i <- which(code == "asymptotic")
  if (length(i))
    out[i] <- expansion_log_density(q[i], n[i])
  i <- which(code == "vector")
  if (length(i))
    out[i] <- evaluator_log(.Call(native_symbol("vemdar_dvector"), q[i], as.integer(n[i]),
                                  length(i)))
  i <- which(code == "matrix")
  if (length(i)) {
    check_density_memory(n[i], 2 * trunc(n[i] * q[i]) + 1)
    out[i] <- evaluator_log(vapply(i, function(k) .Call(native_symbol("vemdar_dmatrix"),
                                                         q[k], as.integer(n[k])),
                                   numeric(3)))
  }
  out
}

# The log density from the evaluators' columns (P, density, log density):
# the log of the density where it is a normal double, else the log the
# routine kept apart from its exponent (whose exponent times log(2) costs
# a few more roundings).
evaluator_log <- function(res) {
  d <- res[2, ]
  ifelse(d > 1e-300, log(d), res[3, ])
}

# log density of D_n^+ (and D_n^-): (1 + q)^(n-2) (1 + n q) from the closed
# form q (1 + q)^(n-1) of the lower tail on [0, 1/n), -dP+/dq beyond.
d_onesided <- function(q, n) {
  out <- rep(-Inf, length(q))
  low <- q >= 0 & n * q < 1 & q < 1
  out[low] <- (n[low] - 2) * log1p(q[low]) + log1p(n[low] * q[low])
  i <- which(n * q >= 1 & q < 1)
  if (length(i))
    out[i] <- log_dplus(q[i], n[i])
  out
}

# The matrix power's density needs four m x m arrays, not two: an error
# before anything is allocated where that exceeds the memory budget.
check_density_memory <- function(n, m) {
  for (k in which(m == max(m))[1L]) {
    need <- .Call(native_symbol("vemdar_dmatrix_memory"), as.integer(n[k]), as.integer(m[k]))
    if (need > max_memory())
      stop(sprintf(paste0(
        "the density by the matrix power (n = %.0f, order m = %.0f) would need %s, ",
        "over the memory budget of %s (option 'vemdar.max_memory')"),
        n[k], m[k], format_bytes(need), format_bytes(max_memory())), call. = FALSE)
  }
}

# ---- the derivative of the one-sided sum -------------------------------------
#
# With t_j the terms of P+ (see log_plus()), p = q + j/n,
#   d log t_j / dq = 1/q + (j - 1)/p - (n - j)/(1 - p) = j/(n q p) - n q/(p (1 - p)),
# so -dP+/dq = B - A with the positive sums
#   B = sum_j t_j n q / (p (1 - p)),   A = sum_j t_j j / (n q p),
# over j with p < 1 (a term with p = 1 belongs to the piece on the left).
# The sums run over a window around the peak of the terms, widened until the
# bound on the terms outside (outside_log_bound(), for sum t_j) times a bound
# on the weights is below 2^-56 (B - A). The weights are at most n^2 + 1/q
# except at j = J, where 1 - p may be tiny: that term is always summed.

log_dplus <- function(q, n) {
  out <- numeric(length(q))
  for (i in seq_along(q))
    out[i] <- log_dplus1(q[i], n[i])
  out
}

log_dplus1 <- function(q, n) {
  J <- floor(n * (1 - q))
  J <- min(J - (q + J / n >= 1), n - 1)
  if (J < 0)
    return(-Inf)
  if (J + 1 <= 4096)
    return(dplus_window(q, n, 0, J, J))
  ps <- phi_min(q)
  js <- n * (ps - q)
  cur <- d2phi(ps, q)
  delta <- 56 * log(2) + 0.5 * log(2 * pi * n) + 2 * log(n) + 4
  half <- sqrt(2 * n * delta / cur)
  if (is.na(half) || half < 1) half <- 1
  from <- max(0, floor(js - half))
  to <- min(J, ceiling(js + half))
  sd <- sqrt(n / cur)
  repeat {
    step <- if (to - from + 1 > 2^16 && is.finite(sd)) max(1, floor(sd / 16)) else 1
    val <- dplus_strided(q, n, from, to, J, step)
    if (from == 0 && to >= J - 1)
      return(val)
    lb <- outside_log_bound(q, n, from, to, J) + log(n^2 + 1 / q)
    if (!is.na(lb) && lb <= val - 56 * log(2))
      return(val)
    w <- (to - from) / 4 + 1
    from <- max(0, floor(from - w))
    to <- min(J, ceiling(to + w))
  }
}

# dplus_window() at a stride where the window is wide: accepted where the
# two interleaved grids of the stride agree to 2^-36, or 2^-40 of |log| far
# below 1 (the terms' own rounding, as in strided_log_sum()), divided by 4
# otherwise.
dplus_strided <- function(q, n, from, to, J, step) {
  while (step > 1) {
    h <- 2 * floor(step / 2)
    a <- dplus_window(q, n, from, to, J, h)
    b <- dplus_window(q, n, from + h / 2, to, J, h)
    if (is.finite(a) && is.finite(b) && abs(a - b) <= max(2^-36, 2^-40 * abs(a)))
      return(max(a, b) + log1p(exp(-abs(a - b))) - log(2))
    step <- floor(step / 4)
  }
  dplus_window(q, n, from, to, J, 1)
}

# log(B - A) over j = from, from + step, .., to (times step), and j = J.
dplus_window <- function(q, n, from, to, J, step = 1) {
  j <- if (to >= from) from + step * (0:floor((to - from) / step)) else numeric(0)
  wt <- rep(step, length(j))
  if (to < J) {
    j <- c(j, J)
    wt <- c(wt, 1)
  }
  p <- q + j / n
  lt <- log_terms(q, n, j) - log(p) + log(wt)
  lb <- lt + log(n * q) - log1p(-p)
  la <- lt + log(j / (n * q))
  top <- max(lb)
  s <- sum(exp(lb - top)) - sum(exp(la - top))
  top + log(s)
}

# ---- the derivative of the asymptotic expansion ------------------------------
#
# The log of the expansion's smaller tail l(q) is smooth (analytic) in q, and
# its value is known to about a unit in the last place of |l|, so an
# eighth-order centred difference with step q/200 gives l' to about 1e-14
# relative (the truncation, of order (1/200)^8 times l's ninth derivative
# scaled by q^9, is far below that). The density is exp(l) |l'|, whichever
# tail l belongs to.
expansion_log_density <- function(q, n) {
  out <- numeric(length(q))
  lower <- sqrt(n) * q < 0.8276
  off <- -4:4
  w <- c(1 / 280, -4 / 105, 1 / 5, -4 / 5, 0, 4 / 5, -1 / 5, 4 / 105, -1 / 280)
  for (lt in c(TRUE, FALSE)) {
    i <- which(lower == lt)
    if (!length(i))
      next
    h <- q[i] / 200
    l <- matrix(asymptotic_log_tail(rep(q[i], each = 9) + rep(h, each = 9) * off,
                                    rep(n[i], each = 9), lower.tail = lt), 9)
    out[i] <- l[5L, ] + log(abs(colSums(l * w) / h))
  }
  out
}
