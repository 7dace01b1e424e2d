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
#'   matrix power (time about \eqn{2 \log_2(n) m^3}, memory \eqn{O(m^2)}),
#'   limited to \eqn{m \le 46340}: it is an error to ask for it with a
#'   larger \eqn{m} on \eqn{1/n < q < 1/2}, the range where an evaluator
#'   may be needed. Here \eqn{m = 2\lfloor nq \rfloor + 1}.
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
#' probabilities \eqn{b} of [dbinom()] in logarithms (\eqn{O(n)} work).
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
#'   \eqn{2P^+(1 - (P^+)^3)}, whose relative error is below
#'   \eqn{(P^+)^3 \min(1, 30/n)}, and \eqn{P(D_n < q)} as its complement;
#'   when that complement rounds to 1 no evaluator runs. Elsewhere the
#'   evaluator gives \eqn{P(D_n < q)}, with relative error of a few units in
#'   \eqn{10^{-14}} for \eqn{n} up to \eqn{10^4}, and the upper tail is
#'   \eqn{1 - P(D_n < q)}, whose relative error is the evaluator's absolute
#'   error divided by the tail. The switch between the two is placed where
#'   their error estimates meet, so the upper tail keeps about 11
#'   significant digits for \eqn{n \le 10^4} wherever it is at least
#'   \eqn{10^{-300}}. The matrix power, which `"auto"` takes for large
#'   \eqn{n}, has an absolute error growing like \eqn{n} (about
#'   \eqn{10^{-12}} at \eqn{n = 10^5}), so near the switch the relative
#'   error of the upper tail rises to about \eqn{10^{-10}} at
#'   \eqn{n = 10^5} (measured: \eqn{8.6 \cdot 10^{-11}}) and grows slowly
#'   beyond; `method = "vector"`, whose error grows like \eqn{\sqrt n},
#'   keeps 11 digits there at a much higher cost.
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
#' @return A numeric vector with the length and attributes of the longer of
#'   `q` and `n` (of `q` if they are equally long). `NA` in `q` or `n` gives
#'   `NA`, `NaN` gives `NaN`; an `n` that is not a whole number from 1 to
#'   `.Machine$integer.max` gives `NaN` with a warning.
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
#' @seealso [qvemdar()] for quantiles, [vemdar.test()] for the test.
#' @examples
#' pvemdar(c(0.1, 0.2, 0.3), 20)
#' # p-value of D = 0.5 with n = 100, exact in the far tail
#' pvemdar(0.5, 100, lower.tail = FALSE)
#' pvemdar(0.9, 1000, lower.tail = FALSE, log.p = TRUE)
#' # names and dim are kept, as by pnorm()
#' pvemdar(c(a = 0.1, b = 0.2), 10)
#' @export
pvemdar <- function(q, n, lower.tail = TRUE, log.p = FALSE,
                    method = c("auto", "vector", "matrix"),
                    alternative = c("two.sided", "less", "greater")) {
  method <- match.arg(method)
  alternative <- match.arg(alternative)
  check_number_arg(q, "q")
  check_number_arg(n, "n")
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
  if (alternative != "two.sided")
    return(with_recycling(q, n, function(q, n) p_onesided(q, n, lower.tail, log.p)))
  with_recycling(q, n, function(q, n) {
    p_pairs(q, n, lower.tail, log.p, method)
  })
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
# arithmetic of R's p-functions does.
with_recycling <- function(x, n, fun) {
  nx <- length(x)
  nn <- length(n)
  len <- if (nx == 0L || nn == 0L) 0L else max(nx, nn)
  xx <- rep_len(as.double(x), len)
  n1 <- rep_len(as.double(n), len)
  res <- rep_len(NA_real_, len)
  nan_in <- is.nan(xx) | is.nan(n1)
  res[nan_in] <- NaN
  res[is.na(xx) & !nan_in | is.na(n1) & !is.nan(n1)] <- NA_real_
  bad_n <- !is.na(n1) & !is_sample_size(n1)
  res[bad_n & !is.na(xx)] <- NaN
  ok <- !is.na(xx) & !is.na(n1) & !bad_n
  if (any(ok))
    res[ok] <- fun(xx[ok], n1[ok])
  if (any(bad_n & !is.na(xx)))
    warning("NaNs produced", call. = FALSE)
  src <- if (len == nx) x else n
  attributes(res) <- attributes(src)
  res
}

is_sample_size <- function(n) {
  is.finite(n) & n >= 1 & n <= .Machine$integer.max & n == floor(n)
}

# log P(D_n+ >= q) for 0 < q < 1. Term j of the Smirnov-Birnbaum-Tingey
# sum is q / (q + j/n) * dbinom(j, n, q + j/n), so every term is positive
# and the binomial's own careful evaluation keeps the log accurate for
# large n; the sum is taken in logs, in blocks to bound memory.
log_plus <- function(q, n) {
  vapply(seq_along(q), function(i) log_plus1(q[i], n[i]), 0)
}

log_plus1 <- function(q, n, block = 2^20) {
  jmax <- floor(n * (1 - q))
  top <- -Inf
  s <- 0
  for (from in seq(0, jmax, by = block)) {
    j <- from:min(jmax, from + block - 1)
    pr <- pmin(q + j / n, 1)
    lt <- log(q / pr) + stats::dbinom(j, n, pr, log = TRUE)
    mx <- max(lt)
    if (mx == -Inf)
      next
    if (mx > top) {
      s <- s * exp(top - mx)
      top <- mx
    }
    s <- s + sum(exp(lt - top))
  }
  top + log(s)
}

# log(1 - exp(x)) for x <= 0 without loss in either range.
log1mexp <- function(x) {
  ifelse(x > -log(2), log(-expm1(x)), log1p(-exp(x)))
}

# The distribution for valid pairs (q not NA, n a sample size). Each pair
# gets the log of one tail from its region's formula, the other tail from
# that; evaluator pairs get both tails from the one evaluator value.
p_pairs <- function(q, n, lower.tail, log.p, method) {
  len <- length(q)
  ll <- lu <- rep(NA_real_, len)     # log lower tail, log upper tail
  nq <- n * q
  below <- nq <= 0.5
  above <- !below & q >= 1
  inner <- !below & !above
  ll[below] <- -Inf
  lu[above] <- -Inf
  closed_low <- inner & nq <= 1
  ll[closed_low] <- n[closed_low] * (log(2 * nq[closed_low] - 1) - 1) -
    stats::dpois(n[closed_low], n[closed_low], log = TRUE)
  half <- inner & q >= 0.5
  lu[half] <- log(2) + log_plus(q[half], n[half])

  mid <- which(inner & !closed_low & !half)
  if (length(mid)) {
    qm <- q[mid]
    nm <- n[mid]
    m <- 2 * trunc(nq[mid]) + 1
    if (method == "matrix" && any(m > matrix_max_order))
      stop(sprintf(paste0("method = \"matrix\" needs a matrix of order ",
                          "2*floor(n*q) + 1 <= %d, here up to %.0f; ",
                          "use method = \"vector\""),
                   matrix_max_order, max(m)), call. = FALSE)
    lp <- log_plus(qm, nm)
    pp <- exp(lp)
    mat <- switch(method,
                  auto = use_matrix(nm, m),
                  vector = rep(FALSE, length(mid)),
                  matrix = rep(TRUE, length(mid)))
    by_sum <- pp^3 * pmin(1, 30 / nm) <= evaluator_error(nm, mat) / (2 * pp)
    lu[mid[by_sum]] <- log(2) + lp[by_sum] + log1p(-pp[by_sum]^3)
    ev <- !by_sum
    if (any(ev)) {
      # Rounding can carry an evaluator a few ulps past 1.
      lower <- pmin(evaluate(qm[ev], nm[ev], mat[ev]), 1)
      ll[mid[ev]] <- log(lower)
      lu[mid[ev]] <- log1p(-lower)
    }
  }

  if (lower.tail) {
    out <- ifelse(is.na(ll), log1mexp(lu), ll)
  } else {
    out <- ifelse(is.na(lu), log1mexp(ll), lu)
  }
  if (log.p) out else exp(out)
}

# P(D_n < q) from the evaluators: every vector-recurrence pair in one call,
# the matrix power pair by pair.
evaluate <- function(q, n, mat) {
  res <- numeric(length(q))
  iv <- which(!mat)
  if (length(iv))
    res[iv] <- .Call(C_pvemdar, q[iv], as.integer(n[iv]), length(iv))
  for (i in which(mat))
    res[i] <- .Call(C_pKolmogorov2x, q[i], as.integer(n[i]))
  res
}
