# The gap between the two-sided upper tail Q = P(D_n >= q) and twice the
# one-sided tail P+ = P(D_n^+ >= q), for 1/n < q < 1/2 where Q is small:
#
#   g = (2 P+ - Q) / (2 (P+)^4),
#
# so that 2 P+ (1 - (P+)^3) - Q = 2 (P+)^4 (g - 1), and its relative error as
# the upper tail is rel = 2 (P+)^4 |1 - g| / Q; and for the refined form
# 2 P+ - 2 (1 - 4q/3) P+(2q) of log_upper_sum() (R/gap.R),
#
#   h = (2 P+ - Q) / (2 P+(2q)),  r = |g - (1 - 4q/3) P+(2q) / (P+)^4|,
#
# its relative error rel_new = 2 (P+)^4 r / Q. Measured in exact rational
# arithmetic for n <= 200 (gmp: Steck's determinant for Q, the
# Smirnov-Birnbaum-Tingey sum for P+ and P+(2q)) and from the high-precision
# reference fixture at larger n (P+(2q) there from the package's own sum,
# whose relative error of about 1e-14 does not show in r). Prints the table
# and checks it against the bounds upper_sum_error_refined() (refined form)
# and upper_sum_error() (plain form) of R/gap.R.
#
#   Rscript bench/gap.R          exact part on 3 cores (1 min), then the fixture
#   Rscript bench/gap.R fixture  the fixture only
#
# Run from the repository root against an installed vemdar.

args <- commandArgs(TRUE)
cores <- 3L
source("tests/testthat/helper-exact.R")
ns <- asNamespace("vemdar")
bound_fun <- ns$upper_sum_error
bound_new <- ns$upper_sum_error_refined

# q on a grid of 2^-16 keeps the rationals short; targets by Q ~ 2 e^(-2nq^2).
q_for <- function(n, Q) round(sqrt(log(2 / Q) / (2 * n)) * 65536) / 65536

exact_rows <- function() {
  targets <- 10^-c(2, 3, 4, 6, 8, 10, 13, 16, 20, 25, 30)
  cases <- do.call(rbind, lapply(c(5, 8, 10, 15, 20, 30, 50, 70, 100, 150, 200), function(n) {
    # below n = 20 no q < 1/2 has Q as small as 1e-2: take q up to 1/2
    q <- unique(c(q_for(n, targets), 0.4, 0.45, 0.49))
    q <- q[q > 1 / n & q < 0.5]
    data.frame(n = rep(n, length(q)), q = q)
  }))
  res <- parallel::mclapply(seq_len(nrow(cases)), function(i) {
    n <- cases$n[i]; q <- cases$q[i]
    Q <- 1 - exact_lower(n, q)
    pp <- exact_plus(n, q)
    p2 <- exact_plus(n, 2 * q)
    g <- (2 * pp - Q) / (2 * pp^4)
    approx <- 2 * pp * (1 - pp^3)
    hq <- 1 - 4 * gmp::as.bigq(q) / 3
    data.frame(n = n, d = q, Q = as.numeric(Q), Pplus = as.numeric(pp),
               g = as.numeric(g), rel = as.numeric(abs(approx - Q) / Q),
               h = as.numeric((2 * pp - Q) / (2 * p2)),
               r = as.numeric(abs(g - hq * p2 / pp^4)),
               rel_new = as.numeric(abs(2 * pp - 2 * hq * p2 - Q) / Q),
               source = "exact")
  }, mc.cores = cores)
  res <- do.call(rbind, res)
  res[res$Q <= 0.05, ]
}

# A decimal string as an exact rational, so that 2 P+ - Q keeps every digit
# the fixture has.
dec_bigq <- function(s) {
  s <- trimws(s)
  m <- regmatches(s, regexec("^([-+]?)([0-9]*)\\.?([0-9]*)[eE]?([-+]?[0-9]*)$", s))[[1]]
  if (!length(m)) stop("cannot parse ", s)
  digits <- paste0(m[3], m[4])
  e <- (if (nzchar(m[5])) as.integer(m[5]) else 0L) - nchar(m[4])
  v <- gmp::as.bigq(gmp::as.bigz(digits))
  v <- if (e >= 0) v * gmp::as.bigz(10)^e else v / gmp::as.bigz(10)^(-e)
  if (m[2] == "-") -v else v
}

