# Exact references for the two-sample statistic, independent of the
# package's walk.

# Paths from (0, 0) to (m, n) that never leave the band, as a bigz, counted
# diagonal by diagonal (c[i + 1] = paths to (i, s - i)). d = i (m + n) - s m;
# the path must keep -klo < d < khi at every block end (every diagonal
# without ties).
exact_stay_count <- function(m, n, klo, khi, blocks = NULL) {
  N <- m + n
  checks <- if (is.null(blocks)) seq_len(N) else cumsum(blocks)
  i <- 0:m
  c <- gmp::as.bigz(c(1, rep(0, m)))
  for (s in seq_len(N)) {
    c <- c + c(gmp::as.bigz(0), c[-(m + 1)])
    c[i > s | s - i > n] <- 0
    if (s %in% checks) {
      d <- i * N - s * m
      c[d <= -klo | d >= khi] <- 0
    }
  }
  c[m + 1]
}

# P(D >= k / (m n)) and P(D < k / (m n)) as bigq, for alternative
# "two.sided", "greater" (D+) or "less" (D-).
exact_tails <- function(k, m, n, alternative, blocks = NULL) {
  none <- m * n + 1
  klo <- if (alternative == "greater") none else k
  khi <- if (alternative == "less") none else k
  total <- gmp::chooseZ(m + n, m)
  stay <- exact_stay_count(m, n, klo, khi, blocks)
  list(upper = gmp::as.bigq(total - stay, total), lower = gmp::as.bigq(stay, total))
}

# Every arrangement of m x's among m + n pooled values (ties: the blocks of
# equal values in pooled order), with each statistic's value times m n:
# a matrix with columns two.sided, greater, less.
enumerate_statistic <- function(m, n, blocks = NULL) {
  N <- m + n
  ends <- if (is.null(blocks)) seq_len(N) else cumsum(blocks)
  pos <- utils::combn(N, m)
  t(apply(pos, 2, function(p) {
    isx <- logical(N)
    isx[p] <- TRUE
    d <- (cumsum(isx) * n - cumsum(!isx) * m)[ends]
    c(two.sided = max(abs(d)), greater = max(d, 0), less = max(-d, 0))
  }))
}

# Relative difference, with 0 for two zeros.
rel_diff <- function(x, ref) {
  ifelse(ref == 0, abs(x), abs(x - ref) / abs(ref))
}

gcd_num <- function(a, b) if (b == 0) a else gcd_num(b, a %% b)

two_sample_tail_ <- function(k, m, n, alternative, lower.tail, blocks = NULL)
  vemdar:::two_sample_tail(k, m, n, alternative, lower.tail, FALSE, blocks)

two_sample_tail_log <- function(k, m, n, alternative)
  vemdar:::two_sample_tail(k, m, n, alternative, FALSE, TRUE)
