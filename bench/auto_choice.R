# How much slower method = "auto" is than the faster of the two exact
# evaluators, over the pairs where it has to choose between them.
#
#   Rscript bench/auto_choice.R [threads]   (threads: 1, the default, or
#                                            "default" for the default count)
#
# Times pvemdar(q, n) with method = "vector", "matrix" and "auto" on a grid of
# n from 2 to 1e5 (12 values, log-spaced) by x = sqrt(n) q (10 values,
# log-spaced in 0.1 .. 3), keeping 1/n < q < 1/2 (where an evaluator can be
# needed) and only pairs where both evaluators answer within the memory
# budget and within 2 s. Each time is the median of three loops of at least
# 20 ms. Prints each pair's times and auto / fastest, the worst ratio per n,
# the worst overall with its point and the count above 1.10, and the same
# for the decision alone (the forced time of the evaluator the cost model
# picks over the faster one's: the forced calls cost a little more than
# "auto"'s evaluator, which dilutes the first ratio); writes a .csv in the
# session's temporary directory. "auto" may answer by the one-sided sum or
# the expansion where those meet the accuracy, which the ratio then shows.
suppressPackageStartupMessages(library(vemdar))
args <- commandArgs(TRUE)
threads <- if (length(args) && args[1] == "default") NULL else 1L
options(vemdar.threads = threads)
label <- if (is.null(threads)) "default" else "1"

# Seconds per call: median of three loops of at least 20 ms, the loop's
# length found by doubling it from one call.
time_pair <- function(f) {
  reps <- 1L
  repeat {
    s <- as.double(Sys.time())
    for (i in seq_len(reps)) f()
    if (as.double(Sys.time()) - s >= 0.02) break
    reps <- reps * 2L
  }
  t <- replicate(3, {
    s <- as.double(Sys.time())
    for (i in seq_len(reps)) f()
    as.double(Sys.time()) - s
  })
  median(t) / reps
}

# Seconds of one call, or NA where it is refused or runs over the cap.
first_time <- function(q, n, method) {
  tryCatch(system.time(pvemdar(q, n, method = method))[[3]], error = function(e) NA)
}

ns <- unique(round(10^seq(log10(2), 5, length.out = 12)))
xs <- signif(10^seq(-1, log10(3), length.out = 10), 3)
grid <- expand.grid(x = xs, n = ns)
grid$q <- grid$x / sqrt(grid$n)
grid <- grid[grid$q > 1 / grid$n & grid$q < 0.5, ]
grid$m <- 2 * floor(grid$n * grid$q) + 1
# the vector recurrence costs about n m^2 / 2 multiply-adds at ~1e9 a second:
# leave out the pairs it would take far over the cap on
grid <- grid[grid$n * grid$m^2 / 2 < 3e9, ]
grid$tv <- grid$tm <- grid$ta <- NA_real_
for (i in seq_len(nrow(grid))) {
  q <- grid$q[i]; n <- grid$n[i]
  ok <- TRUE
  for (meth in c("vector", "matrix")) {
    t1 <- first_time(q, n, meth)
    if (is.na(t1) || t1 > 2) ok <- FALSE
  }
  if (!ok) next
  grid$tv[i] <- time_pair(function() pvemdar(q, n, method = "vector"))
  grid$tm[i] <- time_pair(function() pvemdar(q, n, method = "matrix"))
  grid$ta[i] <- time_pair(function() pvemdar(q, n))
}
grid <- grid[!is.na(grid$ta), ]
grid$choice <- ifelse(vemdar:::use_matrix(grid$n, grid$m), "matrix", "vector")
grid$ratio <- grid$ta / pmin(grid$tv, grid$tm)
# the decision alone: the forced time of the evaluator the cost model picks
# over the faster one (both forced calls carry the same overheads)
grid$chosen <- ifelse(grid$choice == "matrix", grid$tm, grid$tv) / pmin(grid$tv, grid$tm)
cat("threads:", label, "\n")
print(transform(grid, q = signif(q, 4), tv = signif(tv, 3), tm = signif(tm, 3),
                ta = signif(ta, 3), ratio = round(ratio, 3), chosen = round(chosen, 3)),
      row.names = FALSE)
worst <- do.call(rbind, lapply(split(grid, grid$n), function(g) g[which.max(g$ratio), ]))
cat("\nworst auto / fastest per n:\n")
print(transform(worst, q = signif(q, 4), tv = signif(tv, 3), tm = signif(tm, 3),
                ta = signif(ta, 3), ratio = round(ratio, 3), chosen = round(chosen, 3))[
                  c("n", "x", "m", "tv", "tm", "ta", "choice", "ratio", "chosen")], row.names = FALSE)
w <- grid[which.max(grid$ratio), ]
cat(sprintf("\nworst: %.3f at n = %g, x = %g (m = %d); pairs above 1.10: %d of %d\n",
            w$ratio, w$n, w$x, w$m, sum(grid$ratio > 1.10), nrow(grid)))
w <- grid[which.max(grid$chosen), ]
cat(sprintf("the chosen evaluator over the faster, forced: worst %.3f at n = %g, x = %g (m = %d); above 1.10: %d\n",
            w$chosen, w$n, w$x, w$m, sum(grid$chosen > 1.10)))
out <- file.path(tempdir(), sprintf("auto_choice_%s.csv", label))
write.csv(grid, out, row.names = FALSE)
cat("written:", out, "\n")
