# Cost of the R layer of pvemdar() at small n: the time of pvemdar() minus
# the time of the compiled routine it calls (vemdar_p) alone on the same
# arguments, per element for a vector of 1e4 elements and for single calls,
# both tails, q spread over the support; and the whole time per element.
# Also vemdar.test() at n = 50, large-n calls, and critical values.
#
# Usage: Rscript bench/rlayer.R [quick]
# Runs against the installed vemdar (point R_LIBS at a private library).
# Timings are the minimum over repeated runs (the machine is shared).

suppressPackageStartupMessages(library(vemdar))
ns <- asNamespace("vemdar")
quick <- "quick" %in% commandArgs(trailingOnly = TRUE)
reps <- if (quick) 3 else 7

# Minimum over reps of the elapsed time of `times` calls of f, per call
# (Sys.time() resolves microseconds; proc.time() here only milliseconds).
timed <- function(f, times = 1) {
  best <- Inf
  for (r in seq_len(reps)) {
    t0 <- as.double(Sys.time())
    for (i in seq_len(times)) f()
    best <- min(best, as.double(Sys.time()) - t0)
  }
  best / times
}

engine <- vemdar:::native$vemdar_p
set.seed(1)
rows <- list()
for (n in c(10, 50, 100)) for (lower in c(TRUE, FALSE)) {
  # q over the support [1/(2n), 1] and a little beyond its ends
  q <- runif(1e4, 0.4 / n, 1.05)
  t_vec <- timed(function() pvemdar(q, n, lower.tail = lower))
  e_vec <- timed(function() .Call(engine, q, n, lower, FALSE, "auto", "two.sided"))
  qs <- q[1:200]
  t_one <- timed(function() for (x in qs) pvemdar(x, n, lower.tail = lower), 10) / length(qs)
  e_one <- timed(function() for (x in qs) .Call(engine, x, n, lower, FALSE, "auto", "two.sided"),
                 10) / length(qs)
  rows[[length(rows) + 1]] <- data.frame(
    n = n, tail = if (lower) "lower" else "upper",
    vec_us = 1e6 * t_vec / length(q), vec_engine_us = 1e6 * e_vec / length(q),
    vec_layer_us = 1e6 * (t_vec - e_vec) / length(q),
    one_us = 1e6 * t_one, one_engine_us = 1e6 * e_one, one_layer_us = 1e6 * (t_one - e_one))
}
tab <- do.call(rbind, rows)
cat("pvemdar() at small n, microseconds per element: vectorised over 1e4 q in\n",
    "[0.4/n, 1.05] (vec) and single calls (one); *_engine is the compiled routine\n",
    "alone on the same arguments (the `for` loop's own cost included for one),\n",
    "*_layer the rest\n", sep = "")
print(format(tab, digits = 3), row.names = FALSE)

x50 <- lapply(1:2000, function(i) runif(50))
t_test <- timed(function() for (x in x50) vemdar.test(x, "punif"), 1) / 2000
cat(sprintf("\nvemdar.test(x, \"punif\") at n = 50: %.1f us a call (2000 calls)\n", 1e6 * t_test))

# one run where a call takes over a second
big <- function(expr) {
  t1 <- system.time(eval(expr))[["elapsed"]]
  # calls under a millisecond are repeated to outlast the clock's steps
  times <- if (t1 < 0.01) 100 else 1
  1e3 * if (t1 > 1) t1 else timed(function() eval(expr), times)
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
