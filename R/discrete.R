#' A distribution function with jumps at given points
#'
#' `jumpcdf()` marks a distribution function as having atoms (jumps) at the
#' points `jumps`, and continuous elsewhere, so that [pvemdar()] and
#' [vemdar.test()] treat it as a discrete or mixed null distribution. A purely
#' discrete distribution function can also be given as a [stats::stepfun()]
#' or an [stats::ecdf()] directly.
#'
#' @param cdf a distribution function, or its name, such as `"pexp"`.
#' @param jumps the points where `cdf` jumps: finite numbers, in any order.
#' @param ... parameters of `cdf`.
#' @param left the left limits \eqn{F(s-)} at `jumps` (in the same order), or
#'   `NULL` (default) to take `cdf` at the nearest floating-point numbers
#'   below the jumps (about \eqn{|s| 2^{-52}} below). Give them where `cdf`
#'   cannot be evaluated just below a jump, as for R's discrete
#'   distribution functions, which round their argument.
#'
#' @details `cdf` must be vectorised (one value for each point of a vector).
#' It is checked where it can be without knowing more of it: at the jumps,
#' just below them and halfway between them, and at the ends of the range
#' of doubles, its values must be probabilities that never decrease, and
#' tend to 0 and 1 at the ends (within \eqn{10^{-14}}). [vemdar.test()]
#' checks it again at the sample.
#'
#' @return A function of class `"jumpcdf"`, which evaluates `cdf(x, ...)`,
#'   with the jump points and \eqn{F(s-)}, \eqn{F(s)} at them as attributes
#'   `jumps`, `left` and `right`.
#' @seealso [pvemdar()], [vemdar.test()]
#' @examples
#' # an exponential law with an atom of mass 0.3 at 0 (zero-inflated)
#' F <- jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)
#' pvemdar(0.1, 50, lower.tail = FALSE, cdf = F)
#' @export
jumpcdf <- function(cdf, jumps, ..., left = NULL) {
  fun <- match.fun(cdf)
  if (!is.numeric(jumps) || anyNA(jumps) || any(!is.finite(jumps)))
    stop("'jumps' must be finite numbers", call. = FALSE)
  o <- order(jumps)
  jumps <- as.double(jumps[o])
  if (anyDuplicated(jumps))
    stop("'jumps' must not repeat a point", call. = FALSE)
  args <- list(...)
  F <- function(x) do.call(fun, c(list(x), args))
  K <- length(jumps)
  if (!is.null(left) && (!is.numeric(left) || length(left) != K))
    stop("'left' must be numeric, one value for each jump", call. = FALSE)
  # One call at every point checked, which also shows that cdf takes a
  # vector: the ends of the real line (as far as doubles go), the jumps,
  # the points just below them and halfway between them.
  below <- if (is.null(left))
    ifelse(jumps == 0, -.Machine$double.xmin, jumps - abs(jumps) * 2^-52)
  mid <- jumps[-1L] / 2 + jumps[-K] / 2
  at <- c(-.Machine$double.xmax, .Machine$double.xmax, jumps, below, mid)
  val <- tryCatch(F(at), error = function(e)
    stop("'cdf' failed on a vector of points (it must be vectorised, one ",
         "value for each point): ", conditionMessage(e), call. = FALSE))
  if (!is.numeric(val) || length(val) != length(at))
    stop("'cdf' must be vectorised: one number for each point of a vector",
         call. = FALSE)
  if (anyNA(val))
    stop(sprintf("the distribution function is NA at x = %s",
                 format(at[which(is.na(val))[1L]])), call. = FALSE)
  if (any(val < 0 | val > 1))
    stop("the distribution function must take values in [0, 1]", call. = FALSE)
  right <- val[2L + seq_len(K)]
  left <- if (is.null(left)) val[2L + K + seq_len(K)] else as.double(left[o])
  check_jumps(left, right, jumps)
  ends <- val[1:2]
  if (abs(ends[1L]) > mass_tol)
    stop(sprintf("the distribution function tends to %s at -Inf, not to 0",
                 format(ends[1L], digits = 15)), call. = FALSE)
  if (abs(ends[2L] - 1) > mass_tol)
    stop(sprintf("the distribution function tends to %s at Inf, not to 1",
                 format(ends[2L], digits = 15)), call. = FALSE)
  # along the line: F at its lower end, F(s-) and F(s) at each jump, each
  # followed by F halfway to the next jump (at the upper end after the last)
  xmax <- .Machine$double.xmax
  fmid <- val[length(at) - length(mid) + seq_along(mid)]
  check_increasing(c(ends[1L], rbind(left, right, c(fmid, ends[2L]))),
                   c(-xmax, rbind(jumps, jumps, c(mid, xmax))), "the distribution function")
  structure(F, class = c("jumpcdf", "function"), jumps = jumps, left = left,
            right = right)
}

