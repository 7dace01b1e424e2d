#' Quantile function of the Kolmogorov-Smirnov statistic
#'
#' `qvemdar()` inverts [pvemdar()]: it returns the \eqn{q} with
#' \eqn{P(D_n < q) = p}, or \eqn{P(D_n \ge q) = p} with `lower.tail = FALSE`.
#' The critical value of the two-sided test at level \eqn{\alpha} is
#' `qvemdar(alpha, n, lower.tail = FALSE)`. With `cdf`, the quantiles under
#' a discrete or mixed null, whose law has atoms (see the section below).
#'
#' @inheritParams pvemdar
#' @param p vector of probabilities.
#' @param alternative `"two.sided"` (default) for \eqn{D_n}, `"less"` or
#'   `"greater"` for the one-sided statistic (see [pvemdar()]).
#' @param cdf `NULL` (default) for a sample from a continuous distribution;
#'   otherwise the sample's distribution function \eqn{F} where it has
#'   jumps, as for [pvemdar()]: a [stats::stepfun()] or [stats::ecdf()] for
#'   a discrete one, or a [jumpcdf()] for one with atoms at given points and
#'   continuous elsewhere. `"less"` and `"greater"` then give the quantiles
#'   of \eqn{D_n^-} and \eqn{D_n^+}, which then differ in law. A function
#'   without jumps gives the continuous result.
#'
#' @details
#' \eqn{D_n} is continuous with support \eqn{[1/(2n), 1]}, so probability 0
#' of the lower tail maps to \eqn{1/(2n)} and probability 1 to 1 (the other
#' way round for the upper tail). On the ends of the support the closed
#' forms of [pvemdar()] are inverted directly:
#' \eqn{q = (1 + (p\,n^n/n!)^{1/n}) / (2n)} where the lower tail is at most
#' \eqn{n!/n^n}, and \eqn{q = 1 - (p/2)^{1/n}} where the upper tail is at
#' most \eqn{2(1 - q_0)^n}, \eqn{q_0 = \max(1/2, 1 - 1/n)}. Elsewhere the
#' equation is solved on the logarithm of whichever tail is at most 1/2, to
#' the resolution of doubles or the values' own accuracy, so that
#' `pvemdar(qvemdar(p, n), n)` returns `p` to about 10 significant digits or
#' better in both tails, except where the quantile lies so close to an end
#' of the support that neighbouring doubles differ in probability by more
#' than that (for example the lower tail \eqn{10^{-20}} at \eqn{n = 1} lies
#' at \eqn{1/2 + 5 \cdot 10^{-21}}, which rounds to 1/2). Each step of the
#' search costs one evaluation of [pvemdar()], and it takes few: it starts
#' from the root of a model of the tail that costs far less than one (the
#' large-\eqn{n} expansion near the bulk; in the upper tail from
#' \eqn{\sqrt n q = 1.5} on, where the expansion's bound is not within
#' \eqn{10^{-9}} of the tail, twice the one-sided sum's largest term times
#' the width of the terms about it; else the Kolmogorov limit with its first
#' correction, \eqn{K(\sqrt n q + 1/(6\sqrt n))}), takes its first step on
#' the model's slope and then secant steps on the values, each kept inside
#' the bracket the values so far leave, until the residual is within the
#' values' rounding (\eqn{8\epsilon\max(1, |\log p|)}, \eqn{\epsilon} the
#' machine epsilon) or the next step would move \eqn{q} by a few units in
#' the last place (that step is then taken, without a value more), or the
#' residual stops falling at the values' rounding: two or three evaluations
#' for most \eqn{p} and \eqn{n}. Below \eqn{n = 300}, where the one-sided
#' sum is cheap, the upper tail from \eqn{\sqrt n q = 1.5} on searches from
#' that sum's own model, as does any upper-tail search that fails: the
#' root of \eqn{2P^+(1 - (P^+)^3)} from the one-sided sum and then the
#' bracket of the bounds \eqn{2P^+ - (P^+)^2 \le P(D_n \ge q) \le 2P^+}; a
#' lower-tail search that fails takes Newton steps from the limit's
#' quantile; and Brent's method (that of [uniroot()]) searches the whole
#' support after that. Errors from the evaluators
#' (such as the memory budget of [pvemdar()]), time limits and interrupts
#' end the search.
#'
#' With `alternative = "less"` or `"greater"` the quantiles are those of
#' \eqn{D_n^+}, whose support is \eqn{[0, 1]}: the closed forms
#' \eqn{q(1+q)^{n-1}} on \eqn{(0, 1/n]} and \eqn{(1-q)^n} on
#' \eqn{[1 - 1/n, 1)} are inverted directly, and the rest by Newton steps on
#' the log of the one-sided sum, kept inside a bracket, from the quantile of
#' \eqn{P(D_n^+ \ge q) \approx e^{-2nq^2 - 2q/3}} (the slope from the density
#' where that is cheap, else secant steps), until a step moves \eqn{q} by a
#' few units in the last place or the residual stops falling at the
#' values' own rounding; Brent's method on the whole support if that fails.
#'
#' @section Discrete and mixed distributions:
#' With `cdf`, the law of the statistic has atoms, and the quantiles are
#' those R's quantile functions give for such laws (as [qbinom()]): the
#' smallest \eqn{q} with \eqn{P(D_n \le q) \ge p}, or with
#' \eqn{P(D_n > q) \le p} for `lower.tail = FALSE`. At an atom \eqn{q} of
#' the law, `pvemdar(q, n, cdf = F)`, which is \eqn{P(D_n < q)}, is then
#' below `p`, and \eqn{P(D_n \le q)} at least `p`; under a discrete null
#' the test of level \eqn{\alpha} rejects exactly where the statistic
#' exceeds `qvemdar(alpha, n, lower.tail = FALSE, cdf = F)`. Probability 0 of the
#' lower tail gives the least value the statistic takes, 1 the greatest.
#'
#' Under a discrete \eqn{F} the statistic takes only the values
#' \eqn{i/n - F(s)} (\eqn{D_n^+ = \max_i (i/n - F(x_{(i)}))}, at atoms
#' \eqn{s}), \eqn{F(s-) - j/n} (\eqn{D_n^-}, \eqn{0 \le j < n}) and 0.
#' All lie on the grid \eqn{(m + f)/n}, \eqn{m} whole, \eqn{f} the
#' fractional parts of \eqn{-nF(s)} and \eqn{nF(s-)}, which holds the
#' support and more; the quantile is found by bisection over that grid,
#' evaluating \eqn{P(D_n \le c)} by [pvemdar()] between a grid value
#' \eqn{c} and the next, in about \eqn{\log_2(2nK)} evaluations for
#' \eqn{K} atoms, fewer as the continuous law's quantile bounds it from
#' above (with jumps the statistic is the supremum over part of the range
#' of the continuous one, so never larger). The answer is one of those
#' values, computed by the formula of the statistic (as [vemdar.test()]
#' computes it). A probability
#' within a relative \eqn{64\epsilon} (`64 * .Machine$double.eps`) of `p`
#' counts as reaching it, as in R's quantile functions of discrete laws, so
#' that `p` equal to an attained probability \eqn{P(D_n \le c)}, up to its
#' rounding, gives \eqn{c}. Values of the statistic closer than the
#' tolerance of [pvemdar()] (a relative \eqn{10^{-9}}, within which it
#' counts them as equal) count as one, the largest of them.
#'
#' Under a mixed \eqn{F} the law is continuous between those values: the
#' search over the grid brackets the quantile between two of them; where it
#' lies in a continuous stretch, false position solves
#' \eqn{P(D_n \le q) = p} to adjacent doubles, each step followed by a
#' probe across the root at twice its estimated error, and a bisection
#' step wherever two steps do not halve the bracket (some 10 to 15
#' evaluations more, without the fuzz above); where the distribution
#' function jumps over `p` the answer is the atom. A quantile within the tolerance of [pvemdar()] above
#' an atom is taken as that atom; where no atom is there (the grid holds
#' values the statistic does not take) the search goes on. Below about
#' \eqn{10^{-9}/n}, where that tolerance exceeds \eqn{q} itself, quantiles
#' of a continuous stretch are found only to about that width.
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
#' # a discrete uniform null on 10 points: the critical value is a value of
#' # the statistic, with P(D > crit) <= 5% < P(D >= crit)
#' F10 <- stepfun(1:10, c(0, 1:10 / 10))
#' crit <- qvemdar(0.05, 100, lower.tail = FALSE, cdf = F10)
#' crit
#' pvemdar(crit + 1e-6, 100, lower.tail = FALSE, cdf = F10)
#' pvemdar(crit, 100, lower.tail = FALSE, cdf = F10)
#' # zero-inflated exponential: continuous between the atoms
#' Z <- jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)
#' qvemdar(c(0.05, 0.5), 50, lower.tail = FALSE, cdf = Z)
#' @export
qvemdar <- function(p, n, lower.tail = TRUE, log.p = FALSE,
                    alternative = c("two.sided", "less", "greater"), cdf = NULL) {
  alternative <- if (missing(alternative)) "two.sided" else
    pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  if (!is.null(cdf))
    return(options_held(q_discrete(p, n, lower.tail, log.p, alternative, cdf_arg(cdf))))
  if (is.object(p) || is.object(n))
    check_classed_args(p, "p", n)
  # the search is compiled (src/quantile.cpp): it checks the options and the
  # rest of the arguments, and evaluates with pvemdar()'s own engine
  .Call(native$vemdar_q, p, n, lower.tail, log.p, alternative)
}
