# Cost of the R layer of pvemdar() at small n: the time of pvemdar() minus
# the time of the evaluator routines alone on the pairs pvemdar() hands them,
# per element for a vector of 1e4 elements and for single calls, both
# tails, q spread over the support. Also the one-sided sum at n = 1e9 and a
# critical value at n = 1e5 against one evaluation.
#
# Usage: Rscript bench/rlayer.R [quick]
# Runs against the installed vemdar (point R_LIBS at a private library).
# Timings are the minimum over repeated runs (the machine is shared).

suppressPackageStartupMessages(library(vemdar))
ns <- asNamespace("vemdar")
quick <- "quick" %in% commandArgs(trailingOnly = TRUE)
reps <- if (quick) 3 else 7

# Minimum over reps of the elapsed time of `times` calls of f, per call.
timed <- function(f, times = 1) {
  best <- Inf
  for (r in seq_len(reps)) {
    t0 <- proc.time()[["elapsed"]]
    for (i in seq_len(times)) f()
    best <- min(best, proc.time()[["elapsed"]] - t0)
  }
  best / times
}

# The pairs pvemdar() gives the evaluators, recorded by wrapping the
# package's internal evaluate_pairs(q, n, mat).
recorded <- function(call) {
  orig <- get("evaluate_pairs", ns)
  seen <- list()
  rec <- function(q, n, mat) {
    seen[[length(seen) + 1]] <<- list(q = q, n = n, mat = mat)
    orig(q, n, mat)
  }
  utils::assignInNamespace("evaluate_pairs", rec, ns)
  on.exit(utils::assignInNamespace("evaluate_pairs", orig, ns))
  call()
  seen
}

# Time of the evaluator routines alone on the recorded pairs.
evaluator_time <- function(seen, times) {
  if (!length(seen)) return(0)
  timed(function() for (s in seen) {
    iv <- which(!s$mat)
    if (length(iv))
      .Call(ns$C_pvemdar, s$q[iv], as.integer(s$n[iv]), length(iv))
    for (i in which(s$mat)) .Call(ns$C_pKolmogorov2x, s$q[i], as.integer(s$n[i]))
  }, times)
}

set.seed(1)
rows <- list()
for (n in c(10, 50, 100)) for (lower in c(TRUE, FALSE)) {
  # q over the support [1/(2n), 1] and a little beyond its ends
  q <- runif(1e4, 0.4 / n, 1.05)
  vec <- function() pvemdar(q, n, lower.tail = lower)
  t_vec <- timed(vec)
  e_vec <- evaluator_time(recorded(vec), 1)
  qs <- q[1:200]
  singles <- function() for (x in qs) pvemdar(x, n, lower.tail = lower)
  t_one <- timed(singles, 10) / length(qs)
  seen <- list()
  for (x in qs) seen <- c(seen, recorded(function() pvemdar(x, n, lower.tail = lower)))
  e_one <- evaluator_time(seen, 10) / length(qs)
  rows[[length(rows) + 1]] <- data.frame(
    n = n, tail = if (lower) "lower" else "upper",
    vec_us = 1e6 * t_vec / length(q), vec_eval_us = 1e6 * e_vec / length(q),
    vec_layer_us = 1e6 * (t_vec - e_vec) / length(q),
    one_us = 1e6 * t_one, one_eval_us = 1e6 * e_one, one_layer_us = 1e6 * (t_one - e_one))
}
tab <- do.call(rbind, rows)
cat("pvemdar() at small n, microseconds per element: vectorised over 1e4 q in\n",
    "[0.4/n, 1.05] (vec) and single calls (one); *_eval is the evaluator routines\n",
    "alone on the pairs pvemdar() gave them, *_layer the rest\n", sep = "")
print(format(tab, digits = 3), row.names = FALSE)

# one run where a call takes over a second
big <- function(expr) {
  t1 <- system.time(eval(expr))[["elapsed"]]
  1e3 * if (t1 > 1) t1 else timed(function() eval(expr))
}
cat(sprintf("\npvemdar(0.2, 1e9): %.2f ms\n", big(quote(pvemdar(0.2, 1e9)))))
d7 <- 0.83 / sqrt(1e7)
cat(sprintf("pvemdar(0.83/sqrt(1e7), 1e7): %.2f ms, lower.tail = FALSE: %.2f ms\n",
            big(quote(pvemdar(d7, 1e7))), big(quote(pvemdar(d7, 1e7, lower.tail = FALSE)))))
cat(sprintf("pvemdar(0.2, 1e9, lower.tail = FALSE, log.p = TRUE): %.2f ms\n",
            big(quote(pvemdar(0.2, 1e9, lower.tail = FALSE, log.p = TRUE)))))
if ("alternative" %in% names(formals(pvemdar)))
  cat(sprintf("pvemdar(0.5, 1000, lower.tail = FALSE, log.p = TRUE, alternative = \"greater\"): %.3f ms\n",
              big(quote(pvemdar(0.5, 1000, lower.tail = FALSE, log.p = TRUE,
                                alternative = "greater")))))

if (!quick) {
  reps <- 3
  for (n in c(1e4, 1e5)) {
    tq <- big(quote(qvemdar(0.05, n, lower.tail = FALSE))) / 1e3
    crit <- qvemdar(0.05, n, lower.tail = FALSE)
    tp <- big(quote(pvemdar(crit, n, lower.tail = FALSE))) / 1e3
    cat(sprintf("qvemdar(0.05, %g, lower.tail = FALSE) = %.10g: %.3f s; pvemdar there %.3f s (ratio %.2f)\n",
                n, crit, tq, tp, tq / tp))
  }
}
