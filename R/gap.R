# The two-sided upper tail Q = P(D_n >= q) from the one-sided tail
# P+ = P(D_n^+ >= q), for 1/n < q < 1/2 where Q is small, and bounds on the
# relative error of each form.
#
# Q = 2 P+ - J with J = P(D_n^+ >= q, D_n^- >= q) >= 0, and by Harris's
# inequality Q >= 2 P+ - (P+)^2.
#
# The plain correction 2 P+ (1 - (P+)^3) takes J = 2 (P+)^4, the Brownian
# bridge's leading term. Write J = 2 (P+)^4 g: its relative error is
#   2 (P+)^4 |1 - g| / Q <= (P+)^3 |1 - g| / (1 - P+ / 2).
# J >= 0 gives g >= 0, and g <= 1 in every case measured (bench/gap.R: exact
# rationals for n <= 200, the high-precision reference for 1e3 <= n <= 2e5),
# so |1 - g| <= 1. For large n, the m = 1 and m = 2 terms of the asymptotic
# expansion of Q give, with x = sqrt(n) q,
#   1 - g = (48 x^4 - 8 x^2 + 2) / (9 n) + O(n^-3/2),
# at most (4/3) log(P+)^2 / n as -log(P+) >= 2 x^2, and the measured
# (1 - g) n / log(P+)^2 never exceeded 1.30: upper_sum_error() takes
# min(1, 3 log(P+)^2 / n). At small n it is poor: there g is far below 1 near
# the switch to the evaluators (0.03 at n = 35, 0.15 at n = 55, 0.6 at
# n = 200, x = 2): crossing both bands takes a move of 2q between the two
# crossings, which the empirical process cannot make at all for q >= 1/2.
#
# The refined form takes instead the one-sided tail at 2q, the finite-n
# counterpart of the bridge's reflected path (for the bridge, P(D^+ >= 2x) =
# (P+)^4 exactly): J = 2 h P+(2q), with h -> 1 - 4q/3 for large n (measured:
# h - (1 - 4q/3) is about q^2, between 0.55 q^2 and 1.6 q^2), so
#   Q ~ 2 P+ - 2 (1 - 4q/3) P+(2q),
# with relative error 2 P+(2q) |h - 1 + 4q/3| / Q
#   <= (P+)^3 r / (1 - P+ / 2),  r = |g - (1 - 4q/3) P+(2q) / (P+)^4|.
# Measured (bench/evaluator_error.R and bench/gap.R): r <= 0.045 for
# n <= 200 (largest at n = 30), r n / |log P+| <= 0.71 from the exact values
# (n <= 200) and 0.86 from the reference (n = 1e3 .. 2e5, where r is about
# q^2 ~ |log P+| / (2n)). The bound takes min(0.1, 2 |log P+| / n), a
# margin of at least 2.2 over every measurement (its relative error over
# the bound was at most 0.35 for the exact values, 0.43 for the reference).

# log of the refined form from lp = log P+(q); P+(2q) is only summed where
# the correction can reach the result (it is at most about (P+)^3 of it).
log_upper_sum <- function(lp, q, n) {
  out <- log(2) + lp
  i <- which(3 * lp > -40 & 2 * q < 1)
  if (length(i)) {
    l2 <- log_plus(2 * q[i], n[i])
    out[i] <- out[i] + log1p(-(1 - 4 * q[i] / 3) * exp(l2 - lp[i]))
  }
  out
}

# Bound on the relative error of log_upper_sum()'s value, given P+ = pp.
upper_sum_error_refined <- function(pp, n) {
  pp^3 * vmin(-2 * log(pp) / n, 0.1) / (1 - pp / 2)
}

# Bound on the relative error of the plain correction 2 P+ (1 - (P+)^3).
upper_sum_error <- function(pp, n) {
  pp^3 * pmin(1, 3 * log(pp)^2 / n) / (1 - pp / 2)
}

# Relative rounding error of the one-sided sum P+ (its terms' logarithms
# come from dbinom(), whose rounding grows like sqrt(n)): measured against
# the reference values' P+ for 100 <= n <= 1e6 at most 2.7e-16 sqrt(n)
# (1.2e-13 at n = 2e5 and 1e6) and 4.4e-15 at n <= 3000; this allows 2.3
# times that or more.
sum_rounding <- function(n) 4e-15 + 6e-16 * sqrt(n)
