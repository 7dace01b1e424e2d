# Checks ksref against exact rational values (small n) and its double-double
# evaluator against its __float128 one (larger n).  Prints, per point, the
# number of correct significant digits: -log10 |ref - exact| / |exact|.
#
# Usage (from the package root, after `make -C tools/reference`):
#   Rscript tools/reference/validate.R [threads]
suppressPackageStartupMessages(library(gmp))
source(file.path("tests", "testthat", "helper-exact.R"))
args <- commandArgs(trailingOnly = TRUE)
threads <- if (length(args)) args[[1]] else "8"
bin <- file.path("tools", "reference", "ksref")

run <- function(n, d, quad = FALSE) {
  out <- system2(bin, c(if (quad) "-q", "-t", threads, format(n, scientific = FALSE),
                        sprintf("%.17g", d)), stdout = TRUE)
  strsplit(out, " ")[[1]]
}

# a decimal string "d.ddd...e+XX" as an exact rational
dec_to_bigq <- function(s) {
  mant <- sub("[eE].*$", "", s)
  ex <- if (grepl("[eE]", s)) as.integer(sub("^.*[eE]", "", s)) else 0L
  frac <- if (grepl(".", mant, fixed = TRUE)) nchar(sub("^.*\\.", "", mant)) else 0L
  z <- as.bigz(gsub(".", "", mant, fixed = TRUE))
  p <- ex - frac
  if (p >= 0) as.bigq(z * as.bigz(10)^p) else as.bigq(z, as.bigz(10)^(-p))
}

digits <- function(approx, exact) {
  err <- abs(approx - exact) / abs(exact)
  if (err == 0) Inf else -log10(as.numeric(err))
}

cat("double-double evaluator against exact rationals\n")
cat(sprintf("%6s %7s %22s %7s %7s %7s\n", "n", "x", "d", "P", "Q", "Pplus"))
for (n in c(50, 100, 200)) for (x in c(0.5, 0.8276, 1.3581, 2.2)) {
  d <- x / sqrt(n)
  f <- run(n, d)
  lower <- exact_lower(n, d)
  plus <- exact_plus(n, d)
  cat(sprintf("%6d %7.4f %22.17g %7.1f %7.1f %7.1f\n", n, x, d,
              digits(dec_to_bigq(f[3]), lower), digits(dec_to_bigq(f[4]), 1 - lower),
              digits(dec_to_bigq(f[5]), plus)))
}

cat("\ndouble-double against __float128 (all terms kept)\n")
cat(sprintf("%6s %7s %5s %7s %7s %9s %9s\n", "n", "x", "m", "P", "Q", "dd s", "quad s"))
for (p in list(c(1e4, 2.5), c(3e4, 1.0), c(3e4, 2.5), c(1e5, 0.5))) {
  n <- p[1]
  d <- p[2] / sqrt(n)
  a <- run(n, d)
  b <- run(n, d, quad = TRUE)
  cat(sprintf("%6d %7.4f %5d %7.1f %7.1f %9s %9s\n", n, p[2], 2 * floor(n * d) + 1,
              digits(dec_to_bigq(a[3]), dec_to_bigq(b[3])),
              digits(dec_to_bigq(a[4]), dec_to_bigq(b[4])), a[6], b[6]))
}
