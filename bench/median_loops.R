# Shared by bench/grid.R, bench/quantile_density.R and bench/far_lower.R (run from the
# repository root): the time of a call as the median of three loops. The
# defaults are the sourcing script's CAP and LOOP (seconds).

# seconds of one call of f(), or NA if it runs over cap seconds
one_call <- function(f, cap = CAP) {
  setTimeLimit(elapsed = cap, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  t0 <- proc.time()[["elapsed"]]
  ok <- tryCatch({ f(); TRUE }, error = function(e) FALSE)
  setTimeLimit(elapsed = Inf)
  t <- proc.time()[["elapsed"]] - t0
  if (!ok || t > cap) NA_real_ else t
}

# seconds per call: median of three loops of at least loop seconds each, NA
# if a first call runs over cap
per_call <- function(f, cap = CAP, loop = LOOP) {
  if (is.na(one_call(f, cap))) return(NA_real_)
  stats::median(vapply(1:3, function(i) {
    k <- 0L
    t0 <- proc.time()[["elapsed"]]
    repeat {
      f()
      k <- k + 1L
      t <- proc.time()[["elapsed"]] - t0
      if (t >= loop) break
    }
    t / k
  }, 0))
}
