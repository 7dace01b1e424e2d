#' Quantiles and critical values of the two-sample Kolmogorov-Smirnov statistic
#'
#' `qvemdar2()` inverts [pvemdar2()]. The two-sample statistic of samples of
#' sizes `m` and `n` takes its values on the lattice of multiples of
#' \eqn{g/(mn)}, \eqn{g = \gcd(m, n)}, so its quantiles are lattice values:
#' with `lower.tail = FALSE`, the critical value at level `p`, the smallest
#' value \eqn{q} the statistic can take with \eqn{P(D \ge q) \le p}; with
#' `lower.tail = TRUE`, the smallest such \eqn{q} with
#' \eqn{P(D \le q) \ge p}, the convention of [qbinom()] and R's other
#' discrete quantile functions.
#'
#' @param p vector of probabilities.
#' @param m,n vectors of the two sample sizes: whole numbers from 1 to
#'   `.Machine$integer.max` with \eqn{mn \le 2^{53}}.
#' @param lower.tail logical; if `TRUE` (default), quantiles of
#'   \eqn{P(D \le q)}, otherwise critical values from \eqn{P(D \ge q)}.
#' @param log.p logical; if `TRUE`, `p` is given as \eqn{\log(p)}.
#' @param alternative `"two.sided"` (default) for \eqn{D = \sup|F_m - G_n|},
#'   `"greater"` for \eqn{\sup(F_m - G_n)}, `"less"` for
#'   \eqn{\sup(G_n - F_m)}, as in [pvemdar2()].
#' @param ties `NULL` (default) for continuous samples, or the pooled sample
#'   (numeric, length \eqn{m + n}, single `m` and `n`), whose pattern of
#'   ties the law is conditioned on, as in [pvemdar2()].
#'
#' @details
#' The search is a bisection over the lattice index \eqn{k} of
#' \eqn{q = kg/(mn)}, in whole numbers, each step one evaluation of the
#' exact distribution. Not every lattice point carries probability (for
#' \eqn{m = 2}, \eqn{n = 3}, \eqn{D} is never 5/6; with ties, fewer
#' points do): \eqn{P(D \ge q)} is the same at every lattice point after a
#' value \eqn{D} takes up to the next one. The upper-tail search therefore
#' ends on the last point of that run, the value itself; the lower-tail
#' search lands on one by construction, as \eqn{P(D \le q)} only grows
#' where \eqn{D} has mass. Since \eqn{P(D \le k g/(mn)) = P(D < (k + 1)
#' g/(mn))}, that tail is [pvemdar2()]'s at the next lattice point.
#'
#' At the ends: a lower-tail `p` of 0, or an upper-tail `p` of 1, gives the
#' smallest value \eqn{D} takes; an upper-tail `p` below
#' \eqn{P(D = \max D)} (0 among them), for which no value qualifies, gives
#' the largest (1 without ties).
#'
#' @return A numeric vector with the length and attributes of the longest of
#'   `p`, `m` and `n`. As for [qvemdar()], probabilities outside
#'   \eqn{[0, 1]} (log-probabilities above 0) and invalid sizes give `NaN`
#'   with a warning, a triple with an `NA` gives `NA`, otherwise one with a
#'   `NaN` gives `NaN`, and sizes within \eqn{10^{-7}\max(1, |m|)} of a
#'   whole number count as that number.
#' @seealso [pvemdar2()], [vemdar.test()] for the test.
#' @examples
#' # two-sided critical values at the 5% and 1% levels
#' qvemdar2(c(0.05, 0.01), 20, 30, lower.tail = FALSE)
#' # the rejection region D >= q has size at most the level
#' q <- qvemdar2(0.05, 20, 30, lower.tail = FALSE)
#' pvemdar2(q, 20, 30, lower.tail = FALSE)
#' # median of the one-sided statistic
#' qvemdar2(0.5, 40, 50, alternative = "greater")
#' @export
qvemdar2 <- function(p, m, n, lower.tail = TRUE, log.p = FALSE,
                     alternative = c("two.sided", "less", "greater"), ties = NULL) {
  options_held({
    alternative <- if (missing(alternative)) "two.sided" else
      pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
    check_number_arg(p, "p")
    check_number_arg(m, "m")
    check_number_arg(n, "n")
    check_flag(lower.tail, "lower.tail")
    check_flag(log.p, "log.p")
    lens <- c(length(p), length(m), length(n))
    len <- if (any(lens == 0L)) 0L else max(lens)
    pp <- rep_len(as.double(p), len)
    mm <- rep_len(as.double(m), len)
    nn <- rep_len(as.double(n), len)
    res <- numeric(len)
    miss <- is.na(pp) | is.na(mm) | is.na(nn)
    na <- function(v) is.na(v) & !is.nan(v)
    res[miss] <- ifelse(na(pp[miss]) | na(mm[miss]) | na(nn[miss]), NA_real_, NaN)
    mr <- sample_sizes(mm)
    nr <- sample_sizes(nn)
    bad <- !miss & (is.na(mr) | is.na(nr) | mr * nr > 2^53 |
                      (if (log.p) pp > 0 else pp < 0 | pp > 1))
    res[bad] <- NaN
    ok <- !miss & !bad
    blocks <- NULL
    if (!is.null(ties)) {
      if (length(m) != 1L || length(n) != 1L)
        stop("with 'ties', 'm' and 'n' must be single sizes", call. = FALSE)
      if (any(ok))
        blocks <- tie_blocks(ties, mr[1L] + nr[1L])
    }
    if (any(ok)) {
      key <- paste(mr, nr)
      for (s in unique(key[ok])) {
        i <- which(ok & key == s)
        res[i] <- two_sample_quantile(pp[i], mr[i[1L]], nr[i[1L]], lower.tail, log.p,
                                      alternative, blocks)
      }
    }
    if (any(bad))
      warning("NaNs produced", call. = FALSE)
    attributes(res) <- attributes(list(p, m, n)[[which.max(lens == len)]])
    res
  })
}

