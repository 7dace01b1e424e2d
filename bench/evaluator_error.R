# Absolute error of P(D_n < d) from each evaluator, the data behind
# evaluator_error() in R/method.R, and the relative error of the upper tail
# pvemdar() returns with each method, the data behind the accuracy it states.
#
#   exact:   n = 5 .. 200 on a grid of d (multiples of 2^-12, so that the
#            rationals stay short) with sqrt(n) d from 0.3 to 4.3 by 0.1 and
#            from 1.6 to 2.8 by 0.025 (around the switch), against
#            exact rationals (tests/testthat/helper-exact.R: Steck's
#            determinant for P, the Smirnov-Birnbaum-Tingey sum for P+); the
#            errors are exact differences of the double result and the
#            rational, not of two doubles;
#   fixture: the high-precision reference values of
#            tests/testthat/fixtures/reference.csv (n = 100 .. 2e5 and one
#            n = 1e6 point); the vector recurrence up to n = 1e5 and only
#            where it takes under about 10 s, the matrix power everywhere.
#
# Writes bench/evaluator_error.csv (one row per evaluator and point) and
# bench/upper_tail_error.csv (one row per method and point: the upper tail
# from pvemdar(), from the one-sided form log_upper_sum() (src/upper_tail.cpp), from
# the plain correction 2 P+ (1 - P+^3), and from 1 - P of the evaluator that
# method uses), then prints the largest
# errors by n against the models.
#
#   Rscript bench/evaluator_error.R           both parts (about 5 min on 3 cores)
#   Rscript bench/evaluator_error.R exact     the exact part only
#   Rscript bench/evaluator_error.R fixture   the fixture only
#
# Run from the repository root against an installed vemdar.
args <- commandArgs(TRUE)
cores <- 3L
parts <- if (length(args)) args else c("exact", "fixture")
suppressPackageStartupMessages(library(vemdar))
ns <- asNamespace("vemdar")
source("tests/testthat/helper-exact.R")
methods <- c("auto", "vector", "matrix")

# The upper tail by each method and by each of its two forms: the
# one-sided form log_upper_sum() (src/upper_tail.cpp) and 1 - P from the evaluator the
# method uses, and the plain correction 2 P+ (1 - P+^3) for comparison, all
# from the package's own log P+. The methods are those whose evaluator is
# in ev.
upper_rows <- function(n, d, Q, ev, err_of) {
  lp <- ns$log_plus(d, n)
  corr <- exp(ns$log_upper_sum(lp, d, n))
  plain <- exp(log(2) + lp + log1p(-exp(3 * lp)))
  auto <- if (ns$use_matrix(n, 2 * floor(n * d) + 1)) "matrix" else "vector"
  me_all <- c(if (auto %in% names(ev)) "auto", intersect(c("vector", "matrix"), names(ev)))
  do.call(rbind, lapply(me_all, function(me) {
    got <- pvemdar(d, n, lower.tail = FALSE, method = me)
    e <- if (me == "auto") auto else me
    # which form pvemdar() returned: the nearer (1 - P comes through log1p())
    dc <- abs(got - corr)
    de <- abs(got - (1 - ev[[e]]))
    data.frame(n = n, d = d, x = sqrt(n) * d, Q = as.numeric(Q), method = me,
               evaluator = e, rel_err = err_of(got), rel_corr = err_of(corr),
               rel_plain = err_of(plain),
               rel_eval = err_of(1 - ev[[e]]),
               branch = if (dc < de) "correction" else if (de < dc) "evaluator" else "either")
  }))
}

