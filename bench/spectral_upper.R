# Time per pair of the upper tail Q = P(D_n >= d) at sqrt(n) d = 1.6 .. 2.4:
# the spectral sum with P in double-double, the sum of exits, and what
# pvemdar(lower.tail = FALSE) takes ("auto"). Run from the package root with
# the build to time first in R_LIBS; run it with an older build's library to
# compare auto's times before and after.
library(vemdar)
nat <- vemdar:::native
# the sum's upper tail: vemdar_spectral(upper = TRUE), its own hook in older builds
sp <- if (!is.null(nat$vemdar_spectral_upper)) {
  function(d, n) .Call(nat$vemdar_spectral_upper, d, n)
} else if (!is.null(nat$vemdar_spectral)) {
  function(d, n) .Call(nat$vemdar_spectral, d, n, TRUE)
}
fe <- nat$vemdar_first_exit
per_pair <- function(f, reps) system.time(for (k in seq_len(reps)) f())[["elapsed"]] / reps
rows <- NULL
for (n in c(100, 333, 1000, 3000)) for (x in c(1.6, 2, 2.4)) {
  d <- x / sqrt(n)
  t_auto <- per_pair(function() pvemdar(d, n, lower.tail = FALSE), 40)
  t_sp <- if (!is.null(sp)) per_pair(function() sp(d, as.integer(n)), 40) else NA
  t_fe <- if (n <= 1000) per_pair(function() .Call(fe, d, as.integer(n)), 10) else NA
  rows <- rbind(rows, data.frame(n = n, x = x, auto_us = 1e6 * t_auto,
                                 spectral_upper_us = 1e6 * t_sp, exits_us = 1e6 * t_fe))
}
print(rows, digits = 3)