#' @export
print.jumpcdf <- function(x, ...) {
  j <- attr(x, "jumps")
  cat("Distribution function with ", length(j), " jump", if (length(j) != 1L) "s",
      if (length(j)) paste0(" at ", paste(format(j[seq_len(min(6L, length(j)))]),
                                          collapse = ", "), if (length(j) > 6L) ", ..."),
      "\n", sep = "")
  invisible(x)
}

# F(s-) and F(s) at the atoms must be probabilities in increasing order,
# each atom a positive jump.
check_jumps <- function(left, right, where) {
  if (anyNA(left) || anyNA(right))
    stop("the distribution function is NA at a jump", call. = FALSE)
  if (any(left < 0 | right > 1 | left > 1 | right < 0))
    stop("the distribution function must take values in [0, 1]", call. = FALSE)
  bad <- which(right <= left)
  if (length(bad))
    stop(sprintf(paste0("the distribution function does not jump up at %s ",
                        "(F(s-) = %s, F(s) = %s); if it does, give its left ",
                        "limits in 'left'"),
                 format(where[bad[1L]]), format(left[bad[1L]]),
                 format(right[bad[1L]])), call. = FALSE)
  if (length(left) > 1L && any(left[-1L] < right[-length(right)]))
    stop("the distribution function decreases between two jumps", call. = FALSE)
  invisible(TRUE)
}

# The `cdf` argument of pvemdar() and qvemdar(): a name looked up from the
# caller of that function, as match.fun() does.
cdf_arg <- function(cdf, envir = parent.frame(2L)) {
  if (is.character(cdf) && length(cdf) == 1L)
    cdf <- get(cdf, envir = envir, mode = "function")
  cdf
}

# The atoms of `cdf` (see null_atoms()); none for a function without jumps.
cdf_atoms <- function(cdf) {
  atoms <- null_atoms(cdf)
  if (is.null(atoms)) {
    if (!is.function(cdf))
      stop("'cdf' must be a stepfun, an ecdf, a jumpcdf or NULL", call. = FALSE)
    atoms <- list(left = numeric(), right = numeric())
  }
  atoms
}

# The atoms of a null given as a stepfun or a jumpcdf on the probability
# scale: the intervals (left, right] = (F(s-), F(s)], and whether F is
# continuous anywhere between them. NULL for any other function.
null_atoms <- function(cdf) {
  if (inherits(cdf, "jumpcdf")) {
    left <- attr(cdf, "left")
    right <- attr(cdf, "right")
    cont <- sum(diff(c(0, rbind(left, right), 1))[c(TRUE, FALSE)])
    return(list(left = left, right = right,
                kind = if (cont > 0) "mixed" else "discrete"))
  }
  if (!inherits(cdf, "stepfun"))
    return(NULL)
  env <- environment(cdf)
  if (!identical(env$f, 0))
    stop("a distribution function is continuous from the right: ",
         "make the stepfun with right = FALSE", call. = FALSE)
  kn <- stats::knots(cdf)
  right <- cdf(kn)
  yleft <- env$yleft
  if (!is.numeric(right) || !is.numeric(yleft) || length(yleft) != 1L)
    stop("'cdf' is not a valid stepfun", call. = FALSE)
  if (anyNA(right) || is.na(yleft))
    stop("the stepfun has NA values", call. = FALSE)
  if (yleft != 0)
    stop(sprintf("a distribution function starts at 0, this stepfun at %s",
                 format(yleft)), call. = FALSE)
  if (any(right < 0 | right > 1))
    stop("the stepfun takes values outside [0, 1]", call. = FALSE)
  if (any(diff(right) < 0))
    stop("the stepfun decreases: it is not a distribution function", call. = FALSE)
  K <- length(right)
  if (abs(right[K] - 1) > mass_tol)
    stop(sprintf(paste0("a distribution function ends at 1, this stepfun at %s: ",
                        "extend it to where the remaining mass rounds off"),
                 format(right[K], digits = 15)), call. = FALSE)
  right[K] <- 1
  # steps of zero height change nothing
  keep <- diff(c(0, right)) > 0
  right <- right[keep]
  list(left = c(0, right[-length(right)]), right = right, kind = "discrete")
}

