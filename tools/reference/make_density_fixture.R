# Writes tests/testthat/fixtures/density_reference.csv: the density of D_n
# (two-sided) and of D_n^+ (greater) at a few large-n points of the upper
# tail, from central differences of ksref's high-precision values: at
# n = 1e4 .. 1e5 and, where the terms of P+ form a narrow bell, at n = 500
# .. 3000.
#
# How: make -C tools/reference; Rscript tools/reference/make_density_fixture.R
# [threads]   (from the package root; needs gmp; about 15 s on 3 threads).
#
# The density is -dF/dd of the upper tail F, by the seven-point central
# difference (error of order (h F'/F)^6 / 140 relative) at a step h, a power
# of 2, with h |F'/F| near 1e-3, so that every d + k h is an exact double
# (checked) and the difference is formed exactly in rationals from ksref's
# 32-digit values. F is Pplus for "greater"; for "two.sided" it is Q = 1 - P
# from the recurrence where sqrt(n) d < 2.5, else 2 Pplus (Q = 2 Pplus - J
# with 0 <= J <= (Pplus)^2, whose share 4 (Pplus)^3 of the slope is below
# 1e-17 there). A second difference at h / 8 is computed as a check: the
# script stops where the two differ by more than 1e-19 relative.

args <- commandArgs(TRUE)
threads <- if (length(args)) args[1] else "3"
ks <- "tools/reference/ksref"
if (!file.exists(ks)) stop("build tools/reference/ksref first (make -C tools/reference)")

points <- data.frame(
  n = c(1e4, 1e4, 3e4, 3e4, 1e5, 3e4, 1e5, 500, 1000, 3000, 2000, 3000),
  x = c(2.15443469003188, 5, 3.16227766016838, 10, 10, 6, 3,
        4, 8.25404185268018, 2.61015721568254, 7, 5.62341325190349),
  alternative = c(rep("two.sided", 5), "greater", "greater",
                  rep("two.sided", 3), "greater", "greater"))

# a decimal string of ksref's output as an exact rational
dec <- function(s) {
  m <- regmatches(s, regexec("^([0-9]*)\\.?([0-9]*)[eE]?([-+]?[0-9]*)$", s))[[1]]
  e <- (if (nzchar(m[4])) as.integer(m[4]) else 0L) - nchar(m[3])
  v <- gmp::as.bigq(gmp::as.bigz(paste0(m[2], m[3])))
  if (e >= 0) v * gmp::as.bigz(10)^e else v / gmp::as.bigz(10)^(-e)
}

# a positive rational as a decimal string of 32 significant digits
sig32 <- function(v) {
  e <- floor(log10(as.numeric(v)))
  for (k in 0:1) {
    s <- gmp::as.bigz(round(v * gmp::as.bigq(10)^(31 - e)))
    d <- as.character(s)
    if (nchar(d) == 32) break
    e <- e + (nchar(d) - 32)
  }
  sprintf("%s.%se%d", substr(d, 1, 1), substr(d, 2, 32), e)
}

# the upper tail at each d: Pplus (plus) or Q
upper <- function(n, ds, plus) {
  a <- c(if (plus) "-p", "-t", threads,
         as.vector(rbind(format(n, scientific = FALSE), sprintf("%a", ds))))
  out <- strsplit(system2(ks, a, stdout = TRUE), " +")
  lapply(out, function(r) dec(r[if (plus) 5 else 4]))
}

w <- c(-1, 9, -45, 45, -9, 1)
k <- c(-3, -2, -1, 1, 2, 3)
slope <- function(n, d, plus, h) {
  ds <- d + k * h
  stopifnot(all(ds - d == k * h))
  v <- upper(n, ds, plus)
  s <- gmp::as.bigq(0)
  for (i in seq_along(k)) s <- s + w[i] * v[[i]]
  -s / (60 * gmp::as.bigq(h))
}

dens <- character(nrow(points))
for (i in seq_len(nrow(points))) {
  n <- points$n[i]
  d <- points$x[i] / sqrt(n)
  plus <- points$alternative[i] == "greater" || points$x[i] >= 2.5
  h <- 2^floor(log2(1e-3 / (4 * n * d + 1)))
  a <- slope(n, d, plus, h)
  b <- slope(n, d, plus, h / 8)
  if (abs(as.numeric(a / b - 1)) > 1e-19) stop("differences disagree at row ", i)
  if (plus && points$alternative[i] == "two.sided") a <- 2 * a
  dens[i] <- sig32(a)
  cat(n, points$x[i], points$alternative[i], dens[i], "\n")
}
out <- data.frame(n = trimws(format(points$n, scientific = FALSE)),
                  d = sprintf("%.17g", points$x / sqrt(points$n)),
                  alternative = points$alternative, density = dens)
utils::write.csv(out, "tests/testthat/fixtures/density_reference.csv", row.names = FALSE,
                 quote = FALSE)
