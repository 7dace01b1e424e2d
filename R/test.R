#' Exact one-sample Kolmogorov-Smirnov test
#'
#' Tests whether `x` is a sample from the continuous distribution with
#' distribution function `y`, with the two-sided statistic
#' \eqn{D = \sup_x |F_n(x) - F(x)|} and its exact p-value
#' \eqn{P(D_n \ge D)} from [pvemdar()], for every sample size.
#'
#' @param x numeric vector of observations; missing values are removed.
#' @param y the hypothesised distribution function, as a function or its
#'   name (for example `"pnorm"`).
#' @param ... parameters of `y`, such as `mean` and `sd` for `pnorm`.
#'
#' @details
#' With the order statistics \eqn{x_{(1)} \le \dots \le x_{(n)}},
#' \deqn{D = \max_i \max\{i/n - F(x_{(i)}),\; F(x_{(i)}) - (i-1)/n\}.}
#' Ties cannot occur under a continuous null; if `x` has any, a warning says
#' so and the p-value is computed as if there were none. The p-value is the
#' upper tail computed directly, so it keeps its digits however small it is.
#'
#' @return A list of class `"htest"` with components `statistic` (named
#'   `D`), `p.value`, `alternative` (`"two-sided"`), `method` and
#'   `data.name`.
#' @references
#' Kolmogorov, A. N. (1933). Sulla determinazione empirica di una legge di
#' distribuzione. *Giornale dell'Istituto Italiano degli Attuari*, 4, 83-91.
#'
#' Durbin, J. (1973). *Distribution Theory for Tests Based on the Sample
#' Distribution Function*. SIAM, Philadelphia.
#' @seealso [pvemdar()]
#' @examples
#' x <- c(0.61, 0.29, 0.06, 0.59, -1.73, -0.74, 0.51, -0.56, 0.39, 1.64)
#' vemdar.test(x, "pnorm")
#' vemdar.test(x, pnorm, mean = 1, sd = 2)
#' vemdar.test(rexp(50, 2), "pexp", rate = 2)$p.value
#' @export
vemdar.test <- function(x, y, ...) {
  dname <- deparse1(substitute(x))
  if (!is.numeric(x))
    stop("'x' must be numeric", call. = FALSE)
  x <- x[!is.na(x)]
  n <- length(x)
  if (n < 1L)
    stop("not enough 'x' observations: need at least one", call. = FALSE)
  if (is.character(y) && length(y) != 1L)
    stop("'y' must be a distribution function or the name of one",
         call. = FALSE)
  cdf <- match.fun(y)
  if (anyDuplicated(x))
    warning("ties in 'x': the p-value assumes a continuous distribution, ",
            "under which there are none", call. = FALSE)
  u <- cdf(sort(x), ...)
  if (!is.numeric(u) || length(u) != n || anyNA(u) || any(u < 0 | u > 1))
    stop("'y' must return probabilities in [0, 1] for every 'x'",
         call. = FALSE)
  i <- seq_len(n)
  stat <- max(i / n - u, u - (i - 1) / n)
  structure(list(statistic = c(D = stat),
                 p.value = pvemdar(stat, n, lower.tail = FALSE),
                 alternative = "two-sided",
                 method = "Exact one-sample Kolmogorov-Smirnov test",
                 data.name = dname),
            class = "htest")
}