exact_part <- function() {
  ngrid <- c(5, 8, 10, 12, 15, 20, 25, 30, 35, 40, 45, 49, 55, 60, 70, 80, 90,
             100, 115, 130, 150, 175, 200)
  cases <- do.call(rbind, lapply(ngrid, function(n) {
    # finer where the upper tail switches between its forms (Q ~ 1e-4 .. 1e-3)
    x <- c(seq(0.3, 4.3, by = 0.1), seq(1.6, 2.8, by = 0.025))
    d <- unique(round(x / sqrt(n) * 4096) / 4096)
    d <- d[d > 1 / n & d < 0.5]
    data.frame(n = rep(n, length(d)), d = d)
  }))
  # the big cases first, so that the cores finish together
  cases <- cases[order(-cases$n), ]
  res <- parallel::mclapply(seq_len(nrow(cases)), function(i) {
    n <- cases$n[i]; d <- cases$d[i]
    P <- exact_lower(n, d)
    Q <- 1 - P
    ev <- list(vector = .Call(ns$C_pvemdar2x, d, as.integer(n)),
               matrix = .Call(ns$C_pKolmogorov2x, d, as.integer(n)))
    evr <- do.call(rbind, lapply(names(ev), function(e) data.frame(
      source = "exact", evaluator = e, n = n, d = d, x = sqrt(n) * d,
      P = as.numeric(P), abs_err = as.numeric(gmp::as.bigq(ev[[e]]) - P),
      seconds = NA_real_)))
    up <- upper_rows(n, d, Q, ev, function(v) as.numeric((gmp::as.bigq(v) - Q) / Q))
    up$source <- "exact"
    # the gap's factor g = (2 P+ - Q) / (2 P+^4), and what the one-sided
    # form leaves of it, r = |g - (1 - 4d/3) P+(2d) / P+^4| (src/upper_tail.cpp), exactly
    pp <- exact_plus(n, d)
    g <- (2 * pp - Q) / (2 * pp^4)
    up$Pplus <- as.numeric(pp)
    up$one_minus_g <- as.numeric(1 - g)
    up$r <- as.numeric(abs(g - (1 - 4 * gmp::as.bigq(d) / 3) * exact_plus(n, 2 * d) / pp^4))
    list(ev = evr, up = up)
  }, mc.cores = cores, mc.preschedule = FALSE)
  list(ev = do.call(rbind, lapply(res, `[[`, "ev")),
       up = do.call(rbind, lapply(res, `[[`, "up")))
}

fixture_part <- function() {
  raw <- utils::read.csv("tests/testthat/fixtures/reference.csv", colClasses = "character")
  ref <- data.frame(n = as.numeric(raw$n), d = as.numeric(raw$d),
                    P = as.numeric(raw$P), Q = as.numeric(raw$Q),
                    Pplus = as.numeric(raw$Pplus))
  keep <- ref$n <= 2e5 | (ref$n == 1e6 & abs(ref$d * 1e3 - 0.8276) < 1e-6)
  raw <- raw[keep, ]
  ref <- ref[keep, ]
  evs <- ups <- list()
  for (i in seq_len(nrow(ref))) {
    n <- ref$n[i]; d <- ref$d[i]
    m <- 2 * floor(n * d) + 1
    run_vec <- n <= 1e5 && ns$evaluator_seconds(n, m)$vector < 10
    ev <- list()
    for (e in c("matrix", if (run_vec) "vector")) {
      t0 <- proc.time()[["elapsed"]]
      ev[[e]] <- if (e == "matrix") .Call(ns$C_pKolmogorov2x, d, as.integer(n)) else
        .Call(ns$C_pvemdar2x, d, as.integer(n))
      secs <- proc.time()[["elapsed"]] - t0
      # the reference has 30 digits: the difference of doubles loses
      # nothing that matters at 1e-17
      evs[[length(evs) + 1]] <- data.frame(
        source = "fixture", evaluator = e, n = n, d = d, x = d * sqrt(n),
        P = ref$P[i], abs_err = as.numeric(gmp::as.bigq(ev[[e]]) -
                                             ns_dec(raw$P[i])),
        seconds = secs)
    }
    # the upper tail where it is small enough for the correction to matter
    # and each method's evaluator has run
    if (d < 0.5 && ref$Q[i] < 0.05) {
      Qx <- ns_dec(raw$Q[i])
      up <- upper_rows(n, d, Qx, ev, function(v) as.numeric((gmp::as.bigq(v) - Qx) / Qx))
      up$source <- "fixture"
      up$Pplus <- ref$Pplus[i]
      up$one_minus_g <- NA_real_
      up$r <- NA_real_
      ups[[length(ups) + 1]] <- up
    }
  }
  list(ev = do.call(rbind, evs), up = do.call(rbind, ups))
}

# A decimal string as an exact rational.
ns_dec <- function(s) {
  s <- trimws(s)
  m <- regmatches(s, regexec("^([-+]?)([0-9]*)\\.?([0-9]*)[eE]?([-+]?[0-9]*)$", s))[[1]]
  digits <- paste0(m[3], m[4])
  e <- (if (nzchar(m[5])) as.integer(m[5]) else 0L) - nchar(m[4])
  v <- gmp::as.bigq(gmp::as.bigz(digits))
  v <- if (e >= 0) v * gmp::as.bigz(10)^e else v / gmp::as.bigz(10)^(-e)
  if (m[2] == "-") -v else v
}

