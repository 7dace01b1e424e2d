#' Quantile function of the Kolmogorov-Smirnov statistic
#'
#' `qvemdar()` inverts [pvemdar()]: it returns the \eqn{q} with
#' \eqn{P(D_n < q) = p}, or \eqn{P(D_n \ge q) = p} with `lower.tail = FALSE`.
#' The critical value of the two-sided test at level \eqn{\alpha} is
#' `qvemdar(alpha, n, lower.tail = FALSE)`.
#'
#' @inheritParams pvemdar
#' @param p vector of probabilities.
#' @param alternative `"two.sided"` (default) for \eqn{D_n}, `"less"` or
#'   `"greater"` for the one-sided statistic (see [pvemdar()]).
#'
#' @details
#' \eqn{D_n} is continuous with support \eqn{[1/(2n), 1]}, so probability 0
#' of the lower tail maps to \eqn{1/(2n)} and probability 1 to 1 (the other
#' way round for the upper tail). On the ends of the support the closed
#' forms of [pvemdar()] are inverted directly:
#' \eqn{q = (1 + (p\,n^n/n!)^{1/n}) / (2n)} where the lower tail is at most
#' \eqn{n!/n^n}, and \eqn{q = 1 - (p/2)^{1/n}} where the upper tail is at
#' most \eqn{2(1 - q_0)^n}, \eqn{q_0 = \max(1/2, 1 - 1/n)}. Elsewhere the
#' equation is solved with [uniroot()] to the resolution of doubles, on the
#' logarithm of whichever tail is at most 1/2, so that `pvemdar(qvemdar(p,
#' n), n)` returns `p` to about 10 significant digits or better in both
#' tails, except where the quantile lies so close to an end of the support
#' that neighbouring doubles differ in probability by more than that (for
#' example the lower tail \eqn{10^{-20}} at \eqn{n = 1} lies at
#' \eqn{1/2 + 5 \cdot 10^{-21}}, which rounds to 1/2). Each step of the
#' search costs one evaluation of [pvemdar()]. For the upper tail the search
#' needs hardly any: it starts from the quantile of the Kolmogorov limit
#' (the root of \eqn{2\sum_{k \ge 1} (-1)^{k-1} e^{-2k^2x^2} = p}, divided by
#' \eqn{\sqrt n}), finds there the root of \eqn{2P^+(1 - (P^+)^3)} from the
#' one-sided sum alone, evaluates the distribution at it and corrects it by
#' Newton steps until the residual is within the evaluators' own accuracy;
#' the 5 % critical value takes one to three evaluations. Should that fail,
#' the bounds \eqn{2P^+ - (P^+)^2 \le P(D_n \ge q) \le 2P^+} give the
#' bracket, and the whole support after that. Errors from the evaluators
#' (such as the memory budget of [pvemdar()]), time limits and interrupts
#' end the search.
#'
#' With `alternative = "less"` or `"greater"` the quantiles are those of
#' \eqn{D_n^+}, whose support is \eqn{[0, 1]}: the closed forms
#' \eqn{q(1+q)^{n-1}} on \eqn{(0, 1/n]} and \eqn{(1-q)^n} on
#' \eqn{[1 - 1/n, 1)} are inverted directly, and the rest by [uniroot()] on
#' the one-sided sum.
#'
#' @return A numeric vector with the length and attributes of the longer of
#'   `p` and `n`. Probabilities outside \eqn{[0, 1]} (or log-probabilities
#'   above 0) and invalid `n` give `NaN` with a warning; as for [qnorm()],
#'   a pair with an `NA` gives `NA`, otherwise one with a `NaN` gives `NaN`,
#'   and `n` within \eqn{10^{-7}\max(1, |n|)} of a whole number counts as
#'   that number.
#' @seealso [pvemdar()]
#' @examples
#' # critical values of the two-sided test at the 5% level
#' qvemdar(0.05, c(10, 100, 1000), lower.tail = FALSE)
#' qvemdar(c(0.1, 0.5, 0.9), 20)
#' pvemdar(qvemdar(0.25, 50), 50)
#' # one-sided critical value at the 5% level
#' qvemdar(0.05, 100, lower.tail = FALSE, alternative = "greater")
#' @export
qvemdar <- function(p, n, lower.tail = TRUE, log.p = FALSE,
                    alternative = c("two.sided", "less", "greater")) {
  check_options()
  alternative <- pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  one <- if (alternative == "two.sided") q_one else q_onesided
  check_number_arg(p, "p")
  check_number_arg(n, "n")
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
  bad_p <- FALSE
  res <- with_recycling(p, n, function(p, n) {
    ok <- if (log.p) p <= 0 else p >= 0 & p <= 1
    bad_p <<- any(!ok)
    out <- rep(NaN, length(p))
    for (i in which(ok))
      out[i] <- one(if (log.p) p[i] else log(p[i]), n[i], lower.tail)
    out
  })
  if (bad_p)
    warning("NaNs produced", call. = FALSE)
  res
}