# Values of the statistic within this relative distance of q count as
# equal to it, so that the p-value of an observed statistic includes it
# although both are rounded (the compiled evaluator takes it from here).
eq_tol <- 1e-9

# log P(D < q) (lower.tail) or log P(D >= q) under the null with the atoms
# of cdf_atoms(), elementwise over q and n recycled as pvemdar() recycles
# them: the points where the count is checked, the evaluator's passes and
# the loop over the pairs are compiled (src/discrete_pair.cpp). The
# options must be held (options_held()).
discrete_log_p <- function(q, n, lower.tail, alternative, atoms)
  .Call(native$vemdar_pdiscrete, q, n, lower.tail, TRUE, alternative,
        as.double(atoms$left), as.double(atoms$right), eq_tol)

# pvemdar() for a null with jumps, within options_held().
p_discrete <- function(q, n, lower.tail, log.p, method, alternative, cdf) {
  alternative <- if (identical(alternative, c("two.sided", "less", "greater")))
    "two.sided" else pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
  atoms <- cdf_atoms(cdf)
  if (!length(atoms$left))
    return(pvemdar(q, n, lower.tail, log.p, method, alternative))
  check_args(q, "q", n, lower.tail, log.p)
  .Call(native$vemdar_pdiscrete, q, n, lower.tail, log.p, alternative,
        as.double(atoms$left), as.double(atoms$right), eq_tol)
}

# F(x-) for a stepfun or jumpcdf at sorted x.
left_limit <- function(y, x) {
  if (inherits(y, "jumpcdf")) {
    ul <- y(x)
    at <- match(x, attr(y, "jumps"))
    ul[!is.na(at)] <- attr(y, "left")[at[!is.na(at)]]
    return(ul)
  }
  kn <- stats::knots(y)
  vals <- c(environment(y)$yleft, y(kn))
  vals[findInterval(x, kn, left.open = TRUE) + 1L]
}

# F(x) and F(x-) at x (no NAs) under a stepfun or jumpcdf y, with x sorted:
# probabilities, and with the jumps of a jumpcdf in order along the line.
discrete_values <- function(x, y) {
  n <- length(x)
  x <- sort.int(x, method = "quick")
  u <- y(x)
  ul <- left_limit(y, x)
  if (!is.numeric(u) || length(u) != n || anyNA(u) || anyNA(ul) ||
      any(u < 0 | u > 1 | ul < 0 | ul > 1))
    stop("'y' must return probabilities in [0, 1] for every 'x'", call. = FALSE)
  at <- x
  lo <- ul
  hi <- u
  if (inherits(y, "jumpcdf")) {
    at <- c(at, attr(y, "jumps"))
    lo <- c(lo, attr(y, "left"))
    hi <- c(hi, attr(y, "right"))
  }
  # each point once (ties share their values)
  o <- order(at)
  o <- o[!duplicated(at[o])]
  check_increasing(c(rbind(lo[o], hi[o])), rep(at[o], each = 2L), "'y'")
  list(x = x, u = u, ul = ul)
}

# D^+ and D^- of x (no NAs) under a stepfun or jumpcdf y, with F's left
# limits: on [x_(i), x_(i+1)) F_n - F falls and F - F_n rises, so
# D^+ = max(i/n - F(x_(i))) and D^- = max(F(x_(i)-) - (i-1)/n), both at
# least 0 (ties need no care: the extreme index of a tie wins).
discrete_statistic <- function(x, y, v = discrete_values(x, y)) {
  i <- seq_along(v$x)
  n <- length(i)
  d <- c(max(0, i / n - v$u), max(0, v$ul - (i - 1L) / n))
  # a rounding residue where the sample meets the null exactly is 0, the
  # atom of D it stands for
  d[n * d <= eq_tol] <- 0
  d
}

# Warns where the sorted sample x, with F(x) = u and F(x-) = ul, cannot
# come from the null: a discrete null has mass only at its jumps, and a
# mixed one has no ties where it is continuous.
check_sample_mass <- function(x, u, ul, kind) {
  off <- ul >= u
  n <- length(x)
  if (kind == "discrete" && any(off))
    warning(sprintf(paste0("'x' has %d value%s where the discrete null has no ",
                           "mass, away from its jumps (such as %s)"),
                    sum(off), if (sum(off) > 1L) "s" else "", format(x[which(off)[1L]])),
            call. = FALSE)
  tie <- c(FALSE, x[-1L] == x[-n]) & off
  if (kind == "mixed" && any(tie))
    warning(sprintf(paste0("ties in 'x' away from the jumps of the null (such ",
                           "as at %s), where it is continuous and has none"),
                    format(x[which(tie)[1L]])), call. = FALSE)
  invisible(NULL)
}