old <- function(file) if (file.exists(file)) utils::read.csv(file) else NULL
ev_file <- "bench/evaluator_error.csv"
up_file <- "bench/upper_tail_error.csv"
ev_tab <- old(ev_file)
up_tab <- old(up_file)
for (p in parts) {
  t0 <- proc.time()[["elapsed"]]
  r <- if (p == "exact") exact_part() else fixture_part()
  cat(sprintf("%s part: %.0f s\n", p, proc.time()[["elapsed"]] - t0))
  # a part that is run replaces its own rows and keeps the other's (if the
  # file has the same columns)
  if (!identical(names(ev_tab), names(r$ev))) ev_tab <- NULL
  ev_tab <- ev_tab[ev_tab$source != p, ]
  r$up <- r$up[, c("source", setdiff(names(r$up), "source"))]
  if (setequal(names(up_tab), names(r$up))) r$up <- r$up[, names(up_tab)] else up_tab <- NULL
  up_tab <- up_tab[up_tab$source != p, ]
  ev_tab <- rbind(ev_tab, r$ev)
  up_tab <- rbind(up_tab, r$up)
}
ev_tab <- ev_tab[order(ev_tab$evaluator, ev_tab$n, ev_tab$d), ]
up_tab <- up_tab[order(up_tab$method, up_tab$n, up_tab$d), ]
utils::write.csv(ev_tab, ev_file, row.names = FALSE)
utils::write.csv(up_tab, up_file, row.names = FALSE)

options(width = 150)
agg <- aggregate(abs(abs_err) ~ evaluator + n, ev_tab, max)
names(agg)[3] <- "max_abs_err"
agg$model <- ns$evaluator_error(agg$n, agg$evaluator == "matrix")
agg$model_over_max <- agg$model / agg$max_abs_err
cat("\nLargest absolute error of P(D_n < d) by evaluator and n, against evaluator_error():\n")
print(agg[order(agg$evaluator, agg$n), ], digits = 3, row.names = FALSE)
for (e in c("vector", "matrix")) {
  a <- agg[agg$evaluator == e, ]
  i <- which.min(a$model_over_max)
  cat(sprintf("%s: smallest margin model / measured = %.2f at n = %g\n",
              e, a$model_over_max[i], a$n[i]))
}
cat("\nLargest relative error of the upper tail where Q >= 1e-300, by method and n",
    "(rel_corr, rel_eval: the two forms where each is taken):\n")
u <- up_tab[up_tab$Q >= 1e-300, ]
worst <- do.call(rbind, lapply(split(u, list(u$method, u$n), drop = TRUE), function(s) {
  i <- which.max(abs(s$rel_err))
  data.frame(method = s$method[1], n = s$n[1], max_rel = abs(s$rel_err[i]),
             at_x = s$x[i], Q = s$Q[i], branch = s$branch[i],
             corr_taken = max(c(0, abs(s$rel_corr[s$branch == "correction"]))),
             eval_taken = max(c(0, abs(s$rel_eval[s$branch == "evaluator"]))))
}))
print(worst[order(worst$method, worst$n), ], digits = 3, row.names = FALSE)
ex <- up_tab[up_tab$source == "exact" & up_tab$method == "matrix" & up_tab$Q < 0.05, ]
if (nrow(ex))
  cat(sprintf(paste0("\nexact, Q < 0.05: what the one-sided form leaves of the gap, r <= %.3g ",
                     "(n = %g); r n / |log P+| <= %.3g\n"), max(ex$r), ex$n[which.max(ex$r)],
              max(ex$r * ex$n / abs(log(ex$Pplus)))))
# What the bounds guarantee at the switch: the upper tail's relative error
# there is at most the evaluator's allowance over the tail, equal to the
# one-sided form's bound; "expected" puts the largest error measured at that
# n in place of the allowance.
cat("\nAt the switch, by evaluator and n: P+ there, the bound on the upper tail's relative",
    "error, and the evaluator's largest measured error over the tail there:\n")
sw <- do.call(rbind, lapply(c("vector", "matrix"), function(e) {
  nn <- c(5, 10, 20, 30, 49, 55, 100, 200, 500, 1e3, 3e3, 1e4, 3e4, 1e5, 2e5)
  err <- ns$evaluator_error(nn, rep(e == "matrix", length(nn)))
  pps <- exp(ns$sum_switch(err, nn))
  meas <- agg$max_abs_err[agg$evaluator == e][match(nn, agg$n[agg$evaluator == e])]
  data.frame(evaluator = e, n = nn, Pplus = pps, bound = err / (2 * pps - pps^2),
             form_bound = ns$upper_sum_error_refined(pps, nn),
             expected = meas / (2 * pps - pps^2))
}))
print(sw, digits = 3, row.names = FALSE)
cat(sprintf("\nover all: max relative error of the upper tail %.3g (%d points, %d methods)\n",
            max(abs(u$rel_err)), length(unique(paste(u$n, u$d))), length(unique(u$method))))