# Quantile of one pair from the log of a probability of the given tail.
q_one <- function(lp, n, lower.tail) {
  # work on the tail whose probability is at most 1/2, where its log is
  # well conditioned
  if (lp > -log(2)) {
    lp <- log1mexp(lp)
    lower.tail <- !lower.tail
  }
  if (lp == -Inf)
    return(if (lower.tail) 1 / (2 * n) else 1)
  if (lower.tail) {
    # closed form on (1/(2n), 1/n]: log P = n (log(2nq - 1) - 1) - log dpois(n, n)
    lmax <- -n - stats::dpois(n, n, log = TRUE)
    if (lp <= lmax)
      return((1 + exp((lp + stats::dpois(n, n, log = TRUE)) / n + 1)) / (2 * n))
    lo <- 1 / n
    hi <- 1
    flo <- lmax - lp
    fhi <- -lp
  } else {
    q0 <- max(0.5, 1 - 1 / n)
    lmax <- log(2) + n * log1p(-q0)
    if (lp <= lmax)
      return(-expm1((lp - log(2)) / n))
    lo <- 1 / (2 * n)
    hi <- q0
    flo <- -lp
    fhi <- lmax - lp
  }
  f <- function(q) {
    v <- pvemdar(q, n, lower.tail = lower.tail, log.p = TRUE) - lp
    # an evaluator value that underflowed still orders the search
    if (v == -Inf) -.Machine$double.xmax else v
  }
  # at large n a value costs about 0.1 ms (the expansion or a sum): secant
  # steps on it from the limit law's quantile, if they settle
  if (n >= 1e5) {
    x0 <- kolmogorov_quantile(lp, lower.tail)
    if (!is.na(x0)) {
      root <- secant_root(f, x0 / sqrt(n), lo, hi)
      if (!is.na(root))
        return(root)
    }
  }
  if (!lower.tail) {
    root <- upper_root(f, lp, n, lo, hi)
    if (!is.na(root))
      return(root)
  }
  stats::uniroot(f, c(lo, hi), f.lower = flo, f.upper = fhi,
                 tol = 1e-300, maxiter = 2000)$root
}

