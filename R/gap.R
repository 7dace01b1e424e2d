# Relative error of 2 P+ (1 - (P+)^3) as the two-sided upper tail
# Q = P(D_n >= q), for 1/n < q < 1/2, given P+ = P(D_n^+ >= q).
#
# Q = 2 P+ - P(D_n^+ >= q, D_n^- >= q), and the joint crossing probability
# is 2 (P+)^4 g with 0 <= g <= 1 in every case measured (bench/gap.R);
# g -> 1 as n grows, with 1 - g close to 1.25 log(P+)^2 / n (about 5 x^4 / n
# for x = sqrt(n) q) for large n. With Harris's inequality
# Q >= 2 P+ - (P+)^2, the relative error is
#   2 (P+)^4 |1 - g| / Q <= (P+)^3 min(1, |1 - g|) / (1 - P+ / 2),
# bounded here with twice the measured coefficient of log(P+)^2 / n. The
# cap at 1 needs only g >= 0, which holds as the joint probability is not
# negative, and g <= 1 as measured.
upper_sum_error <- function(pp, n) {
  pp^3 * pmin(1, 2.5 * log(pp)^2 / n) / (1 - pp / 2)
}
