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
#' correction, elsewhere one of the methods below. With `log.p = TRUE` the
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
#' (`options(vemdar.threads)`), memory about \eqn{20 m^2} bytes.
#' `"asymptotic"`: Kolmogorov's limit with corrections to order
#' \eqn{n^{-3}} (\eqn{n^{-3/2}} for \eqn{n < 1000}), at a cost independent
#' of \eqn{n}. `"auto"`: per pair, the faster exact evaluator, or the
#' expansion where its error bound is at most half the evaluator's expected
#' error (from about \eqn{n = 3 \cdot 10^4} in the bulk).
#'
#' \emph{Accuracy, as measured.} Upper tail: within
#' \eqn{1.9 \cdot 10^{-12}} relative of exact rationals for
#' \eqn{5 \le n \le 200} with `"auto"` or `"matrix"`
#' (\eqn{3.2 \cdot 10^{-12}} with `"vector"`), and of high-precision
#' references up to \eqn{n = 2 \cdot 10^5}, wherever it is at least
#' \eqn{10^{-300}}; the expansion, where `"auto"` takes it
#' (\eqn{n \ge 10^5}, \eqn{0.37 \le \sqrt n q \le 2.5}), within
#' \eqn{6.7 \cdot 10^{-16}} of the references in either tail. Lower tail:
#' within \eqn{1.5 \cdot 10^{-14}} relative wherever it is at least
#' \eqn{10^{-3}}; for \eqn{D_n^+}, below about \eqn{10^{-11}} (\eqn{n \le 400}).
#'
#' \emph{Limits.} `n` up to `.Machine$integer.max`. `"matrix"` needs
#' \eqn{m \le 46340} and memory within `getOption("vemdar.max_memory")`
#' (bytes; default 4 GiB, \eqn{m \le 14651}): beyond either it is an error
#' on \eqn{1/n < q < 1/2}, as is `"auto"` where the matrix power would be
#' faster but does not fit (the message gives the memory needed and the
#' time of `"vector"`). `"asymptotic"` answers only where its bound was
#' verified, \eqn{0.3 \le \sqrt n q \le 7}, \eqn{n q^4 \le 1},
#' \eqn{n \ge 1000} (below: \eqn{0.5 \le \sqrt n q \le 7.6},
#' \eqn{n \ge 20}), elsewhere `NaN` with a warning. Derivations, bounds and
#' measurements: "Computational details" in `vignette("vemdar")`.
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
  out <- .Call(native_symbol("vemdar_log1m_exp"), as.double(x))
  if (!is.null(attributes(x)))
    attributes(out) <- attributes(x)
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
# for an evaluator with absolute error err (src/upper_tail.cpp).
sum_switch <- function(err, n) {
  a <- as_pairs(err, n)
  .Call(native_symbol("vemdar_sum_switch"), a[[1]], a[[2]])
}
sum_switch1 <- function(err, n) {
  .Call(native_symbol("vemdar_sum_switch"), as.double(err), as.double(n))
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

# A lower bound on log P+ (a binomial tail, src/onesided.cpp).
plus_log_low <- function(q, n) {
  a <- as_pairs(q, n)
  .Call(native_symbol("vemdar_plus_log_low"), a[[1]], a[[2]])
}
