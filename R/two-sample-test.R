# The two-sample test behind vemdar.test(x, y) with a numeric y.

# Lattice cells up to which the default (exact = NULL or not given)
# computes the exact p-value, about 10 s at the engine's 1e9 cells a second;
# beyond it the limiting one is used.
two_sample_exact_cells <- 1e10

# The statistics in integers. After i of the m values of x and j of the n
# values of y, F_m - G_n = (i n - j m) / (m n); the supremum is taken at the
# ends of the tie blocks of the sorted pooled sample, so the lattice values
# k = m n sup(F_m - G_n) etc. are exact (each partial sum is a whole number
# below 2^53 in absolute value). Returns k for "two.sided", "greater"
# (sup F_m - G_n) and "less" (sup G_n - F_m), and the tie block sizes of
# the pooled sample (NULL without ties).
two_sample_lattice <- function(x, y) {
  m <- length(x)
  n <- length(y)
  z <- c(x, y)
  o <- order(z, method = "radix")
  walk <- cumsum(c(rep.int(as.double(n), m), rep.int(-as.double(m), n))[o])
  N <- m + n
  ends <- run_ends(z[o])
  blocks <- NULL
  if (length(ends) < N) {
    blocks <- diff(c(0L, ends))
    walk <- walk[ends]
  }
  hi <- max(walk, 0)
  lo <- -min(walk, 0)
  list(k = c(two.sided = max(hi, lo), greater = hi, less = lo), blocks = blocks)
}

# Whether the exact p-value fits the time budget, from the engine's own
# count of the cells it would visit.
two_sample_exact_fits <- function(k, m, n, blocks, alternative) {
  two_sample_cost(k, m, n, blocks, alternative) <= two_sample_exact_cells
}

# x: the first sample as given, y: the numeric second; exact NULL chooses
# by cost. Returns the "htest".
two_sample_test <- function(x, y, dname, alternative, exact, ...) {
  if (...length())
    stop("arguments in '...' are parameters of a distribution function 'y'; ",
         "a second sample takes none", call. = FALSE)
  if (!is.numeric(x) || is.object(x) && is.factor(x))
    stop("'x' must be numeric", call. = FALSE)
  x <- as.double(x)
  y <- as.double(y)
  if (anyNA(x))
    x <- x[!is.na(x)]
  if (anyNA(y))
    y <- y[!is.na(y)]
  m <- length(x)
  n <- length(y)
  if (m < 1L)
    stop("not enough 'x' observations: need at least one", call. = FALSE)
  if (n < 1L)
    stop("not enough 'y' observations: need at least one", call. = FALSE)
  if (as.double(m) * n > 2^53)
    stop("the samples are too large: their sizes' product must be at most 2^53",
         call. = FALSE)
  lat <- two_sample_lattice(x, y)
  k <- lat$k[[alternative]]
  if (is.null(exact))
    exact <- two_sample_exact_fits(k, m, n, lat$blocks, alternative)
  stat <- k / (as.double(m) * n)
  if (exact) {
    pval <- two_sample_tail(k, m, n, alternative, lower.tail = FALSE, log.p = FALSE,
                            blocks = lat$blocks)
  } else {
    z <- as.double(m) * n / (m + n) * stat^2
    pval <- if (alternative == "two.sided")
      exp(kolmogorov_log_tail(sqrt(z), lower.tail = FALSE)) else exp(-2 * z)
  }
  names(stat) <- switch(alternative, two.sided = "D", greater = "D^+", less = "D^-")
  res <- list(statistic = stat, p.value = pval,
              alternative = switch(alternative, two.sided = "two-sided",
                                   greater = "the CDF of x lies above that of y",
                                   less = "the CDF of x lies below that of y"),
              method = if (exact) "Exact two-sample Kolmogorov-Smirnov test" else
                "Asymptotic two-sample Kolmogorov-Smirnov test",
              data.name = dname, data = list(x = x, y = y), exact = exact)
  class(res) <- c("ks.test", "htest")
  res
}
