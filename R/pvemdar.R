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
#' @param method evaluator for the pairs that need one: `"auto"` picks, pair
#'   by pair, the one expected to be faster; `"vector"` is the vector
#'   recurrence (time about \eqn{n m^2/2}, memory \eqn{O(m)}); `"matrix"` the
#'   matrix power (time growing like \eqn{\log_2(4n/m) m^3}, with threads from order 400, see
#'   `options(vemdar.threads)`; memory at most about \eqn{20 m^2} bytes),
#'   limited to \eqn{m \le 46340} and to the memory budget
#'   `getOption("vemdar.max_memory")` (in bytes, default 4 GiB, which allows
#'   \eqn{m \le 14651}): it is an error to ask for it beyond either on
#'   \eqn{1/n < q < 1/2}, the range where an evaluator may be needed, and
#'   with `"auto"` it is an error where the matrix power would be the faster
#'   evaluator but does not fit the budget (the message says how much memory
#'   it needs and roughly how long `method = "vector"` would take). Here
#'   \eqn{m = 2\lfloor nq \rfloor + 1}. `"asymptotic"` takes the
#'   asymptotic expansion of Kolmogorov's limit to order \eqn{n^{-3}}
#'   instead (cost independent of \eqn{n}; to order \eqn{n^{-3/2}} for
#'   \eqn{n < 1000}), but only where its error bound was verified:
#'   \eqn{0.3 \le \sqrt n q \le 7}, \eqn{n q^4 \le 1} and
#'   \eqn{n \ge 1000} (below \eqn{n = 1000}:
#'   \eqn{0.5 \le \sqrt n q \le 7.6}, \eqn{n q^4 \le 1}, \eqn{n \ge 20});
#'   elsewhere a pair that needs an evaluator gives `NaN` with a warning.
#'   `"auto"` takes the expansion itself wherever its bound is at most half
#'   the error expected of the exact evaluator (see Details). Ignored for
#'   the one-sided alternatives.
#' @param alternative `"two.sided"` (default) for \eqn{D_n}; `"less"` or
#'   `"greater"` for the one-sided statistics
#'   \eqn{D_n^- = \sup_x (F(x) - F_n(x))} and
#'   \eqn{D_n^+ = \sup_x (F_n(x) - F(x))}, which have the same distribution,
#'   with support \eqn{[0, 1]}: \eqn{P(D_n^+ < q)} or, with
#'   `lower.tail = FALSE`, \eqn{P(D_n^+ \ge q)}.
#'
#' @details
#' \eqn{D_n} takes values in \eqn{[1/(2n), 1]} and is continuous there, so
#' \eqn{P(D_n < q) = P(D_n \le q)}. Both evaluators compute
#' \eqn{P(D_n < q)} exactly up to rounding; around them, each pair is
#' computed in one of the following regions, so that no result is a
#' difference of nearly equal numbers. Write \eqn{P^+ = P(D_n^+ \ge q)} for
#' the one-sided statistic \eqn{D_n^+ = \sup_x (F_n(x) - F(x))}, given by the
#' Smirnov-Birnbaum-Tingey sum
#' \deqn{P^+ = q \sum_{j=0}^{\lfloor n(1-q) \rfloor} \binom{n}{j}
#'   (1 - q - j/n)^{n-j} (q + j/n)^{j-1},}
#' whose terms are all positive; it is evaluated as
#' \eqn{\sum_j \frac{q}{q + j/n}\,b(j; n, q + j/n)} with the binomial
#' probabilities \eqn{b} of [dbinom()] in logarithms.
#'
#' * \eqn{q \le 1/(2n)}: \eqn{P(D_n < q) = 0}. \eqn{q \ge 1}:
#'   \eqn{P(D_n < q) = 1}. Exact.
#' * \eqn{1/(2n) < q \le 1/n}: \eqn{P(D_n < q) = n!\,(2q - 1/n)^n}, computed
#'   as \eqn{\exp(n \log(2nq - 1) - n) / \mathrm{dpois}(n, n)}; relative
#'   error of order \eqn{n} units in the last place, as the function's own
#'   sensitivity to \eqn{q}. The upper tail is its complement, which is at
#'   least 1/2 for \eqn{n \ge 2}.
#' * \eqn{1/2 \le q < 1}: the two one-sided crossings exclude each other, so
#'   \eqn{P(D_n \ge q) = 2P^+} exactly; in particular
#'   \eqn{P(D_n \ge q) = 2(1-q)^n} on \eqn{1 - 1/n \le q < 1}. Relative error
#'   of a few units in \eqn{10^{-14}} for the sample sizes where the
#'   tail exceeds \eqn{10^{-300}} (\eqn{n} below about 1400), and the
#'   logarithm is finite however small the tail.
#' * \eqn{1/n < q < 1/2}: inclusion-exclusion and Harris's inequality (one
#'   crossing event increases, the other decreases with the sample) give
#'   \eqn{2P^+ - (P^+)^2 \le P(D_n \ge q) \le 2P^+}, and the exact gap
#'   \eqn{2P^+ - P(D_n \ge q)} is very nearly \eqn{2(P^+)^4} (in the limit
#'   \eqn{2e^{-8nq^2}} against \eqn{P^+ \approx e^{-2nq^2}}; below it in
#'   every case we checked, in exact arithmetic for \eqn{n \le 100} and
#'   against the evaluators up to \eqn{n = 3 \cdot 10^4}, and closer to it as
#'   \eqn{n} grows). Where the upper tail is small, it is computed as
#'   \eqn{2P^+ - 2(1 - 4q/3) P^+(2q)}, with \eqn{P^+(2q)} the one-sided tail
#'   at \eqn{2q} (the finite-\eqn{n} counterpart of the Brownian bridge's
#'   gap \eqn{2e^{-8x^2}}, twice its one-sided tail at \eqn{2x}); its
#'   relative error is below
#'   \eqn{(P^+)^3 \min(0.1, 2|\log P^+|/n) / (1 - P^+/2)}, measured against
#'   exact values for \eqn{n \le 200} and the high-precision reference up to
#'   \eqn{n = 2 \cdot 10^5} with a margin of at least 2.2 (the form
#'   \eqn{2P^+(1 - (P^+)^3)} is poor at small \eqn{n}, where the gap is far
#'   below \eqn{2(P^+)^4}: its error reaches \eqn{(P^+)^3}, \eqn{1.2 \cdot 10^{-11}} at \eqn{n = 49}).
#'   \eqn{P(D_n < q)} is its complement; when that complement rounds to 1 no
#'   evaluator runs. Elsewhere the evaluator gives \eqn{P(D_n < q)} and the
#'   upper tail is \eqn{1 - P(D_n < q)}, whose relative error is the
#'   evaluator's absolute error divided by the tail. Measured against exact
#'   values (\eqn{5 \le n \le 200}, \eqn{0.3 \le x \le 4.3}) and the
#'   reference values (\eqn{10^3 \le n \le 2 \cdot 10^5},
#'   \eqn{0.5 \le x \le 2.5}), that absolute error is at most
#'   \eqn{1.3 \cdot 10^{-15}} for \eqn{n \le 200} and
#'   \eqn{7.3 \cdot 10^{-15}} at \eqn{n = 2 \cdot 10^5} for the matrix power
#'   (the package allows for
#'   \eqn{\min(3 \cdot 10^{-16} \sqrt n, 6.5 \cdot 10^{-16} n^{0.3})}), and
#'   \eqn{4.3 \cdot 10^{-16} \sqrt n} for the vector recurrence (measured
#'   up to \eqn{n = 10^5}; allowed: \eqn{9 \cdot 10^{-16} \sqrt n}).
#'   The switch between the two forms is placed where these error bounds
#'   meet, so the upper tail's relative error is at most their value there:
#'   \eqn{4.3 \cdot 10^{-12}} or less for \eqn{n \le 2 \cdot 10^5} with the
#'   matrix power, which `"auto"` takes there from \eqn{n} of about 110
#'   on, and from \eqn{3 \cdot 10^{-12}} (\eqn{n = 5}) up to
#'   \eqn{1.2 \cdot 10^{-11}} (\eqn{n = 200}) and \eqn{2.5 \cdot 10^{-11}}
#'   (\eqn{n = 2 \cdot 10^5}) with the vector recurrence, whose allowance
#'   grows faster. Measured with each method (`"auto"`, `"vector"`,
#'   `"matrix"`) against exact rational values for \eqn{5 \le n \le 200}
#'   (\eqn{q} on a grid of \eqn{2^{-12}}, dense around the switch) and
#'   against the reference for \eqn{10^3 \le n \le 2 \cdot 10^5}, wherever
#'   the tail is at least \eqn{10^{-300}}: at most
#'   \eqn{1.9 \cdot 10^{-12}} with `"auto"` and `"matrix"`, and
#'   \eqn{3.2 \cdot 10^{-12}} with `"vector"`; but with `"vector"` for
#'   \eqn{n} from about \eqn{10^3} to \eqn{3 \cdot 10^4} the recurrence's
#'   own error (up to \eqn{4.3 \cdot 10^{-16} \sqrt n}) is expected to
#'   reach about \eqn{8 \cdot 10^{-12}} next to the switch, between the
#'   reference's points. Also \eqn{5.6 \cdot 10^{-14}} at \eqn{n = 10^6}
#'   (\eqn{x} = 0.5, 0.83, 1); the lower tail within
#'   \eqn{1.5 \cdot 10^{-14}} relative wherever it is at least
#'   \eqn{10^{-3}}.
#' * Asymptotic expansion: with `"auto"`, a pair that needs an evaluator
#'   takes instead Kolmogorov's limit with its corrections in powers of
#'   \eqn{n^{-1/2}}, \eqn{x = \sqrt n q}: to order \eqn{n^{-3/2}} those of
#'   Pelz and Good, and the \eqn{n^{-2}}, \eqn{n^{-5/2}} and \eqn{n^{-3}}
#'   terms fitted to exact values (30 digits, \eqn{400 \le n \le 51200})
#'   in the same families of theta-function terms (for \eqn{x < 0.8276}, the
#'   lower tail) and of \eqn{e^{-2m^2x^2}} terms (above, the upper tail)
#'   with polynomial coefficients in \eqn{x} (`tools/asymptotic/` in the
#'   sources). It does so wherever the expansion's error bound is at most
#'   half the evaluator's allowance above. The bound is relative to the tail
#'   that is the smaller (\eqn{P} below \eqn{x = 0.8276}, \eqn{1 - P}
#'   above): \eqn{a(x)/n^3} below \eqn{x = 1} and \eqn{a(x)/n^{7/2}}
#'   above, \eqn{a} 2.5 times the largest error measured in each interval
#'   of \eqn{x}, plus \eqn{1.7 \cdot 10^{-6}/n^2} for the fitted terms' own
#'   error and the rounding of the double evaluation,
#'   \eqn{2^{-51}(4 + \kappa)}, \eqn{\kappa} the tail's condition number
#'   in \eqn{x} (\eqn{\pi^2/(4x^2)} or \eqn{4x^2}); every measured error
#'   (1303 cases with \eqn{1000 \le n \le 10^6}, \eqn{0.3 \le x \le 7})
#'   is within 1/2.5 of it. It is finite for \eqn{0.3 \le x \le 7},
#'   \eqn{x^4 \le n} and \eqn{n \ge 1000}. With the allowances above, the
#'   expansion answers from about \eqn{n = 3 \cdot 10^4} on in the bulk and
#'   at \eqn{n \ge 10^5} for \eqn{0.37 \le x \le 2.5} (the 0.1 \% points
#'   of both tails), in about 0.1 ms, where its error against the reference
#'   values is at most \eqn{6.7 \cdot 10^{-16}} relative in either tail. The
#'   one-sided sum is still preferred where its own bound is below the
#'   expansion's.
#'
#' Logarithms are computed from the region's own formula (`log1p()` of the
#' complement where that is the accurate form), so `log.p = TRUE` stays
#' finite wherever the tail formula is in closed form, even when the
#' probability underflows: the upper tail for every \eqn{q < 1} (it is
#' \eqn{-\infty} only at \eqn{q \ge 1}), and the lower tail for
#' \eqn{q \le 1/n}. Outside that, the lower tail comes from an evaluator that
#' returns a double, so where \eqn{P(D_n < q)} is below about
#' \eqn{10^{-300}} (\eqn{q} a little above \eqn{1/n} for large \eqn{n}) it may
#' underflow to 0 and its logarithm is `-Inf`.
#'
#' The one-sided sum is taken over the terms that matter only: from the
#' peak of its terms outwards, until a proven bound on the terms left out
#' (from the Kullback-Leibler form of the binomial probabilities and the
#' convexity of its exponent) shows they cannot change the result, which is
#' \eqn{O(\sqrt n)} terms for fixed \eqn{q} (about \eqn{\sqrt n / q}, so
#' up to \eqn{O(n)} where \eqn{q} is of order \eqn{1/\sqrt n}). A window
#' of more than \eqn{2^{16}} terms is summed at a stride (times the stride):
#' the terms are a smooth function of \eqn{j}, negligible at the window's
#' ends, so such a sum differs from the whole one only by aliasing, which
#' falls exponentially as the stride shrinks; each stride is accepted only
#' where the sums over its two interleaved grids agree to \eqn{2^{-52}},
#' and halved otherwise. So a sum costs at most a few thousand terms at any
#' \eqn{n} (checked against whole sums up to \eqn{n = 10^8}: the same to
#' rounding). Where a tail is negligible
#' against the other (the bound \eqn{2P^+ \le 2(n+1)e^{-2nq^2}} below
#' \eqn{2^{-55}}), the other is 1 without any sum.
#'
#' For the one-sided statistic the upper tail is \eqn{P^+} itself, with the
#' accuracy of the sum above and a finite logarithm for every \eqn{q < 1}.
#' The lower tail is \eqn{1 - P^+}, except where that cancels: for
#' \eqn{nq \le 64} it is the alternating sum that Abel's identity leaves,
#' \deqn{P(D_n^+ < q) = q \sum_{0 \le k < nq} (-1)^k \binom{n}{k}
#'   (1 + q - k/n)^{n-k-1} (q - k/n)^k,}
#' taken where its own rounding (relative to the largest term) is the
#' smaller; its relative error is below about \eqn{10^{-11}} in the cases
#' we checked against exact rational values (\eqn{n \le 400}), and it is
#' \eqn{q(1+q)^{n-1}}, exact in logarithms, for \eqn{q \le 1/n}.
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
#' @importFrom stats dbinom dpois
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
  check_options()
  if (!is.null(cdf))
    return(p_discrete(q, n, lower.tail, log.p, method, alternative, cdf))
  method <- if (missing(method)) "auto" else
    pick_arg(method, c("auto", "vector", "matrix", "asymptotic"), "method")
  alternative <- if (missing(alternative)) "two.sided" else
    pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  # one plain valid pair: p_single() without the vector bookkeeping and the
  # general checks, which are most of the cost of a single call
  if (length(q) == 1L && length(n) == 1L && alternative == "two.sided" &&
      is.double(q) && (is.double(n) || is.integer(n)) &&
      is.null(attributes(q)) && is.null(attributes(n)) &&
      is.logical(lower.tail) && length(lower.tail) == 1L && !is.na(lower.tail) &&
      is.logical(log.p) && length(log.p) == 1L && !is.na(log.p) &&
      !is.na(q) && !is.na(n)) {
    nd <- as.double(n)
    nr <- round(nd)
    if (abs(nd - nr) <= 1e-7 * max(abs(nd), 1) && nr >= 1 && nr <= .Machine$integer.max)
      return(p_single(q, nr, lower.tail, log.p, method))
  }
  check_args(q, "q", n, lower.tail, log.p)
  if (alternative != "two.sided")
    return(with_recycling(q, n, function(q, n) p_onesided(q, n, lower.tail, log.p)))
  with_recycling(q, n, function(q, n) {
    p_pairs(q, n, lower.tail, log.p, method)
  })
}

