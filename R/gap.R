# Bound on the relative error of 2 P+ (1 - (P+)^3) as the two-sided upper
# tail Q = P(D_n >= q), for 1/n < q < 1/2, given P+ = P(D_n^+ >= q).
#
# Q = 2 P+ - J with J = P(D_n^+ >= q, D_n^- >= q) >= 0; write J = 2 (P+)^4 g.
# By Harris's inequality Q >= 2 P+ - (P+)^2, so the relative error is
#   2 (P+)^4 |1 - g| / Q <= (P+)^3 |1 - g| / (1 - P+ / 2).
# J >= 0 gives g >= 0, and g <= 1 in every case measured (bench/gap.R:
# exact rationals for n <= 100, the high-precision reference for
# 1e3 <= n <= 2e5), so |1 - g| <= 1 always. For large n, the m = 1 and m = 2
# terms of the asymptotic expansion of Q to order 1/n give, with x = sqrt(n) q,
#   1 - g = (48 x^4 - 8 x^2 + 2) / (9 n) + O(n^-3/2),
# which the reference reproduces to 0.2% at n >= 3e4; since
# -log(P+) >= 2 x^2, this is at most (4/3) log(P+)^2 / n, and the measured
# (1 - g) n / log(P+)^2 never exceeded 1.30. The bound takes 3 log(P+)^2 / n
# (a margin of at least 2.25 over the measurements) and the cap at 1.
upper_sum_error <- function(pp, n) {
  pp^3 * pmin(1, 3 * log(pp)^2 / n) / (1 - pp / 2)
}
