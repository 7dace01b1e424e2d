# The spectral sum over the leading eigenpairs of H (src/perron.cpp) beside
# pvemdar()'s default choice and the exact evaluator the cost model picks.
#
# Why: the sum answers method = "auto" in the bulk at moderate n where its
# time model beats both evaluators; this shows by how much, and where the
# expansion or the one-sided sum answers faster anyway.
#
# How: Rscript bench/spectral.R  (from the repository root, against the
# installed vemdar; point R_LIBS at a private library if you like). One
# thread. Each call is repeated until at least 20 ms have passed, and the
# time per call is the median of three such loops; an evaluator call over
# 0.5 s on its own is not timed (NA). Against a build without the sum's
# hook the sum's columns are NA, so that the same script gives the "auto"
# column of an older build. Prints, per (n, x = sqrt(n) q): the order m,
# the count of eigenpairs the sum took, whether "auto" takes it, and the
# microseconds of pvemdar(q, n), of the sum and of the evaluator.

library(vemdar)
options(vemdar.threads = 1)
nat <- vemdar:::native
spectral <- nat[["vemdar_spectral"]]

per_call <- function(f) {
  t <- numeric(3)
  for (k in 1:3) {
    count <- 0
    t0 <- proc.time()[[3]]
    repeat {
      f()
      count <- count + 1
      el <- proc.time()[[3]] - t0
      if (el >= 0.02) break
    }
    t[k] <- el / count
  }
  median(t)
}

capped <- function(f, cap = 0.5) {
  t0 <- proc.time()[[3]]
  f()
  if (proc.time()[[3]] - t0 > cap) NA else per_call(f)
}

ns <- c(100, 333, 1e3, 3e3, 1e4, 3e4, 1e5)
xs <- c(0.1, 0.2, 0.3, 0.5, 0.8, 1, 1.5, 2, 3)
rows <- list()
for (n in ns) for (x in xs) {
  q <- x / sqrt(n)
  if (n * q <= 1) next
  m <- 2 * floor(n * q) + 1
  mat <- .Call(nat$vemdar_cost_model, n, m)[1, 3]
  s <- if (is.null(spectral)) rep(NA, 4) else .Call(spectral, q, as.integer(n), FALSE)
  t_auto <- per_call(function() pvemdar(q, n))
  t_sp <- if (is.null(spectral)) NA else per_call(function() .Call(spectral, q, as.integer(n), FALSE))
  t_ev <- capped(function() .Call(nat$vemdar_evaluate, q, as.integer(n), as.integer(mat)))
  rows[[length(rows) + 1]] <- data.frame(
    n = n, x = x, m = m, modes = s[3], auto_takes = s[4] == 1,
    auto_us = round(t_auto * 1e6, 1), spectral_us = round(t_sp * 1e6, 1),
    evaluator = if (mat == 1) "matrix" else "vector", evaluator_us = round(t_ev * 1e6, 1))
}
print(do.call(rbind, rows), row.names = FALSE)
