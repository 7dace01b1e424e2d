#' Quantile function of the Kolmogorov-Smirnov statistic
#'
#' `qvemdar()` inverts [pvemdar()]: it returns the \eqn{q} with
#' \eqn{P(D_n < q) = p}, or \eqn{P(D_n \ge q) = p} with `lower.tail = FALSE`.
#' The critical value of the two-sided test at level \eqn{\alpha} is
#' `qvemdar(alpha, n, lower.tail = FALSE)`.
#'
#' @inheritParams pvemdar
#' @param p vector of probabilities.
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
#' starts in a narrow bracket found from the one-sided sum alone (around the
#' root of \eqn{2P^+(1 - (P^+)^3)}, then within the bounds
#' \eqn{2P^+ - (P^+)^2 \le P(D_n \ge q) \le 2P^+}) and stops at a
#' relative accuracy of \eqn{10^{-14}} in \eqn{q}, below the evaluators'
#' own rounding, so a critical value takes a handful of evaluations.
#'
#' @return A numeric vector with the length and attributes of the longer of
#'   `p` and `n`. Probabilities outside \eqn{[0, 1]} (or log-probabilities
#'   above 0) and invalid `n` give `NaN` with a warning; `NA` gives `NA`.
#' @seealso [pvemdar()]
#' @examples
#' # critical values of the two-sided test at the 5% level
#' qvemdar(0.05, c(10, 100, 1000), lower.tail = FALSE)
#' qvemdar(c(0.1, 0.5, 0.9), 20)
#' pvemdar(qvemdar(0.25, 50), 50)
#' @export
qvemdar <- function(p, n, lower.tail = TRUE, log.p = FALSE,
                    alternative = c("two.sided", "less", "greater")) {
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
  if (!lower.tail) {
    # The one-sided sums locate the root closely without an evaluator, which
    # saves most of the evaluator runs: first a narrow bracket around the
    # root of 2P+(1 - (P+)^3), then the proven one, 2P+ - (P+)^2 <=
    # P(D_n >= q) <= 2P+. Each is checked; the whole range is the fallback.
    # Relative accuracy 1e-14 in q is below the evaluators' own noise; the
    # last bits would cost bisection steps on that noise.
    for (br in upper_brackets(lp, n, lo, hi)) {
      root <- tryCatch(stats::uniroot(f, br, tol = 1e-14 * br[1], maxiter = 2000)$root,
                       error = function(e) NULL)
      if (!is.null(root))
        return(root)
    }
  }
  stats::uniroot(f, c(lo, hi), f.lower = flo, f.upper = fhi,
                 tol = 1e-300, maxiter = 2000)$root
}

# Brackets in [lo, hi] for the q where log P(D_n >= q) = lp, from where the
# logs of 2P+(1 - (P+)^3), 2P+ and 2P+ - (P+)^2 cross lp; each is widened a
# little for the accuracy of those searches.
upper_brackets <- function(lp, n, lo, hi) {
  cross <- function(shift, from = lo, to = hi) {
    g <- function(q) {
      l <- log_plus1(q, n)
      log(2) + l + shift(exp(l)) - lp
    }
    tryCatch(stats::uniroot(g, c(from, to), tol = 1e-10 * lo)$root,
             error = function(e) NA_real_)
  }
  qa <- cross(function(pp) 0)
  qb <- cross(function(pp) log1p(-pp / 2))
  # 2P+(1 - (P+)^3) is not monotone where P+ is near 1, so search it
  # between the other two only.
  qc <- if (anyNA(c(qa, qb))) NA_real_ else cross(function(pp) log1p(-pp^3), qb, qa)
  out <- list(c(max(lo, qc * (1 - 1e-6)), min(hi, qc * (1 + 1e-6))),
              c(max(lo, qb * (1 - 1e-6)), min(hi, qa * (1 + 1e-6))))
  Filter(function(br) !anyNA(br), out)
}
