#' Exact one- and two-sample Kolmogorov-Smirnov tests
#'
#' Tests whether `x` is a sample from the continuous distribution with
#' distribution function `y`, or, with a numeric `y`, whether `x` and `y`
#' are samples from one distribution, with the exact p-value. It takes the
#' arguments of [stats::ks.test()] and returns the same statistic,
#' `alternative` and `method` strings, so that
#' `ks.test(x, "pnorm", exact = TRUE)` can be replaced by
#' `vemdar.test(x, "pnorm", exact = TRUE)`, and `ks.test(x, y)` by
#' `vemdar.test(x, y)`.
#'
#' @param x numeric vector of observations; missing values are removed.
#' @param y the hypothesised distribution function, as a function or its
#'   name (for example `"pnorm"`), or a numeric vector, the second sample
#'   (missing values removed) of the two-sample test.
#' @param ... parameters of `y`, such as `mean` and `sd` for `pnorm`.
#'   `simulate.p.value` and `B`, which [stats::ks.test()] takes, are errors
#'   here rather than passed on to `y`: the p-value is exact.
#' @param alternative the alternative hypothesis: `"two.sided"` (default),
#'   `"less"` or `"greater"`, as in [stats::ks.test()]; may be abbreviated.
#' @param exact `TRUE` (default) for the exact p-value, `FALSE` for the
#'   limiting one. `NULL`, the default of [stats::ks.test()], means `TRUE`:
#'   the exact p-value is available for every sample size, with or without
#'   ties. For two samples, not giving `exact` or `NULL` means the exact
#'   p-value where it takes about 10 seconds or less (by the engine's count
#'   of the lattice cells it visits, at most \eqn{10^{10}}) and the limiting
#'   one beyond; `TRUE` asks for the exact one whatever its cost.
#' @param method the evaluator for the exact two-sided p-value, passed on to
#'   [pvemdar()]: `"auto"` (default), `"vector"`, `"matrix"` or
#'   `"asymptotic"`; may be abbreviated. Ignored for the one-sided
#'   alternatives and with `exact = FALSE`. (So a parameter of `y` named
#'   `method` cannot be passed through `...`.)
#'
#' @details
#' With the order statistics \eqn{x_{(1)} \le \dots \le x_{(n)}} and
#' \eqn{u_i = F(x_{(i)})}, the statistics are
#' \deqn{D^+ = \max_i (i/n - u_i), \quad D^- = \max_i (u_i - (i-1)/n),
#'   \quad D = \max(D^+, D^-).}
#' `alternative = "two.sided"` uses \eqn{D}; `"greater"`, that the true
#' distribution function lies above `y`, uses \eqn{D^+}; `"less"`, that it
#' lies below, uses \eqn{D^-}.
#'
#' With `exact = TRUE` the p-value is \eqn{P(D_n \ge D)} from
#' [pvemdar()], or for one-sided alternatives \eqn{P(D_n^+ \ge D^\pm)}
#' (\eqn{D_n^+} and \eqn{D_n^-} have the same distribution) from the
#' Smirnov-Birnbaum-Tingey sum in logarithms. Both are upper tails
#' computed directly, so small p-values keep their digits.
#'
#' With `exact = FALSE` the p-value is the limiting one, and the `method`
#' says "Asymptotic": \eqn{1 - K(\sqrt n D)} with Kolmogorov's limit
#' \eqn{K(x) = 1 - 2\sum_{k \ge 1} (-1)^{k-1} e^{-2k^2x^2}} for the
#' two-sided test, and Smirnov's \eqn{e^{-2nD^2}} for the one-sided ones.
#'
#' Ties cannot occur under a continuous null; if `x` has any, a warning says
#' so and the p-value is computed as if there were none. The values of `y`
#' along the sorted sample must be probabilities that never decrease (by
#' more than \eqn{10^{-14}}, their rounding); else the call is an error.
#'
#' @section Two samples:
#' With samples `x` of size \eqn{m} and `y` of size \eqn{n} and their
#' empirical distribution functions \eqn{F_m} and \eqn{G_n}, the statistics
#' are \eqn{D = \sup_t |F_m(t) - G_n(t)|}, \eqn{D^+ = \sup_t (F_m(t) -
#' G_n(t))} for `alternative = "greater"` (the CDF of `x` lies above that of
#' `y`) and \eqn{D^- = \sup_t (G_n(t) - F_m(t))} for `"less"`. They are
#' computed in whole numbers, \eqn{mn D} being the largest \eqn{|i n - j m|}
#' over the ends of the runs of equal values in the sorted pooled sample
#' (\eqn{i} values of `x` and \eqn{j} of `y` up to there), so the
#' statistic is the exact lattice value. Infinite values are ordered as any
#' other.
#'
#' The exact p-value is \eqn{P(D \ge d)} under the null that both samples
#' come from one distribution, given the sizes of the tie blocks of the
#' pooled sample (every assignment of the pooled values to the two samples
#' equally likely), from [pvemdar2()]'s engine. Ties thus need no warning:
#' the p-value is exact with them too, and without ties it is that of
#' continuous samples. `exact = FALSE` gives the limiting p-value
#' \eqn{1 - K(\sqrt{mn/(m+n)}\, D)} for the two-sided test and
#' \eqn{e^{-2 mn D^2/(m+n)}} for the one-sided ones, which with ties is
#' conservative. Critical values are [qvemdar2()]'s. The `method` argument
#' does not apply, nor do parameters in `...`, which are an error.
#'
#' @return A list of class `c("ks.test", "htest")`, as [stats::ks.test()]
#'   returns, with components `statistic` (named
#'   `D`, `D^-` or `D^+`), `p.value`, `alternative` (`"two-sided"`, `"the
#'   CDF of x lies below the null hypothesis"` or `"the CDF of x lies above
#'   the null hypothesis"`), `method` (`"Exact one-sample
#'   Kolmogorov-Smirnov test"` or `"Asymptotic one-sample
#'   Kolmogorov-Smirnov test"`), `data.name`, `data` and `exact`. As
#'   from [stats::ks.test()], `data` is a list of `x`, the values
#'   \eqn{u_i - (i-1)/n} (of the sample without its missing values), and
#'   `y`, the distribution function. For two samples, `alternative` is
#'   `"two-sided"`, `"the CDF of x lies below that of y"` or `"the CDF of
#'   x lies above that of y"`, `method` `"Exact two-sample
#'   Kolmogorov-Smirnov test"` or `"Asymptotic two-sample
#'   Kolmogorov-Smirnov test"`, `data.name` `"x and y"` (the expressions
#'   given) and `data` the list of the two samples without missing values.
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
#' Durbin, J. (1973). *Distribution Theory for Tests Based on the Sample
#' Distribution Function*. SIAM, Philadelphia.
#' @seealso [pvemdar()], [rvemdar()], [pvemdar2()] and [qvemdar2()] for two
#'   samples, [stats::ks.test()]
#' @examples
#' x <- c(0.61, 0.29, 0.06, 0.59, -1.73, -0.74, 0.51, -0.56, 0.39, 1.64)
#' vemdar.test(x, "pnorm")
#' vemdar.test(x, pnorm, mean = 1, sd = 2, alternative = "greater")
#' vemdar.test(x, "pnorm", exact = FALSE)
#' # a tiny p-value keeps its digits
#' vemdar.test(rexp(200, 2), "pexp", rate = 1, alternative = "greater")$p.value
#' # two samples of rounded measurements: exact with the ties
#' set.seed(7)
#' a <- round(rnorm(40, 10, 2), 1)
#' b <- round(rnorm(35, 11, 2), 1)
#' vemdar.test(a, b)
#' vemdar.test(a, b, alternative = "greater")
#' @export
vemdar.test <- function(x, y, ..., alternative = c("two.sided", "less", "greater"),
                        exact = TRUE,
                        method = c("auto", "vector", "matrix", "asymptotic")) {
  options_held({
    dname <- substitute(x)
    dname <- if (is.symbol(dname)) as.character(dname) else deparse1(dname)
    alternative <- if (missing(alternative)) "two.sided" else
      pick_arg(alternative, c("two.sided", "less", "greater"), "alternative")
    # a second sample: exact unless that is over budget, when not asked for
    exact_default <- missing(exact) || is.null(exact)
    if (is.null(exact))
      exact <- TRUE
    else if (!is.logical(exact) || length(exact) != 1L || is.na(exact))
      stop("'exact' must be TRUE, FALSE or NULL", call. = FALSE)
    method <- if (missing(method)) "auto" else
      pick_arg(method, c("auto", "vector", "matrix", "asymptotic"), "method")
    if (...length()) {
      bad <- intersect(c("simulate.p.value", "B"), names(list(...)))
      if (length(bad))
        stop(sprintf("'%s' does not apply: the p-value of vemdar.test() is exact",
                     bad[1L]), call. = FALSE)
    }
    if (is.numeric(y))
      return(two_sample_test(x, y, paste(deparse1(substitute(x)), "and",
                                         deparse1(substitute(y))),
                             alternative, if (exact_default) NULL else exact, ...))
    if (!is.numeric(x))
      stop("'x' must be numeric", call. = FALSE)
    if (is.character(y) && length(y) != 1L)
      stop("'y' must be a distribution function or the name of one",
           call. = FALSE)
    cdf <- match.fun(y)
    if (anyNA(x))
      x <- x[!is.na(x)]
    n <- length(x)
    if (n < 1L)
      stop("not enough 'x' observations: need at least one", call. = FALSE)
    # a null with jumps (given or named): ties are expected, and the
    # statistic needs F(x-)
    if (inherits(cdf, c("stepfun", "jumpcdf")))
      return(discrete_test(x, cdf, dname, alternative, exact, ...))
    x <- .Call(native$vemdar_sorted, as.double(x))
    if (n > 1L && any(x[-1L] == x[-n]))
      warning("ties in 'x': the p-value assumes a continuous distribution, ",
              "under which there are none", call. = FALSE)
    u <- cdf(x, ...)
    if (!is.numeric(u) || length(u) != n || anyNA(u) || any(u < 0 | u > 1))
      stop("'y' must return probabilities in [0, 1] for every 'x'",
           call. = FALSE)
    check_increasing(u, x, "'y'")
    if (alternative == "two.sided") {
      i <- seq_len(n)
      stat <- max(i / n - u, u - (i - 1L) / n)
      name <- "D"
      pval <- if (exact) pvemdar(stat, n, lower.tail = FALSE, method = method) else
        exp(kolmogorov_log_tail(sqrt(n) * stat, lower.tail = FALSE))
      alt <- "two-sided"
    } else {
      if (alternative == "greater") {
        stat <- max(seq_len(n) / n - u)
        name <- "D^+"
        alt <- "the CDF of x lies above the null hypothesis"
      } else {
        stat <- max(u - (seq_len(n) - 1L) / n)
        name <- "D^-"
        alt <- "the CDF of x lies below the null hypothesis"
      }
      pval <- if (exact) pvemdar(stat, n, lower.tail = FALSE, alternative = "greater") else
        exp(-2 * n * stat^2)
    }
    names(stat) <- name
    res <- list(statistic = stat, p.value = pval, alternative = alt,
                method = if (exact) "Exact one-sample Kolmogorov-Smirnov test" else
                  "Asymptotic one-sample Kolmogorov-Smirnov test",
                data.name = dname, data = list(x = u - (seq_len(n) - 1L) / n, y = cdf),
                exact = exact)
    class(res) <- c("ks.test", "htest")
    res
  })
}
