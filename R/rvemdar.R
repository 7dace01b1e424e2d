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
#' costs \eqn{O(n \log n)} time per value and memory for a few times
#' \eqn{\max(n, 2^{17})} doubles; for small `n` many values are drawn at
#' once in blocks. Drawing by inversion, `qvemdar(runif(nn), n)`, is
#' also exact, but with the present [qvemdar()] it was measured 38 times
#' slower per value at \eqn{n = 1} and 140 to 4000 times slower for
#' \eqn{n} from 10 to \eqn{3 \cdot 10^4} (`bench/rvemdar.R`), and its cost
#' grows faster with \eqn{n} than sorting's, so every `n` is drawn from
#' sorted samples.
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
  check_options()
  alternative <- pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  count <- draw_count(nn)
  if (!(is.numeric(n) || is.logical(n)) || is.factor(n))
    stop("invalid arguments", call. = FALSE)
  res <- rep_len(NA_real_, count)
  if (count == 0)
    return(res)
  if (length(n)) {
    nv <- rep_len(as.double(n), count)
    # the whole-number rule of with_recycling()
    nr <- round(nv)
    valid <- is.finite(nv) & abs(nv - nr) <= 1e-7 * vmax(abs(nv), 1) &
      nr >= 1 & nr <= .Machine$integer.max
    nv[valid] <- nr[valid]
    res[is.nan(nv) | !is.na(nv) & !valid] <- NaN
    two <- alternative == "two.sided"
    if (all(valid) && length(n) == 1L) {
      res <- draws_by_sorting(count, nv[1L], two)
    } else {
      sizes <- unique(nv[valid])
      for (s in sizes) {
        idx <- which(nv == s)
        res[idx] <- draws_by_sorting(length(idx), s, two)
      }
    }
  }
  if (anyNA(res))
    warning("NAs produced", call. = FALSE)
  res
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

# count draws of D_n (two = TRUE) or of D_n^+ for one sample size n.
# Samples are drawn in blocks of about 2^17 uniforms; ordering by block
# column and value sorts every sample of the block in one radix pass, and
# the largest deviation of each sample is found by max.col() over the rows
# of the transposed block (ties.method = "first" uses no random numbers).
draws_by_sorting <- function(count, n, two, block = 2^17) {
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
