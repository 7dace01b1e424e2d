# References independent of both evaluators.

# P(D_n^+ >= d) for 0 < d < 1, the one-sided tail of Birnbaum & Tingey
# (1951), summed in logs so that large n neither overflows nor underflows.
one_sided_tail <- function(n, d) {
  j <- 0:floor(n * (1 - d))
  a <- 1 - d - j / n
  lt <- lchoose(n, j) + ifelse(a > 0, (n - j) * log(pmax(a, 0)), -Inf) +
    (j - 1) * log(d + j / n)
  d * sum(exp(lt))
}

# For d >= 1/2 the two one-sided excursions cannot both reach d, so the
# two-sided tail is exactly twice the one-sided one.
p_two_sided_upper_half <- function(n, d) 1 - 2 * one_sided_tail(n, d)

# n d < 1: only the middle cell of the band survives, which leaves
# n!/n^n (2 n d - 1)^n for n d > 1/2 and 0 below.
p_small_product <- function(n, d)
  if (n * d <= 0.5) 0 else exp(lfactorial(n) - n * log(n) + n * log(2 * n * d - 1))