# The checks every p- and q-function makes, in one call.
check_args <- function(x, name, n, lower.tail, log.p) {
  check_number_arg(x, name)
  check_number_arg(n, "n")
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
}

check_number_arg <- function(x, name) {
  if (!(is.numeric(x) || is.logical(x)) || is.object(x) && is.factor(x))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
}

# Recycles x and n to the longer length, applies fun to the pairs whose
# inputs are neither NA nor NaN and whose n is a valid sample size, and
# returns the result with the attributes of the longer argument, as the
# arithmetic of R's p-functions does. As there (pnorm() and the like), a
# pair with an NA gives NA, else one with a NaN gives NaN, and n within
# 1e-7 max(1, |n|) of a whole number counts as that number.
with_recycling <- function(x, n, fun) {
  nx <- length(x)
  nn <- length(n)
  len <- if (nx == 0L || nn == 0L) 0L else max(nx, nn)
  xx <- as.double(x)
  n1 <- as.double(n)
  if (nx != len) xx <- rep_len(xx, len)
  if (nn != len) n1 <- rep_len(n1, len)
  res <- numeric(len)
  miss <- is.na(xx) | is.na(n1)
  if (any(miss))
    res[miss] <- ifelse(is.na(xx[miss]) & !is.nan(xx[miss]) |
                          is.na(n1[miss]) & !is.nan(n1[miss]), NA_real_, NaN)
  nr <- round(n1)
  bad <- !miss & !(is.finite(n1) & abs(n1 - nr) <= 1e-7 * vmax(abs(n1), 1) &
                     nr >= 1 & nr <= .Machine$integer.max)
  ok <- !miss & !bad
  if (any(bad))
    res[bad] <- NaN
  if (any(ok))
    res[ok] <- fun(xx[ok], nr[ok])
  if (any(bad))
    warning("NaNs produced", call. = FALSE)
  attributes(res) <- attributes(if (len == nx) x else n)
  res
}

