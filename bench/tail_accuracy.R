# Relative error of pvemdar() as called by default (method = "auto") in both
# tails, the figures README, ?pvemdar and the vignette state:
#   fixture: the high-precision reference values of
#            tests/testthat/fixtures/reference.csv, as exact differences of
#            the double result and the decimal reference (gmp), by region;
#   exact:   the lower tail on the exact grid of bench/evaluator_error.R
#            (run that first: it writes bench/evaluator_error.csv), each
#            method;
#   far:     far upper tails (the one-sided tail below e^-36) against exact
#            rationals of the Smirnov-Birnbaum-Tingey sum, n = 100 .. 1000;
#   spectral: the lower tail at n = 20 .. 200, sqrt(n) q = 0.3 .. 2, where
#            "auto" would take the spectral sum over an evaluator, against
#            exact rationals at the double q (in process: no file rounds
#            the reference).
#
#   Rscript bench/tail_accuracy.R            (about 15 s)
#
# Run from the repository root against an installed vemdar.
suppressPackageStartupMessages({library(vemdar); library(gmp)})
test_path <- function(...) file.path("tests", "testthat", ...)
source("tests/testthat/helper-reference.R")
source("tests/testthat/helper-exact.R")

# A decimal string "d.ddde-xx" as an exact rational.
decimal_q <- function(s) {
  mant <- sub("[eE].*$", "", s)
  e <- as.integer(sub("^.*[eE]", "", s)) - nchar(sub("^[^.]*\\.?", "", mant))
  z <- as.bigq(as.bigz(gsub("\\.", "", mant)))
  if (e >= 0) z * as.bigz(10)^e else z / as.bigz(10)^(-e)
}
rel_q <- function(got, ref) as.numeric((as.bigq(got) - ref) / ref)

r <- reference_values()
r$x <- round(sqrt(r$n) * r$d, 4)
r$lower <- mapply(function(d, n, s) rel_q(pvemdar(d, n), decimal_q(s)), r$d, r$n, r$P_str)
r$upper <- mapply(function(d, n, s) rel_q(pvemdar(d, n, lower.tail = FALSE), decimal_q(s)),
                  r$d, r$n, r$Q_str)
region <- ifelse(r$x < 0.3 & r$n >= 1e4, "far lower (dominant eigenvalue)",
          ifelse(r$n >= 1e5, "n >= 1e5 (expansion)", "n < 1e5"))
cat("fixture, \"auto\": largest |relative error| by region\n")
for (g in unique(region)) {
  s <- r[region == g, ]
  big <- s$P >= 1e-3
  cat(sprintf("  %-32s n %g .. %g, x %.2f .. %.2f: lower %.2e (where P >= 1e-3: %.2e), upper %.2e\n",
              g, min(s$n), max(s$n), min(s$x), max(s$x), max(abs(s$lower)),
              if (any(big)) max(abs(s$lower[big])) else NA, max(abs(s$upper))))
}

ev_file <- "bench/evaluator_error.csv"
if (file.exists(ev_file)) {
  ev <- utils::read.csv(ev_file)
  ex <- unique(ev[ev$source == "exact", c("n", "d", "x", "P")])
  cat(sprintf("\nexact grid (%d points, n %d .. %d): lower tail, |relative error| where P >= 1e-3\n",
              nrow(ex), min(ex$n), max(ex$n)))
  for (me in c("auto", "matrix", "vector")) {
    rel <- pvemdar(ex$d, ex$n, method = me) / ex$P - 1
    big <- ex$P >= 1e-3
    i <- which(big)[which.max(abs(rel[big]))]
    cat(sprintf("  %-6s %.2e (n = %d, x = %.2f)\n", me, abs(rel[i]), ex$n[i], ex$x[i]))
  }
}

cases <- expand.grid(n = c(100, 200, 1000), q = c(0.3, 0.4, 0.5, 0.7, 0.9))
cases <- cases[2 * cases$n * cases$q^2 > 36, ]
far <- do.call(rbind, lapply(seq_len(nrow(cases)), function(i) {
  n <- cases$n[i]; q <- cases$q[i]
  ex <- exact_plus(n, q)
  if (as.numeric(ex) == 0) return(NULL)  # below the doubles' range
  two <- if (q >= 0.5) rel_q(pvemdar(q, n, lower.tail = FALSE), 2 * ex) else NA
  data.frame(n = n, q = q, Pplus = as.numeric(ex),
             one_sided = rel_q(pvemdar(q, n, lower.tail = FALSE, alternative = "greater"), ex),
             two_sided = two)
}))
cat("\nfar upper tails against exact rationals (relative error)\n")
print(signif(far, 3), row.names = FALSE)
cat(sprintf("largest: %.2e\n", max(abs(c(far$one_sided, far$two_sided)), na.rm = TRUE)))

sp <- expand.grid(n = c(20L, 30L, 50L, 64L, 100L, 150L, 200L),
                  x = c(0.3, 0.5, 0.8, 1, 1.3, 1.6, 2))
sp$q <- sp$x / sqrt(sp$n)
sp <- sp[.Call(vemdar:::native$vemdar_spectral, sp$q, sp$n, FALSE)[4, ] == 1, ]
sp$rel <- mapply(function(q, n) rel_q(pvemdar(q, n), exact_lower(n, q)), sp$q, sp$n)
cat(sprintf("\nlower tail where the spectral sum applies (%d pairs, n %d .. %d, x %.1f .. %.1f), against exact rationals: largest |relative error| %.2e (n = %d, x = %.1f)\n",
            nrow(sp), min(sp$n), max(sp$n), min(sp$x), max(sp$x), max(abs(sp$rel)),
            sp$n[which.max(abs(sp$rel))], sp$x[which.max(abs(sp$rel))]))
