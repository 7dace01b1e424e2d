# Time and accuracy of pvemdar(), dvemdar() and qvemdar() over a grid of
# (n, x = sqrt(n) q), on one thread.
#
# Why: the other scripts time a few chosen points; this one sweeps every
# pair of a fixed grid so that slow bands (in n and x) and ratios of the
# density and the quantile to the distribution function show up wherever
# they are, together with each tail's relative error.
#
# How: Rscript bench/grid.R   (from the repository root, against the
# installed vemdar: point R_LIBS at a private library if you like; the
# accuracy part needs gmp).  Writes bench/grid.csv, one row per (n, x).
#
# Grid: n in 1, 2, 10, 100, 333, 1e3, 3e3, 1e4, 3e4, 1e5, 1e6, 1e9,
# 2^31 - 1; x log-spaced from 0.1 to 10 (25 points) plus 0.8276, 1.3581,
# 1.9495 (median, 5 % and 0.1 % points of the limit law) and 5.
#
# Timing: each call is repeated until at least 20 ms have passed, and the
# time per call is the median of three such loops.  pvemdar() is timed in
# the four lower.tail x log.p combinations and the slowest is kept;
# dvemdar(q, n); qvemdar(p, n) at the p pvemdar() gives there (the lower
# tail where it is below 1/2, else the upper tail with lower.tail = FALSE).
# A call that takes over 2 s on its own (an elapsed time limit) is not
# timed and is reported as "over cap".
#
# Accuracy: for n <= 200 both tails against exact rationals (Steck's
# determinant from tests/testthat/helper-exact.R, sourced, at the double q
# itself); points are skipped once the exact part of one n has used
# EXACT_BUDGET seconds, and the count skipped is printed.  For larger n, the
# grid's points that are rows of tests/testthat/fixtures/reference.csv are
# compared with its high-precision P and Q (the fixture's d is used).
# Relative errors; where the reference is 0 the error is 0 if the value is
# 0 too, else Inf.
#
# Prints, per n: the slowest pvemdar() point and its x, the largest
# dvemdar/pvemdar and qvemdar/pvemdar time ratios and their x, the count of
# points whose slowest pvemdar() is over 50 us, the count over the cap, and
# the largest relative error of each tail with its x; then the bands where
# pvemdar() is over 50 us or the errors exceed 1e-14 (upper) / 1e-15
# (lower), and the total run time.

suppressPackageStartupMessages(library(vemdar))
options(vemdar.threads = 1)

CAP <- 2             # seconds: a single call above this is not timed
LOOP <- 0.02         # seconds: minimum length of one timing loop
EXACT_BUDGET <- 90   # seconds of exact arithmetic per n at most
SLOW <- 50e-6        # seconds: the "over 50 us" count

started <- proc.time()[["elapsed"]]
ns <- c(1, 2, 10, 100, 333, 1e3, 3e3, 1e4, 3e4, 1e5, 1e6, 1e9, 2^31 - 1)
xs <- sort(unique(c(10^seq(-1, 1, length.out = 25), 0.8276, 1.3581, 1.9495, 5)))

have_gmp <- requireNamespace("gmp", quietly = TRUE)
if (have_gmp) {
  # helper-exact.R uses testthat's skip_if only inside a function not called here
  source("tests/testthat/helper-exact.R", local = TRUE)
}
ref <- utils::read.csv("tests/testthat/fixtures/reference.csv", colClasses = "character")
ref_n <- as.double(ref$n)
ref_d <- as.double(ref$d)

source("bench/median_loops.R")

rel_err <- function(v, exact) {
  if (is.na(v) || is.na(exact)) return(NA_real_)
  if (exact == 0) return(if (v == 0) 0 else Inf)
  abs(v / exact - 1)
}

