#' Distribution function of the two-sample Kolmogorov-Smirnov statistic
#'
#' `pvemdar2()` gives the exact null distribution of the two-sample
#' Kolmogorov-Smirnov statistic \eqn{D_{m,n} = \sup_t |F_m(t) - G_n(t)|} of
#' samples of sizes `m` and `n`: \eqn{P(D_{m,n} < q)}, or
#' \eqn{P(D_{m,n} \ge q)} with `lower.tail = FALSE`, when every ordering of
#' the pooled sample is equally likely, or conditionally on the pooled
#' sample's ties.
#'
#' @param q vector of statistic values.
#' @param m,n vectors of sample sizes (whole numbers \eqn{\ge 1}): `m` of
#'   the sample whose empirical distribution function is \eqn{F_m}.
#' @param lower.tail logical; if `TRUE` (default) probabilities are
#'   \eqn{P(D < q)}, otherwise \eqn{P(D \ge q)}.
#' @param log.p logical; if `TRUE` probabilities \eqn{p} are given as
#'   \eqn{\log(p)}.
#' @param alternative `"two.sided"` (default) for \eqn{D_{m,n}};
#'   `"greater"` for \eqn{D^+ = \sup_t (F_m(t) - G_n(t))} and `"less"` for
#'   \eqn{D^- = \sup_t (G_n(t) - F_m(t))}.
#' @param ties `NULL` (default) for continuous data, or the pooled sample
#'   itself (numeric, length \eqn{m + n}, single `m` and `n`): only its
#'   pattern of ties matters, and the distribution is the exact one given
#'   that pattern.
#'
#' @details
#' \emph{What is computed.} Let \eqn{(i, j)} count the values of the first
#' and second sample among the \eqn{s = i + j} smallest pooled values. Every
#' one of the \eqn{\binom{m+n}{m}} orderings is equally likely, and
#' \eqn{D^+ \ge k/(mn)} exactly when some prefix has \eqn{in - jm \ge k}
#' (\eqn{D^-} and \eqn{D} likewise with \eqn{jm - in} and
#' \eqn{|in - jm|}); so the statistic takes only values \eqn{k/(mn)}, with
#' \eqn{k} a multiple of \eqn{\gcd(m, n)}, compared in 64-bit integers.
#' With ties, the empirical distribution functions are compared only at
#' the ends of the blocks of equal values in the sorted pooled sample.
#'
#' \emph{Mapping \eqn{q} to the lattice.} A value \eqn{q} is taken as
#' \eqn{k = \lceil x (1 - 10^{-13}) \rceil}, \eqn{x = q m n}: the
#' \eqn{k/(mn)} computed in double (within a few units in the last place)
#' maps back to \eqn{k}, and as long as \eqn{mn \le 10^{13}} no other
#' lattice value is within the tolerance. Then \eqn{P(D \ge q)} is
#' \eqn{P(D \ge k/(mn))}.
#'
#' \emph{Method.} Equal sizes without ties: the reflection formulas
#' \eqn{P(D^+ \ge c/n) = \binom{2n}{n-c}/\binom{2n}{n}} and
#' \eqn{P(D \ge c/n) = 2\sum_{j \ge 1} (-1)^{j-1}\binom{2n}{n-jc}/\binom{2n}{n}},
#' with the binomial ratios as products in double-double, wherever the
#' alternating sum does not cancel. Otherwise a walk over the anti-diagonals
#' of the lattice, of the probabilities of the cells that the path can
#' occupy without having crossed the bound (about \eqn{2qmn} cells for
#' \eqn{D}): the mass that leaves gives the upper tail, the mass that
#' arrives at \eqn{(m, n)} the lower, each as a sum of positive terms, so
#' each tail keeps its relative accuracy however small it is. For the
#' one-sided statistics the cells farther than 5 standard deviations of the
#' limiting bridge below the bound are not followed: a path from there
#' still has to reach the bound, which changes a tail by a relative
#' \eqn{e^{-200}} or less.
#'
#' \emph{Accuracy and cost, as measured.} Both tails within
#' \eqn{2 \cdot 10^{-15}} relative of exact rational path counts for
#' \eqn{m, n \le 300}, from the bulk to the far tail; with `log.p`, upper
#' tails below \eqn{10^{-400}} within \eqn{10^{-14}} of the exact logs,
#' finite down to the smallest probability the lattice allows,
#' \eqn{1/\binom{m+n}{m}}, at any size. The walk visits about \eqn{2qmn} cells for \eqn{D}
#' (more for the one-sided statistics, and up to the longest tie block more
#' a diagonal with ties), at 2 to 5 \eqn{\cdot 10^9} a second on one core:
#' the 5 \% point at \eqn{m = 10^5, n = 7 \cdot 10^4} in about 25 ms,
#' at \eqn{m = 10^6, n = 9 \cdot 10^5} in about a second
#' (`bench/two_sample.R`). Long evaluations show a progress bar and can be
#' interrupted. Sizes up to \eqn{1.5 \cdot 10^9}.
#'
#' @return A numeric vector with the length and attributes of the longest
#'   of `q`, `m` and `n`. An `NA` in any of them gives `NA` there.
#'
#' @references
#' Smirnov, N. V. (1939). On the estimation of the discrepancy between
#' empirical curves of distribution for two independent samples.
#' *Bulletin Mathematique de l'Universite de Moscou*, 2, 3-14.
#'
#' Gnedenko, B. V. and Korolyuk, V. S. (1951). On the maximum discrepancy
#' between two empirical distributions. *Doklady Akademii Nauk SSSR*, 80,
#' 525-528.
#'
#' @seealso [pvemdar()] for the one-sample statistic.
#' @examples
#' pvemdar2(0.3, 50, 40, lower.tail = FALSE)
#' # equal sizes: a closed form
#' pvemdar2(c(0.1, 0.2, 0.3), 100, 100, lower.tail = FALSE)
#' # one-sided, on the log scale: one ordering in choose(30, 10)
#' pvemdar2(1, 10, 20, lower.tail = FALSE, log.p = TRUE, alternative = "greater")
#' # given the ties of a pooled sample
#' z <- c(1, 1, 2, 3, 3, 3, 4, 5, 5, 6)
#' pvemdar2(0.5, 4, 6, lower.tail = FALSE, ties = z)
#' @export
pvemdar2 <- function(q, m, n, lower.tail = TRUE, log.p = FALSE,
                     alternative = c("two.sided", "less", "greater"), ties = NULL) {
  alternative <- if (missing(alternative)) "two.sided" else
    pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  check_number_arg(q, "q")
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
  check_size(m, "m")
  check_size(n, "n")
  blocks <- NULL
  if (!is.null(ties)) {
    if (length(m) != 1L || length(n) != 1L || is.na(m) || is.na(n))
      stop("with 'ties', 'm' and 'n' must be single sizes", call. = FALSE)
    blocks <- tie_blocks(ties, m + n)
  }
  lens <- c(length(q), length(m), length(n))
  len <- if (any(lens == 0L)) 0L else max(lens)
  qq <- rep_len(as.double(q), len)
  mm <- rep_len(as.double(m), len)
  nn <- rep_len(as.double(n), len)
  res <- rep_len(NA_real_, len)
  nan <- is.nan(qq) & !is.na(mm) & !is.na(nn)
  res[nan] <- NaN
  ok <- !is.na(qq) & !is.na(mm) & !is.na(nn)
  if (any(ok)) {
    key <- paste(mm[ok], nn[ok])
    idx <- which(ok)
    # each pair of sizes is one engine call: one reading of the options
    # for them all (an invalid one matters only where it is used)
    options_held(check = FALSE, for (g in split(idx, key)) {
      mg <- mm[g[1L]]
      ng <- nn[g[1L]]
      res[g] <- two_sample_tail(lattice_k(qq[g], mg, ng), mg, ng, alternative,
                                lower.tail, log.p, blocks)
    })
  }
  longest <- list(q, m, n)[[which.max(lens)]]
  attributes(res) <- attributes(longest)
  res
}

