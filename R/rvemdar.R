#' Random variates of the Kolmogorov-Smirnov statistic
#'
#' `rvemdar()` draws values of the two-sided one-sample Kolmogorov-Smirnov
#' statistic \eqn{D_n}, or of the one-sided \eqn{D_n^+}, for samples of
#' size `n` from a continuous distribution, with R's random number
#' generator (so [set.seed()] makes them reproducible).
#'
#' @param nn number of values. If `length(nn) > 1`, the length is taken
#'   to be the number required, as by [rnorm()].
#' @param n vector of sample sizes, recycled to the number of values:
#'   whole numbers from 1 to `.Machine$integer.max`.
#' @param alternative `"two.sided"` (default) for \eqn{D_n}; `"less"` or
#'   `"greater"` for the one-sided statistic, whose distribution is the same
#'   for \eqn{D_n^-} and \eqn{D_n^+}, as in [pvemdar()].
#'
#' @details
#' Each value is the statistic of a sample of uniform order statistics
#' \eqn{u_{(1)} \le \dots \le u_{(n)}} from [runif()]:
#' \eqn{D_n^+ = \max_i (i/n - u_{(i)})},
#' \eqn{D_n^- = \max_i (u_{(i)} - (i-1)/n)} and
#' \eqn{D_n = \max(D_n^+, D_n^-)}. This is exact in distribution, as the
#' statistic does not depend on the continuous distribution sampled, and
#' costs \eqn{O(n \log n)} time per value and memory for about five times
#' \eqn{\max(n, 2^{17})} doubles, which must fit the memory budget
#' `getOption("vemdar.max_memory")` (an error otherwise); for small `n`
#' many values are drawn at once in blocks. This is how the one-sided
#' statistic is drawn for every `n`, and \eqn{D_n} for \eqn{n < 10^5}.
#'
#' For \eqn{n \ge 10^5}, \eqn{D_n} is drawn by inversion instead: each
#' value solves \eqn{P(D_n < d) = u} for a uniform \eqn{u} of 59 bits (two
#' [runif()] values), by bisection on the asymptotic expansion of
#' [pvemdar()] (in logarithms of the smaller tail, so both tails keep their
#' resolution), whose error there is below \eqn{10^{-15}} of either tail
#' where it is verified and about \eqn{10^{-12}} of the distribution
#' function down to \eqn{\sqrt n d = 0.3 (10^5/n)^{1/6}}; the at most
#' \eqn{10^{-5}} of the draws below that are inverted with [pvemdar()]
#' itself. Time and memory no longer grow with \eqn{n}: about a dozen
#' evaluations of the expansion per call, on vectors of at most `nn` values.
#'
#' As for R's other random number functions, an `n` within
#' \eqn{10^{-7}\max(1, |n|)} of a whole number is taken as that number (as
#' by [pvemdar()]), an `n` that is not a sample size gives `NaN` and an
#' `NA` in `n` gives `NA`, with a warning ("NAs produced"); an `nn` that
#' is not a count is an error.
#'
#' @return A double vector of length `nn` (or `length(nn)`), without
#'   attributes.
#' @seealso [pvemdar()], [qvemdar()], [vemdar.test()]
#' @examples
#' set.seed(1)
#' rvemdar(5, 20)
#' rvemdar(3, c(10, 100, 1000), alternative = "greater")
#' # the draws follow the exact distribution
#' d <- rvemdar(500, 30)
#' vemdar.test(d, function(q) pvemdar(q, 30))$p.value
#' @export
rvemdar <- function(nn, n, alternative = c("two.sided", "less", "greater")) {
  options_held({
    alternative <- pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
    count <- draw_count(nn)
    if (!(is.numeric(n) || is.logical(n)) || is.factor(n))
      stop("invalid arguments", call. = FALSE)
    res <- rep_len(NA_real_, count)
    if (count == 0)
      return(res)
    if (length(n)) {
      nv <- sample_sizes(rep_len(as.double(n), count))
      valid <- !is.na(nv)
      res[is.nan(nv)] <- NaN
      two <- alternative == "two.sided"
      draw <- function(k, s)
        if (two && s >= inversion_n) draws_by_inversion(k, s) else draws_by_sorting(k, s, two)
      if (all(valid) && length(n) == 1L) {
        res <- draw(count, nv[1L])
      } else {
        sizes <- unique(nv[valid])
        for (s in sizes) {
          idx <- which(nv == s)
          res[idx] <- draw(length(idx), s)
        }
      }
    }
    if (anyNA(res))
      warning("NAs produced", call. = FALSE)
    res
  })
}

# The number of values asked for, by the rules of rnorm(): a vector of
# another length gives its length, one value must be a finite count.
draw_count <- function(nn) {
  if (is.null(nn))
    stop("invalid arguments", call. = FALSE)
  if (length(nn) != 1L)
    return(length(nn))
  k <- suppressWarnings(as.double(nn))
  if (!is.finite(k) || k < 0 || k >= 2^52)
    stop("invalid arguments", call. = FALSE)
  trunc(k)
}

# Two-sided draws from this sample size on are by inversion of the
# asymptotic expansion (whose error is below 1e-15 of either tail there).
inversion_n <- 1e5