# log(1 - exp(x)) for x <= 0 without loss in either range.
log1mexp <- function(x) {
  out <- log1p(-exp(x))
  i <- which(x > -0.6931471805599453)
  out[i] <- log(-expm1(x[i]))
  out
}

# match.arg() for a character argument with the choices given, at a
# fraction of its cost (the choices need not be looked up in formals).
pick_arg <- function(x, choices, name) {
  if (identical(x, choices))
    return(choices[1L])
  if (is.character(x) && length(x) == 1L) {
    i <- pmatch(x, choices)
    if (!is.na(i))
      return(choices[i])
  }
  stop(sprintf("'%s' should be one of %s", name,
               paste0("\u201c", choices, "\u201d", collapse = ", ")), call. = FALSE)
}

# pmin() and pmax() of a vector and a scalar or a vector as long, without
# their argument handling, which costs microseconds on short vectors.
vmin <- function(x, y) {
  i <- which(y < x)
  x[i] <- if (length(y) == 1L) y else y[i]
  x
}
vmax <- function(x, y) {
  i <- which(y > x)
  x[i] <- if (length(y) == 1L) y else y[i]
  x
}

# The distribution for valid pairs (q not NA, n a sample size). Each pair
# gets the log of the tail asked for from its region's formula, or the
# other tail and log1mexp(); the one-sided sum is only taken where the
# result needs it, and an evaluator only runs where its value is the
# answer. All of it is vectorised over the pairs.
p_pairs <- function(q, n, lower.tail, log.p, method) {
  len <- length(q)
  ll <- lu <- rep(NA_real_, len)     # log lower tail, log upper tail
  nq <- n * q
  below <- nq <= 0.5
  above <- q >= 1
  inner <- !below & !above
  ll[below] <- -Inf
  lu[above] <- -Inf
  closed_low <- inner & nq <= 1
  if (any(closed_low))
    ll[closed_low] <- n[closed_low] * (log(2 * nq[closed_low] - 1) - 1) -
      dpois(n[closed_low], n[closed_low], log = TRUE)
  # below this the lower tail 1 - 2P+(...) rounds to 1 (its log to 0)
  negligible <- if (log.p) -745.2 else -38.2
  # the sum's tolerance where only the lower tail is wanted: absolute
  abs_tol <- if (log.p) 0 else 2^-56

  half <- inner & q >= 0.5
  if (any(half)) {
    if (!lower.tail) {
      lu[half] <- log(2) + log_plus(q[half], n[half])
    } else {
      h <- half & is.na(ll)
      # 2P+ <= (J + 1) exp(-2 n q^2) (Pinsker's inequality, see log_plus())
      qh <- q[h]
      nh <- n[h]
      skip <- log(2 * floor(nh * (1 - qh)) + 2) - 2 * nh * qh^2 < negligible
      ll[h][skip] <- 0
      h[h] <- !skip
      if (any(h))
        lu[h] <- log(2) + log_plus(q[h], n[h], abs = abs_tol)
    }
  }

  mid <- inner & !closed_low & !half
  if (any(mid)) {
    qm <- q[mid]
    nm <- n[mid]
    m <- 2 * trunc(nq[mid]) + 1
    mat <- switch(method,
                  auto = use_matrix(nm, m),
                  matrix = !logical(length(qm)),
                  logical(length(qm)))
    if (method == "matrix")
      check_matrix_order(m)
    # the expansion replaces the evaluator where its bound is the smaller
    ea <- expansion_error(qm, nm, method)
    asy <- if (method == "auto") 2 * ea <= evaluator_error(nm, mat) else is.finite(ea)
    err <- evaluator_error(nm, mat)
    err[asy] <- ea[asy]
    # by the sum where its error bound is below the replacement's relative
    # error err / (2 pp), pp = P+, i.e. where log(pp) <= ldec
    # and where the sum's own rounding is well below the replacement's error
    ldec <- vmin(sum_switch(err, nm), log(err / (4 * sum_rounding(nm))))
    jm <- floor(nm * (1 - qm))
    lb <- log(jm + 1) - 2 * nm * qm^2    # log pp <= lb
    by_sum <- lb <= ldec
    # a single term of the sum bounds it from below, and so does the
    # expansion within its bound (Q <= 2 pp)
    jl <- vmin(vmax(round(nm * (0.5 - qm)), 0), jm)
    pl <- vmin(qm + jl / nm, 1)
    open <- !by_sum & log(qm / pl) + dbinom(jl, nm, pl, log = TRUE) <= ldec
    if (any(open))
      open[open] <- !(plus_log_low(qm[open], nm[open]) > ldec[open])
    oa <- open & asy
    if (any(oa))
      open[oa] <- !(expansion_log_plus_low(qm[oa], nm[oa], ea[oa]) > ldec[oa])
    lp <- rep(NA_real_, length(qm))
    if (any(open)) {
      lp[open] <- log_plus(qm[open], nm[open])
      by_sum[open] <- lp[open] <= ldec[open]
    }
    # the sum's value where it is the answer
    need <- by_sum & is.na(lp)
    if (lower.tail) {
      skip <- need & lb + log(2) < negligible
      ll[mid][skip] <- 0
      need <- need & !skip
    }
    if (any(need))
      lp[need] <- log_plus(qm[need], nm[need], abs = if (lower.tail) abs_tol else 0)
    ok <- by_sum & !is.na(lp)
    if (any(ok)) {
      lu[mid][ok] <- log_upper_sum(lp[ok], qm[ok], nm[ok])
    }
    ev <- !by_sum
    asy <- ev & asy
    if (any(asy)) {
      la <- asymptotic_log_tail(qm[asy], nm[asy], lower.tail)
      # the other tail only where the expansion gave no probability
      if (lower.tail) {
        ll[mid][asy] <- la
        lu[mid][asy] <- NaN
      } else {
        lu[mid][asy] <- la
        ll[mid][asy] <- NaN
      }
      ev <- ev & !asy
    }
    if (method == "asymptotic" && any(ev)) {
      ll[mid][ev] <- lu[mid][ev] <- NaN
      warning(unverified_warning, call. = FALSE)
      ev[] <- FALSE
    }
    if (any(ev)) {
      tl <- evaluator_tails(qm[ev], nm[ev], m[ev], mat[ev], method, lower.tail, log.p)
      ll[mid][ev] <- tl$ll
      lu[mid][ev] <- tl$lu
    }
  }

  out <- if (lower.tail) ll else lu
  miss <- is.na(out)
  if (any(miss))
    out[miss] <- log1mexp(if (lower.tail) lu[miss] else ll[miss])
  if (log.p) out else exp(out)
}