# vemdar.test() for a null with jumps: x without NAs, n >= 1.
discrete_test <- function(x, y, dname, alternative, exact, ...) {
  if (...length())
    stop("parameters in '...' do not apply when 'y' is a stepfun or a ",
         "jumpcdf: give them to jumpcdf()", call. = FALSE)
  atoms <- null_atoms(y)
  n <- length(x)
  v <- discrete_values(x, y)
  kind <- if (length(atoms$left)) atoms$kind else "continuous"
  if (kind == "continuous" && n > 1L && any(v$x[-1L] == v$x[-n]))
    warning("ties in 'x': the p-value assumes a continuous distribution, ",
            "under which there are none", call. = FALSE)
  check_sample_mass(v$x, v$u, v$ul, kind)
  st <- discrete_statistic(x, y, v)
  dp <- st[[1L]]
  dm <- st[[2L]]
  if (alternative == "two.sided") {
    stat <- max(dp, dm)
    name <- "D"
    alt <- "two-sided"
  } else if (alternative == "greater") {
    stat <- dp
    name <- "D^+"
    alt <- "the CDF of x lies above the null hypothesis"
  } else {
    stat <- dm
    name <- "D^-"
    alt <- "the CDF of x lies below the null hypothesis"
  }
  pval <- if (exact) {
    p_discrete(stat, n, FALSE, FALSE, "auto", alternative, y)
  } else if (alternative == "two.sided") {
    exp(kolmogorov_log_tail(sqrt(n) * stat, lower.tail = FALSE))
  } else {
    exp(-2 * n * stat^2)
  }
  names(stat) <- name
  method <- if (exact) {
    paste0("Exact one-sample Kolmogorov-Smirnov test, ", kind, " null")
  } else if (kind == "continuous") {
    "Asymptotic one-sample Kolmogorov-Smirnov test, continuous null"
  } else {
    paste0("Asymptotic one-sample Kolmogorov-Smirnov test, continuous limiting ",
           "distribution, conservative for a ", kind, " null")
  }
  res <- list(statistic = stat, p.value = pval, alternative = alt, method = method,
              data.name = dname,
              data = list(x = v$u - (seq_len(n) - 1L) / n, y = y),
              exact = exact)
  class(res) <- c("ks.test", "htest")
  res
}