fixture_rows <- function(path = "tests/testthat/fixtures/reference.csv") {
  if (!file.exists(path)) {
    message("no fixture at ", path)
    return(NULL)
  }
  f <- utils::read.csv(path, colClasses = "character")
  d <- as.numeric(f$d)
  n <- as.numeric(f$n)
  Qd <- as.numeric(f$Q)
  keep <- which(d > 1 / n & d < 0.5 & Qd <= 2e-2 & Qd > 0 & !is.na(f$Pplus) & nzchar(f$Pplus))
  if (!length(keep)) return(NULL)
  do.call(rbind, lapply(keep, function(i) {
    Q <- dec_bigq(f$Q[i]); pp <- dec_bigq(f$Pplus[i])
    approx <- 2 * pp * (1 - pp^3)
    p2 <- gmp::as.bigq(exp(ns$log_plus(2 * d[i], n[i])))
    g <- (2 * pp - Q) / (2 * pp^4)
    hq <- 1 - 4 * gmp::as.bigq(d[i]) / 3
    data.frame(n = n[i], d = d[i], Q = as.numeric(Q), Pplus = as.numeric(pp),
               g = as.numeric(g), rel = as.numeric(abs(approx - Q) / Q),
               h = as.numeric((2 * pp - Q) / (2 * p2)),
               r = as.numeric(abs(g - hq * p2 / pp^4)),
               rel_new = as.numeric(abs(2 * pp - 2 * hq * p2 - Q) / Q),
               source = "fixture")
  }))
}

rows <- rbind(if (!identical(args, "fixture")) exact_rows(), fixture_rows())
rows <- rows[order(rows$n, -rows$Q), ]
rows$one_minus_g_n <- (1 - rows$g) * rows$n
# the leading term of (1 - g) n from the expansion, x = sqrt(n) d
x2 <- rows$n * rows$d^2
rows$leading <- (48 * x2^2 - 8 * x2 + 2) / 9
rows$bound <- bound_fun(rows$Pplus, rows$n)
rows$rel_over_bound <- rows$rel / rows$bound
rows$bound_new <- bound_new(rows$Pplus, rows$n)
rows$new_over_bound <- rows$rel_new / rows$bound_new
# where min(1, .) caps the bound it rests on g >= 0 alone
rows$capped <- 3 * log(rows$Pplus)^2 / rows$n >= 1

options(width = 160)
cat("g = (2P+ - Q) / (2 P+^4); rel = |2P+(1 - P+^3) - Q| / Q; bound = upper_sum_error(P+, n);",
    "leading = (48 x^4 - 8 x^2 + 2) / 9;\nh = (2P+ - Q) / (2 P+(2q)); r = |g - (1 - 4q/3) P+(2q) / P+^4|;",
    "rel_new = |2P+ - 2 (1 - 4q/3) P+(2q) - Q| / Q; bound_new = upper_sum_error_refined(P+, n)\n\n")
print(format(rows, digits = 4), row.names = FALSE)
for (cap in c(FALSE, TRUE)) {
  r <- rows[rows$capped == cap, ]
  if (!nrow(r)) next
  i <- which.max(r$rel_over_bound)
  cat(sprintf("\n%s: %d rows; max rel/bound = %.6f (n = %g, d = %g); min = %.3g\n",
              if (cap) "bound capped at (P+)^3" else "bound 3 log(P+)^2 / n",
              nrow(r), r$rel_over_bound[i], r$n[i], r$d[i], min(r$rel_over_bound)))
}
cat("max (1 - g) n / log(P+)^2 among rows with 1 - g < 0.5, by n:\n")
s1 <- rows[1 - rows$g < 0.5, ]
print(tapply((1 - s1$g) * s1$n / log(s1$Pplus)^2, s1$n, max), digits = 4)
cat("(1 - g) n over its leading term (48 x^4 - 8 x^2 + 2) / 9, range by n:\n")
print(do.call(rbind, tapply(rows$one_minus_g_n / rows$leading, rows$n, range)), digits = 4)
cat("max (1 - g) n by n:\n")
print(tapply(rows$one_minus_g_n, rows$n, max), digits = 4)
cat("range of g by n:\n")
print(do.call(rbind, tapply(rows$g, rows$n, range)), digits = 6)

cat("\nrefined form: max r, max r n / |log P+|, max rel_new / bound_new, by n:\n")
print(do.call(rbind, lapply(split(rows, rows$n), function(r) data.frame(
  n = r$n[1], max_r = max(r$r), max_r_n_over_l = max(r$r * r$n / abs(log(r$Pplus))),
  max_new_over_bound = max(r$new_over_bound), max_rel_new = max(r$rel_new),
  max_rel_plain = max(r$rel)))), digits = 3, row.names = FALSE)
for (src in unique(rows$source)) {
  r <- rows[rows$source == src, ]
  cat(sprintf("%s: max r %.3g (n = %g); max r n / |log P+| %.3g; rel_new / bound_new at most %.3g (margin %.2f)\n",
              src, max(r$r), r$n[which.max(r$r)], max(r$r * r$n / abs(log(r$Pplus))),
              max(r$new_over_bound), 1 / max(r$new_over_bound)))
}
