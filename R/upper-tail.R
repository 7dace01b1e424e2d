# The two-sided upper tail Q = P(D_n >= q) from the one-sided tail
# P+ = P(D_n^+ >= q), for 1/n < q < 1/2 where Q is small: Q is about
# 2 P+ - 2 (1 - 4q/3) P+(2q). The form, its error bound and where it wins
# over an evaluator are compiled (src/upper_tail.cpp, which derives them).

# log of the form from lp = log P+(q).
log_upper_sum <- function(lp, q, n) {
  a <- as_pairs(lp, q, n)
  .Call(native$vemdar_upper_sum, a[[1]], a[[2]], a[[3]])
}

# Bound on the relative error of log_upper_sum()'s value, given P+ = pp.
upper_sum_error_refined <- function(pp, n) {
  a <- as_pairs(pp, n)
  .Call(native$vemdar_upper_sum_error, a[[1]], a[[2]])
}

# Bound on the relative error of the plain correction 2 P+ (1 - (P+)^3),
# which the form above replaced; the density still differentiates it.
upper_sum_error <- function(pp, n) {
  a <- as_pairs(pp, n)
  exp(.Call(native$vemdar_plain_sum_log_error, log(a[[1]]), a[[2]]))
}

# log P+ below which log_upper_sum() is the more accurate upper tail, for an
# evaluator with absolute error err.
sum_switch <- function(err, n) {
  a <- as_pairs(err, n)
  .Call(native$vemdar_sum_switch, a[[1]], a[[2]])
}