# The quantiles for probabilities p of one pair of sizes, by bisection over
# lattice indices j (q = j g / (m n)), all p at once: one engine call per
# step for the searches still open.
two_sample_quantile <- function(p, m, n, lower.tail, log.p, alternative, blocks) {
  g <- gcd_whole(m, n)
  J <- m / g * n              # the top index, q = 1
  tail <- function(j, lower, logp = log.p)
    two_sample_tail(j * g, m, n, alternative, lower.tail = lower, log.p = logp,
                    blocks = blocks)
  zero <- if (log.p) -Inf else 0
  len <- length(p)
  if (lower.tail) {
    # smallest j with P(D <= j g) = P(D < (j + 1) g) >= p, and > 0 so that
    # p = 0 gives the smallest value D takes
    j <- lattice_search(rep(-1, len), rep(J, len), function(j, i) {
      h <- tail(j + 1, TRUE)
      h >= p[i] & h > zero
    })
    return(j * g / (m * n))
  }
  # smallest j with P(D >= j g) <= p; J + 1 stands for "none", where
  # even P(D = 1) is above p and the answer is J
  j <- lattice_search(rep(-1, len), rep(J + 1, len),
                      function(j, i) tail(j, FALSE) <= p[i])
  out <- pmin(j, J)
  rest <- which(j <= J)
  if (length(rest)) {
    up <- tail(j[rest], FALSE, TRUE)
    # no mass from j on: j - 1 is the largest value D takes
    top <- up == -Inf
    out[rest[top]] <- j[rest[top]] - 1
    rest <- rest[!top]
    up <- up[!top]
  }
  if (length(rest)) {
    # P(D >= q) is flat from j up to the value D takes next: the last
    # lattice point with both tails equal to those at j
    lo <- tail(j[rest], TRUE, TRUE)
    same <- function(jj, i) tail(jj, FALSE, TRUE) == up[i] & tail(jj, TRUE, TRUE) == lo[i]
    nxt <- j[rest] + 1
    flat <- which(nxt <= J)
    flat <- flat[same(nxt[flat], flat)]
    if (length(flat)) {
      last <- lattice_search(nxt[flat], rep(J + 1, length(flat)),
                             function(jj, i) !same(jj, flat[i]))
      out[rest[flat]] <- last - 1
    }
  }
  out * g / (m * n)
}

# Bisection, one search per element: the smallest j in (lo, hi] with
# crit(j, i) TRUE for search i, crit being FALSE then TRUE in j and known
# TRUE at hi (it is never evaluated at lo or hi). crit takes the midpoints
# and the positions of the searches still open.
lattice_search <- function(lo, hi, crit) {
  open <- which(hi - lo > 1)
  while (length(open)) {
    mid <- floor((lo[open] + hi[open]) / 2)
    yes <- crit(mid, open)
    hi[open[yes]] <- mid[yes]
    lo[open[!yes]] <- mid[!yes]
    open <- open[hi[open] - lo[open] > 1]
  }
  hi
}

# Greatest common divisor of two whole numbers held as doubles.
gcd_whole <- function(a, b) {
  while (b > 0) {
    t <- a %% b
    a <- b
    b <- t
  }
  a
}
