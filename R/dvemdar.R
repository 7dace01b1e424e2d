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
#' * \eqn{1/n \le x < 1/2}, where [pvemdar()] takes the one-sided form
#'   \eqn{2P^+(x) - 2(1 - 4x/3)\,P^+(2x)}: its derivative,
#'   \eqn{-2\,dP^+(x)/dx + 4(1 - 4x/3)\,dP^+(2x)/dx - (8/3)\,P^+(2x)}
#'   (where \eqn{P^+(2x)} cannot reach the result,
#'   \eqn{-2 (1 - 4 (P^+)^3)\,dP^+/dx}), where the error bound of the plain
#'   form \eqn{2P^+(1 - (P^+)^3)} (about
#'   \eqn{4 (P^+)^3 \min(1, 3\log(P^+)^2/n)} relative) is below
#'   \eqn{2^{-46}} or where the expansion would replace the evaluator;
#'   elsewhere in that range the evaluator's derivative, which keeps its
#'   relative accuracy however small the density, so the density may cost
#'   an evaluator where the distribution function did not.
#' * In both of these and for \eqn{D_n^+}, where the sum is long
#'   (\eqn{n(1 - x) > 4096}) and its terms form a bell far from both ends:
#'   the weighted terms are summed as [pvemdar()] sums \eqn{P^+} for its
#'   upper tail, their logarithms in double-double on the same strided
#'   grids, a few hundred terms in place of thousands.
#' * Where [pvemdar()] runs an evaluator: the same evaluator, with the
#'   derivative of its state in \eqn{x} carried beside the state. The
#'   vector recurrence costs about twice its work for \eqn{P} alone; the
#'   matrix power squares the pair \eqn{(A, A')} as \eqn{(A^2, A'A + AA')},
#'   in plain double arithmetic, about three times the work of the
#'   squarings for \eqn{P}.
#' * In the far lower tail (from \eqn{n = 50}), where [pvemdar()]'s dominant
#'   eigenvalue form holds and an evaluator would otherwise answer: the
#'   derivative of that form, the eigenvalue's and the eigenvector's slopes
#'   by implicit differentiation of the eigenvector's recurrence, in
#'   double-double, in \eqn{O(m)} (about 0.2 ms at \eqn{n = 10^6}). From
#'   order \eqn{m = 512}, where the eigenvector's closed form gives the
#'   eigenvalue, the same slopes from that form's residual by central
#'   differences in the eigenvalue and in \eqn{n x}, in double-double: about
#'   2.5 to 3 times [pvemdar()]'s time there (0.13 ms at \eqn{n = 10^7} to
#'   \eqn{2^{31} - 1}).
#' * Where [pvemdar()] takes the sum over the leading eigenpairs of the
#'   evaluators' matrix in place of an evaluator (\eqn{20 \le n \le}
#'   about \eqn{10^4}): its derivative, each eigenpair's slope as above
#'   (the eigenvalue's from the left eigenvector, the right one reversed),
#'   in double-double, summed until a bound on the modes left out, from the
#'   growth of their slopes, is below \eqn{2^{-57}} of the sum. Within
#'   \eqn{1.1 \times 10^{-16}} relative of exact rational derivatives at
#'   \eqn{n \le 100} and of differences of an independent double-double
#'   reference at \eqn{n = 333} to \eqn{10^4} (the evaluators' derivatives
#'   were up to \eqn{8 \times 10^{-15}} off), in 0.8 to 2.6 times
#'   [pvemdar()]'s time there.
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
  if (is.object(x) || is.object(n))
    check_classed_args(x, "x", n)
  # the compiled code (src/density_function.cpp) checks the options and the
  # rest of the arguments, and does all the work
  .Call(native$vemdar_d, x, n, log, alternative)
}

# Which formula gives each pair's density: pvemdar()'s own choice (method
# "auto", src/distribution.cpp), with the pieces' ends taken to the right.
#   "zero" q < 1/(2n) or q >= 1; "closed" 1/(2n) <= q < 1/n;
#   "half" 1/2 <= q < 1; "sum" the derivative of the sum's form;
#   "asymptotic"; "vector", "matrix" the evaluators; "perron", "spectral"
#   the dominant eigenpair and the spectral sum in their place.
# Returns the codes, and log P+ where it was computed on the way.
d_region <- function(q, n) {
  .Call(native$vemdar_d_region, as.double(q), as.double(n))
}

# The log density from an evaluator's columns (P, density, log density), as
# dvemdar() takes it: for tests and benchmarks that call an evaluator.
evaluator_log <- function(res) {
  .Call(native$vemdar_evaluator_log, as.double(res))
}