# p_pairs() for a single pair, step for step with scalar tests: the same
# expressions on the same values, so the results are identical (a test
# checks that).
p_single <- function(q, n, lower.tail, log.p, method) {
  ll <- lu <- NA_real_
  nq <- n * q
  negligible <- if (log.p) -745.2 else -38.2
  abs_tol <- if (log.p) 0 else 2^-56
  if (nq <= 0.5) {
    ll <- -Inf
  } else if (q >= 1) {
    lu <- -Inf
  } else {
    if (nq <= 1)
      ll <- n * (log(2 * nq - 1) - 1) - dpois(n, n, log = TRUE)
    if (q >= 0.5) {
      if (!lower.tail) {
        lu <- log(2) + log_plus(q, n)
      } else if (is.na(ll)) {
        if (log(2 * floor(n * (1 - q)) + 2) - 2 * n * q^2 < negligible)
          ll <- 0
        else
          lu <- log(2) + log_plus(q, n, abs = abs_tol)
      }
    } else if (nq > 1) {
      m <- 2 * trunc(nq) + 1
      mat <- switch(method, auto = use_matrix1(n, m), matrix = TRUE, FALSE)
      if (method == "matrix")
        check_matrix_order(m)
      ee <- evaluator_error(n, mat)
      ea <- if (method == "auto" && n < 1000 || method == "vector" || method == "matrix")
        Inf else asymptotic_error(q, n)
      asy <- if (method == "auto") 2 * ea <= ee else is.finite(ea)
      ldec <- min(sum_switch1(if (asy) ea else ee, n),
                  log((if (asy) ea else ee) / (4 * sum_rounding(n))))
      jm <- floor(n * (1 - q))
      lb <- log(jm + 1) - 2 * n * q^2
      by_sum <- lb <= ldec
      lp <- NA_real_
      if (!by_sum) {
        jl <- min(max(round(n * (0.5 - q)), 0), jm)
        pl <- min(q + jl / n, 1)
        if (log(q / pl) + dbinom(jl, n, pl, log = TRUE) <= ldec &&
            !(plus_log_low(q, n) > ldec) &&
            !(asy && expansion_log_plus_low(q, n, ea) > ldec)) {
          lp <- log_plus(q, n)
          by_sum <- lp <= ldec
        }
      }
      if (by_sum) {
        if (is.na(lp)) {
          if (lower.tail && lb + log(2) < negligible)
            ll <- 0
          else
            lp <- log_plus(q, n, abs = if (lower.tail) abs_tol else 0)
        }
        if (!is.na(lp))
          lu <- log_upper_sum(lp, q, n)
      } else if (asy) {
        la <- asymptotic_log_tail(q, n, lower.tail)
        if (lower.tail) {
          ll <- la
          lu <- NaN
        } else {
          lu <- la
          ll <- NaN
        }
      } else if (method == "asymptotic") {
        warning(unverified_warning, call. = FALSE)
        return(NaN)
      } else {
        tl <- evaluator_tails(q, n, m, mat, method, lower.tail, log.p)
        ll <- tl$ll
        lu <- tl$lu
      }
    }
  }
  out <- if (lower.tail) ll else lu
  if (is.na(out)) {
    # log1mexp() for one value, the same expressions
    x <- if (lower.tail) lu else ll
    out <- if (!is.na(x) && x > -0.6931471805599453) log(-expm1(x)) else log1p(-exp(x))
  }
  if (log.p) out else exp(out)
}

