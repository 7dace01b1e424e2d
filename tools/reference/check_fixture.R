# Checks the fixture tests/testthat/fixtures/reference.csv against facts that
# do not depend on how it was computed: its rows are well formed, the
# two-sided tail lies within the one-sided bounds, large n approach the
# limiting laws, and the rows at n = 100 match exact rational values. Run it
# after make_fixture.R changes the file; it stops at the first failed check.
#
# Usage (from the package root): Rscript tools/reference/check_fixture.R
source(file.path("tests", "testthat", "helper-exact.R"))
test_path <- function(...) file.path("tests", "testthat", ...)
source(test_path("helper-reference.R"))
ref <- reference_values()

check <- function(ok, what) {
  if (!isTRUE(all(ok))) stop("fixture check failed: ", what, call. = FALSE)
  cat("ok:", what, "\n")
}

check(nrow(ref) > 0, "the fixture has rows")
# d is the double R forms as x / sqrt(n) for one of the grid's x (within an
# ulp: R reads decimals with long double arithmetic, which valgrind runs in
# double, so a read-back may differ in the last bit there).
xs <- c(0.5, 0.6, 0.8276, 1.0, 1.2, 1.3581, 1.6, 1.9495, 2.2, 2.5)
check(mapply(function(n, d) any(abs(xs / sqrt(n) - d) <= .Machine$double.eps * d),
             ref$n, ref$d), "every d is on the grid")
digits <- function(s) nchar(gsub("[^0-9]", "", sub("[eE].*$", "", s)))
check(digits(c(ref$P_str, ref$Q_str, ref$Pplus_str)) >= 22,
      "at least 22 significant digits in every value")
check(ref$P > 0 & ref$P < 1 & ref$Pplus > 0 & ref$Pplus < 1, "values in (0, 1)")
check(abs(ref$P + ref$Q - 1) < 1e-15, "P + Q = 1")

# P(D >= d) = P(D+ >= d) + P(D- >= d) - P(both), 0 <= P(both) <= P(D+ >= d)^2
check(ref$Q <= 2 * ref$Pplus & ref$Q >= 2 * ref$Pplus - ref$Pplus^2,
      "the two-sided tail within the one-sided bounds")

# both tails converge at rate n^(-1/2)
kolmogorov_upper <- function(x) {
  k <- 1:100
  vapply(x, function(t) 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * t^2)), 0)
}
big <- ref[ref$n >= 1000, ]
x <- sqrt(big$n) * big$d
check(abs(big$Q - kolmogorov_upper(x)) < 1 / sqrt(big$n) &
        abs(big$Pplus - exp(-2 * x^2)) < 1 / sqrt(big$n),
      "rows at n >= 1000 near the limiting laws")

if (requireNamespace("gmp", quietly = TRUE)) {
  small <- ref[ref$n == 100, ]
  check(nrow(small) >= 1, "rows at n = 100")
  for (r in seq_len(nrow(small))) {
    lower <- exact_lower(small$n[r], small$d[r])
    rel <- function(a, b) abs(a - b) / abs(b)
    check(rel(small$P[r], as.numeric(lower)) <= 1e-15 &&
            rel(small$Q[r], as.numeric(1 - lower)) <= 1e-15 &&
            rel(small$Pplus[r], as.numeric(exact_plus(small$n[r], small$d[r]))) <= 1e-15,
          sprintf("n = 100, d = %.6g against exact rationals", small$d[r]))
  }
} else {
  cat("skipped: the exact checks need gmp\n")
}
