# The two-sided upper tail Q = P(D_n >= q) of pvemdar(lower.tail = FALSE):
# its relative error and its time per pair, and those of the sum of exits
# (src/first_exit.cpp) that gives it for n < 1000 where 1 - P and the
# one-sided form would lose digits.
#
#   Rscript bench/upper_tail.R [exact|reference|time|all]   (default all)
#
# exact:     n = 1 .. 30 and 40 .. 200 (a selection), x = sqrt(n) q from
#            0.5 to 10, every pair with q < 1 and Q >= 1e-300,
#            against 1 - P by Steck's determinant in exact rationals
#            (tests/testthat/helper-exact.R); about 4 minutes on 3 cores.
#            Writes bench/upper_tail.csv.
# reference: n = 333, 1000, 3000, against tools/reference/ksref (build it
#            first: make -C tools/reference); its Q is 1 - P from a
#            double-double P, good to far below 1e-20 of these Q.
# time:      one thread, median of 3 loops of at least 20 ms each, per pair
#            at n = 10, 100, 333, 1e3, 3e3, 1e4 over x in 0.8 .. 10:
#            pvemdar(lower.tail = FALSE) as installed, and (where the build
#            has it) the sum of exits alone for 1/n < q < 1/2.
# Run from the repository root against an installed vemdar; with the
# library of another build first in R_LIBS the same script times that one.
suppressPackageStartupMessages(library(vemdar))
options(vemdar.threads = 1)
what <- commandArgs(TRUE)
if (!length(what)) what <- "all"
has_exits <- exists("vemdar_first_exit", envir = vemdar:::native)
exits <- function(q, n) .Call(vemdar:::native$vemdar_first_exit, as.double(q), as.integer(n))
rel_q <- function(got, ref) as.numeric((gmp::as.bigq(got) - ref) / ref)

xs <- c(0.5, 0.8, 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 3, 3.5, 4, 5, 6, 8, 10)

if (any(what %in% c("exact", "all"))) {
  suppressPackageStartupMessages(library(gmp))
  source("tests/testthat/helper-exact.R")
  grid <- expand.grid(x = xs, n = c(1:30, 40, 50, 64, 80, 100, 128, 160, 200))
  grid$q <- grid$x / sqrt(grid$n)
  grid <- grid[grid$q < 1, ]
  one <- function(i) {
    n <- grid$n[i]; q <- grid$q[i]
    Q <- 1 - exact_lower(n, q)
    if (Q < gmp::as.bigq(1, 10)^300) return(NULL)
    up <- pvemdar(q, n, lower.tail = FALSE)
    lu <- pvemdar(q, n, lower.tail = FALSE, log.p = TRUE)
    data.frame(n = n, x = grid$x[i], q = q, Q = as.numeric(Q),
               upper = rel_q(up, Q),
               # log Q's error as Q's relative error, against log Q to beyond
               # a double's digits: log(Qd) + (Q - Qd) / Q for the double Qd
               log = (lu - log(as.numeric(Q))) - rel_q(as.numeric(Q), Q),
               exits = if (has_exits && n * q > 1 && q < 0.5) rel_q(exits(q, n), Q) else NA)
  }
  ord <- order(-grid$n)   # the long ones first
  res <- parallel::mclapply(ord, one, mc.cores = 3)
  tab <- do.call(rbind, res)
  tab <- tab[order(tab$n, tab$x), ]
  utils::write.csv(tab, "bench/upper_tail.csv", row.names = FALSE)
  cat(sprintf("exact: %d pairs, n %d .. %d, Q %.1e .. %.2f\n", nrow(tab), min(tab$n),
              max(tab$n), min(tab$Q), max(tab$Q)))
  for (g in list(c(1, 30), c(31, 100), c(101, 200))) {
    s <- tab[tab$n >= g[1] & tab$n <= g[2], ]
    cat(sprintf("  n %3d .. %3d: |rel. error| of Q largest %.2e, of log Q %.2e, sum of exits %.2e\n",
                g[1], g[2], max(abs(s$upper)), max(abs(s$log)),
                max(abs(s$exits), na.rm = TRUE)))
  }
  # a log's own rounding is half an ulp of log Q, beyond 1e-14 from |log Q| > 90
  half_ulp <- 2^(floor(log2(abs(log(tab$Q)))) - 53)
  bad <- tab[abs(tab$upper) > 1e-14 | abs(tab$log) > pmax(1e-14, 2 * half_ulp), ]
  if (nrow(bad)) {
    cat("  pairs beyond 1e-14 (log: beyond 1e-14 or one ulp of log Q):\n")
    print(bad, digits = 3, row.names = FALSE)
  }
}

if (any(what %in% c("reference", "all"))) {
  ksref <- "tools/reference/ksref"
  if (!file.exists(ksref)) stop("build tools/reference first (make -C tools/reference)")
  cat("reference: relative error of Q, pvemdar(lower.tail = FALSE) and the sum of exits\n")
  for (n in c(333, 1000, 3000)) for (x in c(0.8, 1, 1.25, 1.5, 1.75, 1.95, 2.25, 2.5, 3)) {
    q <- x / sqrt(n)
    f <- strsplit(system(sprintf("%s -t 2 %d %a", ksref, n, q), intern = TRUE), " +")[[1]]
    Q <- gmp::as.bigq(as.numeric(f[4]))  # beyond the double's digits needed
    cat(sprintf("  n %4d x %.2f Q %.3e: pvemdar %9.2e  exits %9.2e\n", n, x, as.numeric(Q),
                rel_q(pvemdar(q, n, lower.tail = FALSE), Q),
                if (has_exits) rel_q(exits(q, n), Q) else NA))
  }
}

if (any(what %in% c("time", "all"))) {
  per_pair <- function(f) {
    reps <- 1
    repeat {
      t <- system.time(for (i in seq_len(reps)) f())[[3]]
      if (t >= 0.02) break
      reps <- reps * 4
    }
    med <- median(c(t, replicate(2, system.time(for (i in seq_len(reps)) f())[[3]])))
    med / reps
  }
  cat("time per pair (s), one thread: pvemdar(lower.tail = FALSE) / sum of exits\n")
  tx <- c(0.8, 1, 1.25, 1.5, 2, 2.5, 3, 4, 6, 10)
  cat(sprintf("%8s %s\n", "n \\ x", paste(sprintf("%17.2f", tx), collapse = "")))
  for (n in c(10, 100, 333, 1000, 3000, 10000)) {
    cells <- vapply(tx, function(x) {
      q <- x / sqrt(n)
      tp <- per_pair(function() pvemdar(q, n, lower.tail = FALSE))
      te <- if (has_exits && n * q > 1 && q < 0.5) per_pair(function() exits(q, n)) else NA
      sprintf("%8.1e/%8.1e", tp, te)
    }, "")
    cat(sprintf("%8d %s\n", n, paste(cells, collapse = " ")))
  }
}
