#' vemdar: exact distribution of the one-sample Kolmogorov-Smirnov statistic
#'
#' Exact P(D_n < d) for the two-sided one-sample Kolmogorov-Smirnov statistic.
#'
#' @keywords internal
#' @useDynLib vemdar, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