# count draws of D_n for one sample size n >= inversion_n: x = sqrt(n) D_n
# solves P(sqrt(n) D_n < x) = u on the expansion, in logs of
# the smaller tail (so the far tails keep their resolution), for uniforms u
# of 59 bits made of two runif() values as qnorm()-based rnorm() does.
# 0.3 (1e5 / n)^(1/6) <= x <= 6 brackets the root: above, the upper tail
# (2e-31) is below the smallest 1 - u; below, where x^3 sqrt(n) < 8.5 and
# the expansion is not used, lies a fraction of at most 1e-5 of the draws,
# which are inverted with pvemdar() itself. Memory is a few vectors of count.
# The bisection is Illinois regula falsi (about ten steps), with a halving
# every eighth step and wherever the secant leaves the bracket.
draws_by_inversion <- function(count, n) {
  u <- (floor(134217728 * stats::runif(count)) + stats::runif(count)) / 134217728
  rn <- sqrt(n)
  lower <- u < 0.5
  target <- ifelse(lower, log(u), log1p(-u))
  # increasing in x, zero at the draw
  f <- function(x, i) {
    out <- numeric(length(i))
    l <- lower[i]
    if (any(l))
      out[l] <- asymptotic_log_tail(x[l] / rn, n, TRUE) - target[i][l]
    if (any(!l))
      out[!l] <- target[i][!l] - asymptotic_log_tail(x[!l] / rn, n, FALSE)
    out
  }
  xlo <- 0.3 * (1e5 / n)^(1 / 6)
  all_i <- seq_len(count)
  lo <- rep(xlo, count)
  hi <- rep(6, count)
  flo <- f(lo, all_i)
  fhi <- f(hi, all_i)
  below <- flo > 0
  x <- numeric(count)
  # Illinois regula falsi on the draws not yet settled, each step on fewer
  # of them; a step that leaves the bracket or stalls falls back to halving
  act <- which(!below)
  side <- integer(count)
  for (it in 1:200) {
    if (!length(act))
      break
    a <- lo[act]; b <- hi[act]; fa <- flo[act]; fb <- fhi[act]
    m <- b - fb * (b - a) / (fb - fa)
    bad <- !is.finite(m) | m <= a | m >= b | it %% 8L == 0L
    m[bad] <- 0.5 * (a[bad] + b[bad])
    fm <- f(m, act)
    right <- fm > 0                  # the root is below m
    hi[act][right] <- m[right]
    fhi[act][right] <- fm[right]
    lo[act][!right] <- m[!right]
    flo[act][!right] <- fm[!right]
    # Illinois: halve the value kept at the end that stayed twice
    s_new <- ifelse(right, 1L, -1L)
    keep_lo <- right & side[act] == 1L
    keep_hi <- !right & side[act] == -1L
    flo[act][keep_lo] <- flo[act][keep_lo] / 2
    fhi[act][keep_hi] <- fhi[act][keep_hi] / 2
    side[act] <- s_new
    done <- fm == 0 | hi[act] - lo[act] <= 4e-16 * hi[act]
    x[act[done]] <- m[done]
    act <- act[!done]
  }
  x[act] <- 0.5 * (lo[act] + hi[act])
  d <- x / rn
  for (i in which(below)) {
    a <- 1 / (2 * n)
    b <- xlo / rn
    for (it in 1:60) {
      m <- 0.5 * (a + b)
      if (pvemdar(m, n, log.p = TRUE) > target[i]) b <- m else a <- m
    }
    d[i] <- 0.5 * (a + b)
  }
  d
}

# count draws of D_n (two = TRUE) or of D_n^+ for one sample size n.
# Samples are drawn in blocks of about 2^17 uniforms; ordering by block
# column and value sorts every sample of the block in one radix pass, and
# the largest deviation of each sample is found by max.col() over the rows
# of the transposed block (ties.method = "first" uses no random numbers).
draws_by_sorting <- function(count, n, two, block = 2^17) {
  # a block, its order, and two transposed deviations: about 5 vectors of
  # max(n, block) doubles, within the memory budget
  need <- 5 * 8 * max(n, block)
  if (need > max_memory())
    stop(sprintf(paste0("drawing by sorting samples of n = %.0f would need %s, over the ",
                        "memory budget of %s (option 'vemdar.max_memory')"),
                 n, format_bytes(need), format_bytes(max_memory())), call. = FALSE)
  per <- max(1, floor(block / n))
  out <- numeric(count)
  i <- seq_len(n)
  above <- i / n
  below <- (i - 1) / n
  done <- 0
  while (done < count) {
    k <- min(per, count - done)
    u <- stats::runif(k * n)
    if (k > 1) {
      u <- u[order(rep(seq_len(k), each = n), u, method = "radix")]
    } else {
      u <- sort.int(u, method = "radix")
    }
    dim(u) <- c(n, k)
    rows <- seq_len(k)
    dev <- t(above - u)
    d <- dev[cbind(rows, max.col(dev, ties.method = "first"))]
    if (two) {
      dev <- t(u - below)
      d <- pmax(d, dev[cbind(rows, max.col(dev, ties.method = "first"))])
    }
    out[done + rows] <- d
    done <- done + k
  }
  out
}
