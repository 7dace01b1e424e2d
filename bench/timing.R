# Shared by the benchmark scripts (run from the repository root).
#
# Seconds per call of f(): the minimum over five measurements, each a batch
# of calls long enough (about `target` seconds) for the clock; for slow calls
# the minimum of three single runs, or one run above `slow` seconds.
time_call <- function(f, target = 0.2, slow = Inf) {
  t1 <- system.time(f())[["elapsed"]]
  if (t1 >= slow) return(t1)
  if (t1 >= target) {
    return(min(t1, replicate(2, system.time(f())[["elapsed"]])))
  }
  reps <- 1
  repeat {
    t <- system.time(for (i in seq_len(reps)) f())[["elapsed"]]
    if (t >= target / 4) break
    reps <- reps * 4
  }
  reps <- max(1, round(reps * target / max(t, 1e-3)))
  min(replicate(5, system.time(for (i in seq_len(reps)) f())[["elapsed"]])) / reps
}
