# threads_pairs.R: how much a long vector of pairs gains from the worker
# threads (options(vemdar.threads)) in pvemdar(), dvemdar() and qvemdar().
#
# Why: from 4096 pairs on, the pairs are cut into chunks that the main
# thread and the pool's workers take in turn; the cheap pairs (closed forms,
# the one-sided sum, the expansion, the dominant eigenvalue: microseconds
# each at n = 1e5) gain about the thread count, while the pairs left to the
# exact evaluators run after the split as before (with the evaluators' own
# threads). The values do not depend on the thread count (the tests check
# that); only the time does.
#
# How: Rscript bench/threads_pairs.R (with R_LIBS pointing at the build to
# time). The machine may be shared: the load average is printed first, and
# each time is the median of 3 runs. Cases: 1e6 pairs at n = 1e5 with
# x = sqrt(n) q (or the probability) spread over the bulk, and mixed
# vectors at n = 1e3 and 1e4, where most pairs need an evaluator or a long
# sum (hundreds of microseconds to milliseconds each), so that fewer pairs
# keep a run to seconds. Prints, per case, seconds on 1, 2 and 4 threads
# and the ratios to 1 thread.

library(vemdar)

cat("load average:", readLines("/proc/loadavg", warn = FALSE)[1], "\n")

median_time <- function(f, threads, reps = 3) {
  old <- options(vemdar.threads = threads)
  on.exit(options(old))
  median(replicate(reps, system.time(f())[["elapsed"]]))
}

run_case <- function(label, f) {
  t <- vapply(c(1, 2, 4), function(th) median_time(f, th), 0)
  cat(sprintf("%-34s %8.3f %8.3f %8.3f   x%.2f  x%.2f\n", label, t[1], t[2], t[3],
              t[1] / t[2], t[1] / t[3]))
}

cat(sprintf("%-34s %8s %8s %8s   %s\n", "case (pairs, n)", "1 thr", "2 thr", "4 thr",
            "ratios 1/2, 1/4"))

set.seed(1)
n <- 1e5
x <- runif(1e6, 0.3, 3)
q <- x / sqrt(n)
p <- runif(1e6, 0.01, 0.99)
run_case("pvemdar 1e6, n = 1e5", function() pvemdar(q, n))
run_case("dvemdar 1e6, n = 1e5", function() dvemdar(q, n))
run_case("qvemdar 1e6, n = 1e5", function() qvemdar(p, n))

# mixed: x over 0.3 .. 3 (every region of the two-sided law), sizes for
# seconds a run
# (qvemdar at n = 1e4 takes about 10 ms a pair: 1000 pairs, below the split)
mixed <- list(list(n = 1e3, p = 2e4, d = 1e4, q = 5e3),
              list(n = 1e4, p = 4200, d = 4200, q = 1e3))
for (m in mixed) {
  qm <- function(k) runif(k, 0.3, 3) / sqrt(m$n)
  qp <- qm(m$p)
  qd <- qm(m$d)
  pq <- runif(m$q, 0.01, 0.99)
  run_case(sprintf("pvemdar %g mixed, n = %g", m$p, m$n), function() pvemdar(qp, m$n))
  run_case(sprintf("dvemdar %g mixed, n = %g", m$d, m$n), function() dvemdar(qd, m$n))
  run_case(sprintf("qvemdar %g mixed, n = %g", m$q, m$n), function() qvemdar(pq, m$n))
}
