# Times of pvemdar2(): the two-sided p-value at the 5 % point
# q = 1.358 sqrt((m + n) / (m n)) on one thread, equal and unequal sizes,
# with and without ties (the pooled sample on 50 distinct values).
# Usage: Rscript bench/two_sample.R [largest size, default 1e6]
library(vemdar)
args <- commandArgs(trailingOnly = TRUE)
top <- if (length(args)) as.numeric(args[[1]]) else 1e6

# seconds per call, repeated to at least 0.2 s
per_call <- function(f) {
  reps <- 1
  repeat {
    t <- system.time(for (r in seq_len(reps)) f())[["elapsed"]]
    if (t >= 0.2 || reps >= 1e4) return(t / reps)
    reps <- reps * if (t < 0.02) 10 else 2
  }
}

row <- function(m, n, ties) {
  q <- 1.358 * sqrt((m + n) / (m * n))
  z <- if (ties) sample(50, m + n, replace = TRUE) else NULL
  p <- pvemdar2(q, m, n, lower.tail = FALSE, ties = z)
  t <- per_call(function() pvemdar2(q, m, n, lower.tail = FALSE, ties = z))
  data.frame(m = m, n = n, ties = ties, p = signif(p, 6), ms = signif(1000 * t, 3))
}

set.seed(1)
targets <- rbind(
  cbind(row(1e4, 1e4, FALSE), target_ms = 0.1),
  cbind(row(1e4, 9e3, FALSE), target_ms = 5),
  cbind(row(1e5, 7e4, FALSE), target_ms = 50),
  cbind(row(1e4, 9e3, TRUE), target_ms = 2),
  if (top >= 1e6) cbind(row(1e6, 9e5, FALSE), target_ms = 2000)
)
cat("Targets:\n")
print(targets, row.names = FALSE)

sizes <- 10^(1:6)
sizes <- sizes[sizes <= top]
grid <- do.call(rbind, lapply(sizes, function(m) rbind(
  row(m, m, FALSE), row(m, round(0.7 * m), FALSE),
  if (m >= 100) row(m, m, TRUE), if (m >= 100) row(m, round(0.7 * m), TRUE))))
cat("\nSizes:\n")
print(grid, row.names = FALSE)