# log(pp) below which log_upper_sum() (R/gap.R), pp = P+, is the more
# accurate upper tail: where upper_sum_error_refined(pp, n) = err / (2 pp)
# for an evaluator with absolute error err, i.e.
# 4 l + log(min(-2 l / n, 0.1)) - log(1 - e^l / 2) = log(err / 2) with
# l = log(pp). The left side increases for l < -1/2 and the fixed-point map
# below contracts there by about 1 / (4 |l|), so a few steps from the
# uncapped root settle it far below the estimates' own uncertainty.
sum_switch <- function(err, n) {
  rhs <- log(err / 2)
  l <- rhs / 4
  for (i in 1:4)
    l <- (rhs - log(vmin(-2 * l / n, 0.1)) + log1p(-exp(l) / 2)) / 4
  l
}
sum_switch1 <- function(err, n) {
  # single calls tend to repeat n: the last value is kept
  last <- table_cache$sum_switch
  if (!is.null(last) && last[1L] == err && last[2L] == n)
    return(last[3L])
  l <- sum_switch(err, n)
  table_cache$sum_switch <- c(err, n, l)
  l
}

# The asymptotic expansion's error bound where it may replace an evaluator,
# Inf elsewhere: every pair for "asymptotic", for "auto" only n >= 1000
# (where the bound starts; it is below the evaluators' errors from about
# n = 3e4 on), none for the exact methods.
expansion_error <- function(q, n, method) {
  out <- rep(Inf, length(q))
  use <- if (method == "auto") n >= 1000 else !logical(length(q))
  if (method %in% c("auto", "asymptotic") && any(use))
    out[use] <- asymptotic_error(q[use], n[use])
  out
}