# Sizes: numeric, and whole numbers >= 1 where not NA.
check_size <- function(x, name) {
  check_number_arg(x, name)
  x <- as.double(x)
  bad <- !is.na(x) & !(is.finite(x) & x >= 1 & x == round(x))
  if (any(bad))
    stop(sprintf("'%s' must be whole numbers >= 1 (or NA)", name), call. = FALSE)
}

# The sizes of the blocks of equal values in the sorted pooled sample, or
# NULL where there are no ties.
tie_blocks <- function(ties, N) {
  if (!is.numeric(ties) || is.object(ties) && is.factor(ties))
    stop("'ties' must be the numeric pooled sample", call. = FALSE)
  if (anyNA(ties))
    stop("'ties' must not contain NA", call. = FALSE)
  if (length(ties) != N)
    stop(sprintf("'ties' must have length m + n = %.0f, not %d", N, length(ties)),
         call. = FALSE)
  ends <- run_ends(sort.int(as.double(ties), method = "radix"))
  if (length(ends) == N)
    return(NULL)
  diff(c(0L, ends))
}

# The last positions of the runs of equal values in a sorted vector.
run_ends <- function(s) {
  N <- length(s)
  c(which(s[-1L] != s[-N]), N)
}

# The engine's code of an alternative: 0 two-sided, 1 D+, 2 D-.
alternative_code <- function(alternative) {
  alt <- match(alternative, c("two.sided", "greater", "less")) - 1L
  if (is.na(alt))
    stop("'alternative' must be \"two.sided\", \"greater\" or \"less\"", call. = FALSE)
  alt
}

# The lattice value k = ceiling(q m n (1 - 1e-13)) of a statistic value q
# (see ?pvemdar2), as a double; -Inf, 0 or Inf beyond the support.
lattice_k <- function(q, m, n) {
  x <- q * m * n
  fin <- is.finite(x)
  x[fin] <- ceiling(x[fin] - 1e-13 * abs(x[fin]))
  x
}

# P(D >= k / (m n)) (lower.tail = FALSE) or P(D < k / (m n)), or its log,
# for integer-valued lattice values k (doubles) and single sizes m, n;
# blocks: NULL or the tie-block sizes in pooled order, summing to m + n.
two_sample_tail <- function(k, m, n, alternative, lower.tail, log.p, blocks = NULL) {
  .Call(native$vemdar_two_sample_tail, as.double(k), as.double(m), as.double(n),
        alternative_code(alternative), as.logical(lower.tail), as.logical(log.p),
        if (is.null(blocks)) NULL else as.integer(blocks))
}

# Cells the exact evaluation of P(D >= k / (m n)) visits (0 where it needs
# none; about n where the closed form for m = n gives both tails), so
# callers can judge whether it is affordable: 2e9 to 5e9 cells a second on
# one core (bench/two_sample.R).
two_sample_cost <- function(k, m, n, blocks = NULL, alternative = "two.sided") {
  .Call(native$vemdar_two_sample_cost, as.double(k), as.double(m), as.double(n),
        alternative_code(alternative), if (is.null(blocks)) NULL else as.integer(blocks))
}
