# pvemdar() at large n, one thread: the time of each call (median, 5 % and
# 0.1 % points and far-tail points, both tails, log.p both ways), and the
# relative error against the fixture's high-precision values where it has
# the pair (lower tail against P, upper tail against Q; for log.p the log's
# absolute error, which is the probability's relative error).
#
# Usage: Rscript bench/large_n.R
# Runs against the installed vemdar (point R_LIBS at a private library).

suppressPackageStartupMessages(library(vemdar))
options(vemdar.threads = 1)
ref <- read.csv("tests/testthat/fixtures/reference.csv", colClasses = "character")
ref_n <- as.double(ref$n)
ref_d <- as.double(ref$d)

# median over 21 runs of the time per call of `times` calls, microseconds
timed <- function(f) {
  t1 <- system.time(f())[["elapsed"]]
  times <- if (t1 < 0.005) 200 else 1
  r <- vapply(1:21, function(i) {
    t0 <- as.double(Sys.time())
    for (k in seq_len(times)) f()
    as.double(Sys.time()) - t0
  }, 0)
  1e6 * stats::median(r) / times
}

rows <- list()
for (n in c(1e5, 3e5, 1e6, 1e7)) {
  for (x in c(0.06, 0.2, 0.28, 0.3, 0.3742, 0.8276, 1.3581, 1.9495, 2.5, 3, 5, 17.9641)) {
    q <- x / sqrt(n)
    i <- which(ref_n == n & abs(ref_d * sqrt(n) - x) < 1e-6)
    for (lower in c(TRUE, FALSE)) for (lg in c(FALSE, TRUE)) {
      qq <- if (length(i)) ref_d[i[1]] else q
      v <- pvemdar(qq, n, lower.tail = lower, log.p = lg)
      err <- NA_real_
      if (length(i)) {
        exact <- as.double(if (lower) ref$P[i[1]] else ref$Q[i[1]])
        # both as the probability's relative error (a log's absolute error)
        err <- if (lg) abs(v - log(exact)) else abs(v / exact - 1)
      }
      rows[[length(rows) + 1]] <- data.frame(
        n = n, x = x, tail = if (lower) "lower" else "upper", log = lg,
        us = timed(function() pvemdar(qq, n, lower.tail = lower, log.p = lg)),
        rel_err = err)
    }
  }
}
tab <- do.call(rbind, rows)
print(format(tab, digits = 3), row.names = FALSE)
cat(sprintf("\nslowest call %.0f us; largest error against the fixture: lower %.2g, upper %.2g\n",
            max(tab$us), max(tab$rel_err[tab$tail == "lower"], na.rm = TRUE),
            max(tab$rel_err[tab$tail == "upper"], na.rm = TRUE)))