#' @name pvemdar
#' @rdname pvemdar
#' @param cdf `NULL` (default) for a sample from a continuous distribution;
#'   otherwise the sample's distribution function \eqn{F} where it has
#'   jumps: a [stats::stepfun()] or [stats::ecdf()] for a discrete one, or
#'   a [jumpcdf()] for one with atoms at given points and continuous
#'   elsewhere, or the name of one (looked up from the caller, as by
#'   [match.fun()]). `method` is then ignored, and `"less"` and `"greater"` give
#'   \eqn{D_n^-} and \eqn{D_n^+}, which then differ in law. A function
#'   without jumps gives the continuous result.
#' @section Discrete and mixed distributions:
#' When \eqn{F} has jumps, \eqn{D_n} depends on it, and the continuous
#' distribution is conservative. With \eqn{U_i = F(X_i)} uniform,
#' \eqn{F_n(x) = G_n(F(x))} for the empirical distribution function
#' \eqn{G_n} of the \eqn{U_i}, so \eqn{D_n} is the largest deviation of
#' \eqn{G_n} from the identity on the range of \eqn{F}: the count
#' \eqn{N(t) = nG_n(t)} is checked at both ends \eqn{F(s-)}, \eqn{F(s)}
#' of every atom (on the right value at the top, on the left limit at the
#' bottom, strictly: \eqn{D_n < q} needs \eqn{|N(t)/n - t| < q}) and, in a
#' continuous stretch, at the times where \eqn{nt \pm nq} passes a whole
#' number, which is exact. The counts are those of a Poisson process of
#' rate \eqn{n} conditioned on \eqn{N(1) = n}: each step between points is
#' a convolution of the band-limited vector of state probabilities with a
#' Poisson probability function, and the result is divided by
#' \eqn{\mathrm{dpois}(n, n)}. Per step this costs about \eqn{W^2} for a
#' band \eqn{W \approx 2nq} wide, so a discrete \eqn{F} on \eqn{K} points
#' costs about \eqn{K W^2}, and a continuous stretch of mass \eqn{c} about
#' \eqn{2nc} steps. The mass leaving the band at a point, times the chance
#' of ending at \eqn{n} from there, is summed into \eqn{P(D_n \ge q)}, so
#' both tails are sums of positive terms, computed directly, with a
#' separate log scale: neither cancels, and logarithms stay finite in the
#' far tails. The sum beyond the band stops where a geometric bound on the
#' rest (the terms are log-concave) is below \eqn{2^{-60}} of it. Without a
#' lower (upper) edge, as for the one-sided statistics, or with a very wide
#' band, an edge about \eqn{6\sqrt n} from \eqn{nt} is imposed, the mass it
#' removes is summed apart, and the edge is moved out until that mass is
#' below \eqn{e^{-40}} of the tail asked for. Values of the statistic
#' within a relative \eqn{10^{-9}} of `q` count as equal to `q`, so that
#' an observed statistic is in its own p-value despite rounding.
#'
#' Measured accuracy: against exact rational enumeration of the
#' multinomial outcomes (\eqn{n \le 20}, up to 6 points, every attained
#' value of the statistic as `q`, both tails, all three statistics) at most
#' \eqn{8 \cdot 10^{-15}} relative; the continuous law through steps at
#' the band's edge times within \eqn{6 \cdot 10^{-14}} of the exact or
#' `pvemdar()` values for \eqn{n \le 1000} and \eqn{3 \cdot 10^{-13}} at
#' \eqn{n = 10^4}; far tails against binomial tails in logarithms (to
#' \eqn{e^{-1500}}) within \eqn{10^{-13}}. Rounding grows with the number
#' of steps, about \eqn{2 \cdot 10^{-12}} for \eqn{10^5} points at
#' \eqn{n = 10^5}. In far upper tails the band's state probabilities can
#' span more than the range of doubles; where they do, the exits at each
#' edge are computed again under an exponential change of measure (a
#' constant tilt of the Poisson rates) that makes the likeliest crossing of
#' that edge the typical path, so that the states that matter stay in
#' range: measured against the closed-form one-sided sums down to
#' \eqn{e^{-10^4}}, within \eqn{10^{-13}} relative in the logarithm
#' (\eqn{n \le 10^4}); where the only way past an edge is that all \eqn{n}
#' observations fall at or below an atom at \eqn{t = F(s)}, the tilt is
#' \eqn{\log(1/t)}, and the tails \eqn{t^n} (and sums of a few multinomial
#' terms next to them, in exact rationals) for \eqn{n} from 1000 to 5000
#' come out within \eqn{5 \cdot 10^{-16}} relative in the logarithm.
#' @examples
#' # a discrete uniform distribution on 10 points, n = 1000
#' F10 <- stepfun(1:10, c(0, 1:10 / 10))
#' pvemdar(1.36 / sqrt(1000), 1000, lower.tail = FALSE, cdf = F10)
NULL

#' @name vemdar.test
#' @rdname vemdar.test
#' @section Discrete and mixed nulls:
#' When `y` is, or names, a [stats::stepfun()] or [stats::ecdf()] (a
#' discrete null) or a [jumpcdf()] (atoms at given points, continuous
#' elsewhere), ties in `x` at its jumps are expected and draw no warning;
#' observations where a discrete null has no mass (away from its jumps), and
#' ties where a mixed null is continuous, cannot occur under it and draw a
#' warning, and the p-value is computed all the same. Its parameters go to
#' [jumpcdf()], not to `...`. The statistics take the left limits \eqn{F(x-)} at the
#' jumps: \eqn{D^+ = \max(0, \max_i (i/n - F(x_{(i)})))} and
#' \eqn{D^- = \max(0, \max_i (F(x_{(i)}-) - (i-1)/n))}. With `exact = TRUE`
#' the p-value is the exact \eqn{P(D_n \ge D)} under that null, from
#' `pvemdar(..., cdf = y)` (for the one-sided tests the law of \eqn{D_n^+}
#' or \eqn{D_n^-}, which then differ), and the `method` ends in
#' `", discrete null"` or `", mixed null"`. `exact = FALSE` gives the
#' limiting p-value of a continuous null, which is conservative here, and
#' the `method` says so: `"Asymptotic one-sample Kolmogorov-Smirnov test,
#' continuous limiting distribution, conservative for a discrete null"` (or
#' mixed).
#' @examples
#' # counts against a Poisson null given as a step function
#' x <- c(2, 4, 1, 3, 3, 6, 2, 0, 3, 5, 2, 2, 4, 1, 3)
#' vemdar.test(x, stepfun(0:30, c(0, ppois(0:30, 3))))
NULL