rows <- list()
exact_skipped <- integer(0)
for (n in ns) {
  exact_used <- 0
  skipped <- 0L
  for (x in xs) {
    q <- x / sqrt(n)
    i <- which(ref_n == n & abs(ref_d * sqrt(n) / x - 1) < 1e-9)
    if (length(i) && n > 200) q <- ref_d[i[1]]
    tp <- c(
      per_call(function() pvemdar(q, n, lower.tail = TRUE, log.p = FALSE)),
      per_call(function() pvemdar(q, n, lower.tail = TRUE, log.p = TRUE)),
      per_call(function() pvemdar(q, n, lower.tail = FALSE, log.p = FALSE)),
      per_call(function() pvemdar(q, n, lower.tail = FALSE, log.p = TRUE)))
    p_over <- anyNA(tp)
    tp_max <- if (p_over) NA_real_ else max(tp)
    td <- per_call(function() dvemdar(q, n))
    low <- if (p_over && is.na(tp[1])) NA_real_ else pvemdar(q, n)
    up <- if (p_over && is.na(tp[3])) NA_real_ else pvemdar(q, n, lower.tail = FALSE)
    tq <- NA_real_
    q_tail <- NA
    q_over <- FALSE
    if (!is.na(low) && !is.na(up)) {
      q_tail <- low < 0.5
      p <- if (q_tail) low else up
      tq <- per_call(function() qvemdar(p, n, lower.tail = q_tail))
      q_over <- is.na(tq)
    }
    # accuracy
    err_low <- NA_real_
    err_up <- NA_real_
    source_ref <- ""
    if (n <= 200 && have_gmp) {
      if (exact_used < EXACT_BUDGET) {
        t0 <- proc.time()[["elapsed"]]
        el <- exact_lower(n, q)
        exact_used <- exact_used + proc.time()[["elapsed"]] - t0
        err_low <- rel_err(low, as.numeric(el))
        err_up <- rel_err(up, as.numeric(1 - el))
        source_ref <- "exact"
      } else {
        skipped <- skipped + 1L
      }
    } else if (length(i)) {
      err_low <- rel_err(low, as.double(ref$P[i[1]]))
      err_up <- rel_err(up, as.double(ref$Q[i[1]]))
      source_ref <- "fixture"
    }
    rows[[length(rows) + 1]] <- data.frame(
      n = n, x = x, q = q, p_lower = low, p_upper = up,
      t_p_lower = tp[1], t_p_lower_log = tp[2], t_p_upper = tp[3],
      t_p_upper_log = tp[4], t_p = tp_max, t_d = td, t_q = tq,
      q_lower_tail = q_tail, p_over_cap = p_over, d_over_cap = is.na(td),
      q_over_cap = q_over, err_lower = err_low, err_upper = err_up,
      reference = source_ref)
  }
  exact_skipped[as.character(n)] <- skipped
  cat(sprintf("n = %g done (%.0f s so far)\n", n, proc.time()[["elapsed"]] - started))
}
res <- do.call(rbind, rows)
utils::write.csv(res, "bench/grid.csv", row.names = FALSE)

fmt_t <- function(t) ifelse(is.na(t), "over cap", sprintf("%.3g us", 1e6 * t))
fmt_e <- function(e, x) if (all(is.na(e))) "-" else {
  k <- which.max(e)
  sprintf("%.2g (x=%.4g)", e[k], x[k])
}
cat("\nOne thread. Time per call: median of 3 loops of >= 20 ms; pvemdar: the slowest of",
    "lower.tail x log.p; cap", CAP, "s per call.\n")
cat("ratios: time over the slowest pvemdar time at the same point; err: largest",
    "relative error (exact rationals for n <= 200, the fixture's rows above).\n\n")
tab <- do.call(rbind, lapply(ns, function(n) {
  r <- res[res$n == n, ]
  kp <- which.max(r$t_p)
  rd <- r$t_d / r$t_p
  rq <- r$t_q / r$t_p
  kd <- if (all(is.na(rd))) NA else which.max(rd)
  kq <- if (all(is.na(rq))) NA else which.max(rq)
  data.frame(
    n = formatC(n, format = "g", digits = 10),
    slowest_p = sprintf("%s (x=%.4g)", fmt_t(r$t_p[kp]), r$x[kp]),
    d_over_p = if (is.na(kd)) "-" else sprintf("%.3g (x=%.4g)", rd[kd], r$x[kd]),
    q_over_p = if (is.na(kq)) "-" else sprintf("%.3g (x=%.4g)", rq[kq], r$x[kq]),
    p_over_50us = sum(r$t_p > SLOW, na.rm = TRUE),
    over_cap = sum(r$p_over_cap | r$d_over_cap | r$q_over_cap),
    err_upper = fmt_e(r$err_upper, r$x),
    err_lower = fmt_e(r$err_lower, r$x),
    checked = sum(!is.na(r$err_lower) | !is.na(r$err_upper)),
    stringsAsFactors = FALSE)
}))
op <- options(width = 250)
print(tab, row.names = FALSE, right = FALSE)
options(op)
if (any(exact_skipped > 0)) {
  cat("\nexact points skipped (budget of", EXACT_BUDGET, "s per n):",
      paste(names(exact_skipped), exact_skipped, sep = ": ", collapse = ", "), "\n")
}

band <- function(mask, label) {
  cat("\n", label, ":\n", sep = "")
  any_ <- FALSE
  for (n in ns) {
    r <- res[res$n == n, ]
    m <- mask(r)
    m[is.na(m)] <- FALSE
    if (any(m)) {
      any_ <- TRUE
      cat(sprintf("  n = %-10s x = %s\n", formatC(n, format = "g", digits = 10), paste(signif(r$x[m], 4), collapse = ", ")))
    }
  }
  if (!any_) cat("  none\n")
}
band(function(r) r$t_p > SLOW | r$p_over_cap, "pvemdar over 50 us (or over cap)")
band(function(r) r$d_over_cap | r$q_over_cap, "dvemdar or qvemdar over cap")
band(function(r) r$err_upper > 1e-14, "upper tail relative error over 1e-14")
band(function(r) r$err_lower > 1e-15, "lower tail relative error over 1e-15")
cat(sprintf("\ntotal run time: %.0f s\n", proc.time()[["elapsed"]] - started))