# A lower bound on log P+ from the expansion's upper tail and its error
# bound ea, as P+ >= Q / 2; -Inf where the bound leaves nothing.
expansion_log_plus_low <- function(q, n, ea) {
  low <- exp(asymptotic_log_tail(q, n, lower.tail = FALSE)) - ea
  log(vmax(low, 0)) - log(2)
}

unverified_warning <- paste0(
  "NaNs produced: method = \"asymptotic\" has no verified error bound here ",
  "(it needs 0.3 <= sqrt(n) q <= 7, n q^4 <= 1 and n >= 1000, or ",
  "0.5 <= sqrt(n) q <= 7.6, n q^4 <= 1 and n >= 20 below n = 1000)")

# Both tails' logs for pairs that need an evaluator (m the matrix order, mat
# where the matrix power runs). Where a bound shows that the answer asked
# for does not depend on the value (it underflows, or its complement rounds
# to 1), no evaluator runs; otherwise the evaluators give the value and its
# log, which stays finite where the value underflows.
evaluator_tails <- function(q, n, m, mat, method, lower.tail, log.p) {
  len <- length(q)
  ll <- lu <- numeric(len)
  skip <- logical(len)
  if (!(lower.tail && log.p)) {
    cut <- if (!lower.tail && !log.p) -38.2 else -745.2
    # only where the lower tail may be that small: Kolmogorov's limit is
    # below e^-30 from sqrt(n) q = 0.2 down, below e^-330 from 0.06
    x <- sqrt(n) * q
    cand <- which(x < (if (cut > -100) 0.2 else 0.06))
    if (length(cand))
      skip[cand] <- lower_log_bound(q[cand], n[cand]) < cut
  }
  ll[skip] <- -Inf
  lu[skip] <- 0
  ev <- !skip
  if (any(ev)) {
    if (method == "auto" && any(mat[ev]))
      check_memory(n[ev], m[ev], mat[ev])
    r <- evaluate_pairs(q[ev], n[ev], mat[ev])
    # Rounding can carry an evaluator a few ulps past 1.
    lower <- vmin(r$value, 1)
    ll[ev] <- if (lower.tail && log.p) vmin(r$log, 0) else log(lower)
    lu[ev] <- log1p(-lower)
  }
  list(ll = ll, lu = lu)
}

# A lower bound on log P+: P(D_n^+ >= q) is at least the chance that at
# least n/2 + n q of the n points fall below 1/2, a binomial tail (the count
# taken one higher than its rounded value, so rounding cannot raise it).
plus_log_low <- function(q, n) {
  stats::pbinom(ceiling(n * (0.5 + q)), n, 0.5, lower.tail = FALSE, log.p = TRUE)
}
