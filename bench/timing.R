# Shared by the benchmark scripts (run from the repository root).
#
# Seconds per call of f(): the minimum over five measurements, each a batch
# of calls long enough (about `target` seconds) for the clock; for slow calls
# the minimum of three single runs, or one run above `slow` seconds.
time_call <- function(f, target = 0.2, slow = Inf) {
  t1 <- elapsed(f())
  if (t1 >= slow) return(t1)
  if (t1 >= target) {
    return(min(t1, replicate(2, elapsed(f()))))
  }
  reps <- 1
  repeat {
    t <- elapsed(for (i in seq_len(reps)) f())
    if (t >= target / 4) break
    reps <- reps * 4
  }
  reps <- max(1, round(reps * target / max(t, 1e-6)))
  min(replicate(5, elapsed(for (i in seq_len(reps)) f()))) / reps
}

# Wall-clock seconds of evaluating expr, to the microsecond (system.time()
# here resolves only milliseconds, which a batch of fast calls can fall
# under).
elapsed <- function(expr) {
  t0 <- as.double(Sys.time())
  expr
  as.double(Sys.time()) - t0
}
