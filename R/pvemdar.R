#' Distribution function of the Kolmogorov-Smirnov statistic
#'
#' `pvemdar()` gives the exact distribution function of the two-sided
#' one-sample Kolmogorov-Smirnov statistic
#' \eqn{D_n = \sup_x |F_n(x) - F(x)|} of a sample of size `n` from a
#' continuous distribution: \eqn{P(D_n < q)}, or \eqn{P(D_n \ge q)} with
#' `lower.tail = FALSE`.
#'
#' @param q vector of statistic values.
#' @param n vector of sample sizes: whole numbers from 1 to
#'   `.Machine$integer.max`.
#' @param lower.tail logical; if `TRUE` (default) probabilities are
#'   \eqn{P(D_n < q)}, otherwise \eqn{P(D_n \ge q)}.
#' @param log.p logical; if `TRUE` probabilities \eqn{p} are given as
#'   \eqn{\log(p)}.
#' @param method how a pair that needs more than a closed form or a
#'   one-sided sum is evaluated: `"auto"` (default), `"vector"`, `"matrix"`
#'   or `"asymptotic"`; see Details. Ignored for the one-sided alternatives.
#' @param alternative `"two.sided"` (default) for \eqn{D_n}; `"less"` or
#'   `"greater"` for the one-sided statistics
#'   \eqn{D_n^- = \sup_x (F(x) - F_n(x))} and
#'   \eqn{D_n^+ = \sup_x (F_n(x) - F(x))}, which have the same distribution,
#'   with support \eqn{[0, 1]}: \eqn{P(D_n^+ < q)} or, with
#'   `lower.tail = FALSE`, \eqn{P(D_n^+ \ge q)}.
#'
#' @details
#' \emph{What is computed.} \eqn{D_n} takes values in \eqn{[1/(2n), 1]} and
#' has no atoms, so \eqn{P(D_n < q) = P(D_n \le q)}. Each tail is computed
#' in its own right, never as a difference of nearly equal numbers, so the
#' upper tail keeps its relative accuracy however small it is: closed forms
#' for \eqn{q \le 1/n} and \eqn{q \ge 1/2}; in between, where the upper
#' tail is small, the one-sided tail (a finite sum of positive terms) with a
#' correction, elsewhere one of the methods below. For \eqn{n \le 1000} with
#' `"auto"`, the upper tail below about 0.09 (\eqn{\sqrt n q \ge 1.25};
#' 0.012, \eqn{\sqrt n q \ge 1.6}, where the spectral sum gives \eqn{P}),
#' where \eqn{1 - P} would lose digits (and the expansion does not answer)
#' and the correction's error bound
#' exceeds \eqn{10^{-15}}, is instead a sum of positive terms over the step
#' and state at which the path first leaves the band, about
#' \eqn{n m (m/2 + 34)} operations at most; the lower tail at those pairs,
#' where an evaluator would give it, is its complement. With `log.p = TRUE` the
#' log is taken of the tail's own formula: finite for the upper tail at
#' every \eqn{q < 1} and for the lower tail at \eqn{q \le 1/n}; beyond
#' that a lower tail below about \eqn{10^{-300}} may be 0 (log `-Inf`).
#' For \eqn{D_n^+}, the upper tail is that sum, the lower tail its
#' complement or, where that would cancel, an alternating sum. With `cdf`,
#' the law under a distribution with jumps (see the section below).
#'
#' \emph{Methods.} `"vector"`: a vector recurrence, about \eqn{n m^2/2}
#' multiply-adds and memory \eqn{O(m)}, \eqn{m = 2\lfloor nq \rfloor + 1}.
#' `"matrix"`: the matrix power by repeated squaring, about
#' \eqn{\log_2(4n/m) m^3}, threaded from order 400
#' (`options(vemdar.threads)`), memory about \eqn{20 m^2} bytes and 4.3 MB
#' a thread.
#' `"asymptotic"`: Kolmogorov's limit with corrections to order
#' \eqn{n^{-3}} (\eqn{n^{-3/2}} for \eqn{n < 1000}), at a cost independent
#' of \eqn{n}. `"auto"`: per pair, the first of these that applies. The
#' expansion, from \eqn{n = 1000} where its error bound is at most half the
#' evaluator's expected error (from about \eqn{n = 10^4} to
#' \eqn{3 \cdot 10^4} on in the bulk; some 4 to 5 microseconds a pair). In
#' the far lower tail from \eqn{n = 50} (\eqn{\sqrt n q} below about 0.3 to
#' 0.45, as \eqn{n} grows), the dominant eigenvalue of the evaluators'
#' matrix \eqn{H}: \eqn{H^n} is that eigenvalue's share alone to far below
#' rounding there, found in \eqn{O(m)} operations, and from order 512 in
#' \eqn{O(\log m)} by a closed form of its eigenvector (\eqn{m} up to
#' 46340; 43 to 53 microseconds from \eqn{n = 10^7} to \eqn{2^{31} - 1},
#' `bench/far_lower.R`). Elsewhere from \eqn{n = 20}, the sum
#' \eqn{(H^n)_{cc} = \sum_j \lambda_j^n w_j} over the leading eigenpairs
#' of that matrix (the finite-\eqn{n} counterpart of the theta series of
#' Kolmogorov's limit; each eigenvalue by iteration on the characteristic
#' residual, the terms that matter refined in double-double, the rest
#' bounded), in about \eqn{O(m \sqrt{1 + 34 n q^2})} operations: from
#' \eqn{n = 200} where its time model is below 3/4 of both evaluators',
#' and for \eqn{20 \le n < 200} where it takes at most 50 microseconds
#' (there the evaluators are faster, but their lower tail misses
#' \eqn{10^{-15}} relative). At \eqn{\sqrt n q = 1} it takes 32
#' microseconds at \eqn{n = 10^3} and 77 at \eqn{n = 10^4}, where the
#' matrix power takes 0.11 and 2.3 ms (`bench/spectral.R`). Otherwise the
#' exact evaluator that the cost model finds faster. All times on one
#' thread of an AMD EPYC.
#'
#' \emph{Accuracy, as measured} (largest relative errors of `"auto"`, on
#' x86-64). Upper tail, wherever it is at least \eqn{10^{-300}}:
#' \eqn{8.9 \cdot 10^{-15}} for \eqn{n \le 200} (426 pairs, \eqn{\sqrt n
#' q} from 0.5 to 10, against exact rationals; `bench/upper_tail.R`), its
#' log within \eqn{10^{-14}} or one unit in the last place of the log;
#' \eqn{3.1 \cdot 10^{-15}} at \eqn{n = 333} and 1000 (0.8 to 3, against
#' a double-double recurrence); \eqn{5.0 \cdot 10^{-15}} for
#' \eqn{3000 \le n \le 3 \cdot 10^4} (0.5 to 2.5, 30-digit references;
#' at \eqn{n = 10^4}, \eqn{\sqrt n q = 1.6}, the expansion) and
#' \eqn{1.0 \cdot 10^{-15}} for \eqn{10^5 \le n \le 10^6} (0.37 to 2.5,
#' where the expansion answers; `bench/tail_accuracy.R`); where the
#' one-sided tail is below \eqn{e^{-36}}, \eqn{7.1 \cdot 10^{-17}}
#' (\eqn{n = 100} to 1000, \eqn{q = 0.3} to 0.9, exact rationals). With
#' `"matrix"` the upper tail is within \eqn{1.3 \cdot 10^{-12}}
#' (\eqn{n \le 200}) and \eqn{3.2 \cdot 10^{-13}}
#' (\eqn{10^3 \le n \le 2 \cdot 10^5}), with `"vector"` within
#' \eqn{3.1 \cdot 10^{-12}} and \eqn{2.6 \cdot 10^{-12}}
#' (\eqn{10^3 \le n \le 3 \cdot 10^4}; `bench/evaluator_error.R`). Lower
#' tail, wherever it is at least \eqn{10^{-3}}: \eqn{3.7 \cdot 10^{-16}}
#' where the spectral sum applies (\eqn{n = 20} to 200, \eqn{\sqrt n q} =
#' 0.3 to 2, exact rationals; `bench/tail_accuracy.R`), \eqn{1.6 \cdot 10^{-15}} at
#' \eqn{n = 1, 2, 10, 100} (\eqn{\sqrt n q} = 0.1 to 10, exact rationals;
#' `bench/grid.R`), \eqn{6.7 \cdot 10^{-16}} for
#' \eqn{10^3 \le n \le 3 \cdot 10^4} (0.5 to 2.5) and \eqn{6.3 \cdot 10^{-16}} for
#' \eqn{10^5 \le n \le 10^6}; where the dominant eigenvalue answers,
#' \eqn{7.7 \cdot 10^{-17}} (\eqn{n = 10^5} to \eqn{10^6},
#' \eqn{\sqrt n q} = 0.06 to 0.2, values \eqn{10^{-147}} to
#' \eqn{10^{-12}}; the evaluators, accurate in absolute terms, err by up to
#' \eqn{10^{-12}} relative there); for \eqn{D_n^+}, below about
#' \eqn{10^{-11}} (\eqn{n \le 400}). The measurements: the `bench/`
#' scripts named, in the sources.
#'
#' \emph{Limits.} `n` up to `.Machine$integer.max`. `"matrix"` needs
#' \eqn{m \le 46340} and memory within `getOption("vemdar.max_memory")`
#' (bytes; default 4 GiB, \eqn{m \le 14643} on one thread): beyond either it is an error
#' on \eqn{1/n < q < 1/2}, as is `"auto"` where the matrix power would be
#' faster but does not fit (the message gives the memory needed and the
#' time of `"vector"`). `"asymptotic"` answers only where its bound was
#' verified, \eqn{0.3 \le \sqrt n q \le 7}, \eqn{n q^4 \le 1},
#' \eqn{n \ge 1000} (below: \eqn{0.5 \le \sqrt n q \le 7.6},
#' \eqn{n \ge 20}), elsewhere `NaN` with a warning. Derivations, bounds and
#' measurements: "Computational details" in `vignette("vemdar")`.
#'
#' \emph{Threads.} A vector of 4096 pairs or more is shared among
#' `getOption("vemdar.threads")` threads (see [vemdar.threads]): chunks of
#' 256 consecutive pairs go to whichever thread is free, so the pairs a
#' formula answers (closed forms, sums, the expansion, the dominant
#' eigenvalue; microseconds each at \eqn{n = 10^5}) take about
#' \eqn{1/k} of the time on \eqn{k} threads (measured 1e6 pairs at
#' \eqn{n = 10^5}, `bench/threads_pairs.R`: 3.7 to 3.9 times faster on 4
#' threads than on 1). The pairs left
#' to an exact evaluator run after that, as for a short vector, and so do
#' the few that need R itself (the one-sided lower tail at
#' \eqn{nq \le 64}, a far-tail bound). Each value is the same, bit for bit,
#' as one thread or the pair alone gives, and so are the warnings and the
#' error of the first pair in order that cannot be served. `dvemdar()` and
#' `qvemdar()` share their vectors the same way (a quantile whose search
#' needs an evaluator is searched again on the calling thread). Shorter
#' vectors run on the calling thread.
#'
#' @return A numeric vector with the length and attributes of the longer of
#'   `q` and `n` (of `q` if they are equally long). As for [pnorm()], a pair
#'   with an `NA` gives `NA`, otherwise one with a `NaN` gives `NaN`; an `n`
#'   within \eqn{10^{-7}\max(1, |n|)} of a whole number is taken as that
#'   number (the tolerance of R's own distribution functions), and an `n`
#'   that is not a whole number from 1 to `.Machine$integer.max` gives `NaN`
#'   with a warning.
#'
#' @references
#' Kolmogorov, A. N. (1933). Sulla determinazione empirica di una legge di
#' distribuzione. *Giornale dell'Istituto Italiano degli Attuari*, 4, 83-91.
#'
#' Smirnov, N. V. (1944). Approximate laws of distribution of random
#' variables from empirical data. *Uspekhi Matematicheskikh Nauk*, 10,
#' 179-206.
#'
#' Birnbaum, Z. W. and Tingey, F. H. (1951). One-sided confidence contours
#' for probability distribution functions. *Annals of Mathematical
#' Statistics*, 22, 592-596.
#'
#' Harris, T. E. (1960). A lower bound for the critical probability in a
#' certain percolation process. *Proceedings of the Cambridge Philosophical
#' Society*, 56, 13-20.
#'
#' Durbin, J. (1973). *Distribution Theory for Tests Based on the Sample
#' Distribution Function*. SIAM, Philadelphia.
#'
#' Pelz, W. and Good, I. J. (1976). Approximating the lower tail-areas of the
#' Kolmogorov-Smirnov one-sample statistic. *Journal of the Royal
#' Statistical Society B*, 38, 152-156.
#'
#' @seealso [qvemdar()] for quantiles, [vemdar.test()] for the test.
#' @examples
#' pvemdar(c(0.1, 0.2, 0.3), 20)
#' # p-value of D = 0.5 with n = 100, exact in the far tail
#' pvemdar(0.5, 100, lower.tail = FALSE)
#' pvemdar(0.9, 1000, lower.tail = FALSE, log.p = TRUE)
#' # names and dim are kept, as by pnorm()
#' pvemdar(c(a = 0.1, b = 0.2), 10)
#' # the one-sided statistic D_n^+
#' pvemdar(0.3, 20, lower.tail = FALSE, alternative = "greater")
#' @export
pvemdar <- function(q, n, lower.tail = TRUE, log.p = FALSE,
                    method = c("auto", "vector", "matrix", "asymptotic"),
                    alternative = c("two.sided", "less", "greater"), cdf = NULL) {
  if (!is.null(cdf))
    return(options_held(p_discrete(q, n, lower.tail, log.p, method, alternative,
                                   cdf_arg(cdf))))
  method <- if (missing(method)) "auto" else
    pick_arg(method, c("auto", "vector", "matrix", "asymptotic"), "method")
  alternative <- if (missing(alternative)) "two.sided" else
    pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  if (is.object(q) || is.object(n))
    check_classed_args(q, "q", n)
  # the compiled engine (src/distribution.cpp) checks the options and the
  # rest of the arguments, and does all the work
  .Call(native$vemdar_p, q, n, lower.tail, log.p, method, alternative)
}