# Root of f (log P(D_n >= q) - lp, decreasing) from the one-sided sums, which
# locate it closely without an evaluator: the root qc of the model
# log(2P+(1 - (P+)^3)) - lp, whose relative error is below
# upper_sum_error(P+, n) (R/upper-tail.R), is searched near the Kolmogorov limit's quantile,
# then f is evaluated there and corrected by Newton steps (on the slope
# from the density, or the model's) until the residual is within the
# evaluators' accuracy; that is one to three evaluations. The proven bounds 2P+ - (P+)^2 <= P(D_n >= q) <= 2P+
# bracket the root if that fails. NA if no bracket holds (the caller then
# searches the whole range).
upper_root <- function(f, lp, n, lo, hi) {
  model <- function(q) {
    l <- log_plus(q, n)
    log(2) + l + log1p(-exp(3 * l)) - lp
  }
  bound_hi <- function(q) log(2) + log_plus(q, n) - lp        # of 2P+
  bound_lo <- function(q) {                                  # of 2P+ - P+^2
    l <- log_plus(q, n)
    log(2) + l + log1p(-exp(l) / 2) - lp
  }
  x <- kolmogorov_upper_quantile(lp) / sqrt(n)
  near <- c(max(lo, x * 0.7), min(hi, x * 1.4))
  qc <- signed_root(model, near, lo, hi)
  if (is.na(qc))
    return(NA_real_)
  # accuracy of log P(D_n >= q) from the evaluators near the root
  tol <- max(evaluator_error(n, TRUE) / exp(lp), 8 * .Machine$double.eps)
  q <- qc
  # The exact slope, d/dq log P(D_n >= q) = -density / P(D_n >= q), where
  # the density is cheap; where it takes the matrix power or the recurrence
  # it costs more than the step it may save (about 1.5 times the search's
  # time at n = 100 and 1e4), and the model's slope is close enough.
  exact <- !(d_region(qc, n)$code %in% c("matrix", "vector"))
  h <- 1e-6 * q
  for (step in 1:3) {
    r <- f(q)
    if (abs(r) <= tol)
      return(q)
    slope <- if (exact) -exp(dvemdar(q, n, log = TRUE) - (r + lp))
             else (model(q + h) - model(q - h)) / (2 * h)
    q_new <- q - r / slope
    if (!is.finite(q_new) || q_new <= lo || q_new >= hi)
      break
    if (abs(q_new - q) <= 4 * .Machine$double.eps * q)
      return(q_new)
    q <- q_new
  }
  # the proven bracket, searched with the evaluators
  qa <- signed_root(bound_hi, near, lo, hi)
  qb <- signed_root(bound_lo, near, lo, hi)
  if (is.na(qa) || is.na(qb))
    return(NA_real_)
  br <- c(max(lo, qb * (1 - 1e-9)), min(hi, qa * (1 + 1e-9)))
  fl <- f(br[1])
  fu <- f(br[2])
  if (!(fl >= 0 && fu <= 0))
    return(NA_real_)
  stats::uniroot(f, br, f.lower = fl, f.upper = fu, tol = 1e-14 * br[1],
                 maxiter = 2000)$root
}

# Root of a decreasing function g, searched first in `near`, then in
# [lo, hi]; the signs at the ends are checked here, so uniroot() is only
# called on a bracket (its own error for a bad one is never relied on).
signed_root <- function(g, near, lo, hi) {
  for (br in list(near, c(lo, hi))) {
    if (!(br[1] < br[2]))
      next
    gl <- g(br[1])
    gu <- g(br[2])
    if (is.finite(gl) && is.finite(gu) && gl >= 0 && gu <= 0)
      return(stats::uniroot(g, br, f.lower = gl, f.upper = gu,
                            tol = 1e-13 * br[1], maxiter = 200)$root)
  }
  NA_real_
}

# x with P(K > x) = exp(lp) for the Kolmogorov limit,
# P(K > x) = 2 sum_{k >= 1} (-1)^(k-1) exp(-2 k^2 x^2).
kolmogorov_upper_quantile <- function(lp) {
  tail <- function(x) {
    k <- 1:20
    log(2 * sum((-1)^(k - 1) * exp(-2 * k^2 * x^2))) - lp
  }
  # below about 1e-8 the first term alone has the digits needed
  if (lp < -18)
    return(sqrt((log(2) - lp) / 2))
  stats::uniroot(tail, c(0.3, 6), tol = 1e-10)$root
}

# x with log P(K < x) (or log P(K > x)) = lp for the Kolmogorov limit K,
# NA where the search fails.
kolmogorov_quantile <- function(lp, lower.tail) {
  g <- function(x) kolmogorov_log_tail(x, lower.tail = lower.tail) - lp
  r <- tryCatch(stats::uniroot(g, c(0.05, 40), tol = 1e-10)$root,
                error = function(e) NA_real_)
  r
}

# A root of f near q0 by secant steps, accepted once a step moves q by less
# than 4 ulps or f is 0; NA if the steps leave (lo, hi), stall or take more
# than 12 values.
secant_root <- function(f, q0, lo, hi) {
  if (!(q0 > lo && q0 < hi))
    return(NA_real_)
  q1 <- q0 * (1 + 1e-4)
  f0 <- f(q0)
  f1 <- f(q1)
  for (i in 1:10) {
    if (f1 == 0)
      return(q1)
    if (!is.finite(f0) || !is.finite(f1) || f1 == f0)
      return(NA_real_)
    q2 <- q1 - f1 * (q1 - q0) / (f1 - f0)
    if (!is.finite(q2) || q2 <= lo || q2 >= hi)
      return(NA_real_)
    if (abs(q2 - q1) <= 4 * .Machine$double.eps * q2)
      return(q2)
    q0 <- q1
    f0 <- f1
    q1 <- q2
    f1 <- f(q2)
  }
  NA_real_
}
