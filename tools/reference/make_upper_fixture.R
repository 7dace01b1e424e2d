# Writes tests/testthat/fixtures/upper_reference.csv: the two-sided upper
# tail Q = 1 - P at points between the grid's sample sizes where the choice
# of formula for the upper tail once missed 1e-14 relative (the expansion's
# and the one-sided form's bounds were judged in P, absolute).
#
# How: make -C tools/reference; Rscript tools/reference/make_upper_fixture.R
# [threads] [ksref]   (from the package root; about 20 s on 3 threads).
# Each row is n, d (d = x / sqrt(n) as R forms it, written with %.17g, which
# ksref reads back as the same double) and Q as ksref prints it (32 digits,
# from the double-double recurrence's P).

args <- commandArgs(TRUE)
threads <- if (length(args) >= 1) args[1] else "3"
ks <- if (length(args) >= 2) args[2] else "tools/reference/ksref"
if (!file.exists(ks)) stop("build tools/reference/ksref first (make -C tools/reference)")

points <- data.frame(
  n = c(5000, 5000, 7000, 7000, 1e4, 2e4, 5e4, 1e5),
  x = c(1.75, 1.95, 1.55, 1.95, 2, 2.4, 2.95, 3.5))
d <- sprintf("%.17g", points$x / sqrt(points$n))
a <- c("-t", threads, as.vector(rbind(format(points$n, scientific = FALSE), d)))
out <- strsplit(system2(ks, a, stdout = TRUE), " +")
stopifnot(length(out) == nrow(points))
res <- data.frame(n = format(points$n, scientific = FALSE, trim = TRUE), d = d,
                  Q = vapply(out, function(r) r[4], ""))
stopifnot(all(as.numeric(vapply(out, function(r) r[1], "")) == points$n))
utils::write.csv(res, "tests/testthat/fixtures/upper_reference.csv", row.names = FALSE, quote = FALSE)
