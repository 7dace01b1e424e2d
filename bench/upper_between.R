# Time per pair (one thread, median of three loops of 20 ms) of the upper
# tail pvemdar(q, n, lower.tail = FALSE) between the accuracy grid's sample
# sizes, n = 5000 .. 1e5, sqrt(n) q = 1.05 .. 3.5: the pairs where the
# upper tail's formula is chosen by its bound relative to Q. Run from the
# package root with the build to time first in R_LIBS; run it again with an
# older build's library to compare.
library(vemdar)
options(vemdar.threads = 1)
CAP <- 5
LOOP <- 0.02
source("bench/median_loops.R")
pts <- data.frame(n = c(5000, 5000, 7000, 7000, 1e4, 1e4, 1.5e4, 2e4, 2e4, 3e4, 5e4, 5e4, 7e4, 1e5, 1e5),
                  x = c(1.75, 2, 1.55, 1.95, 1.75, 2, 2.05, 1.05, 2.4, 1.5, 2, 2.95, 2.5, 2.5, 3.5))
pts$us <- vapply(seq_len(nrow(pts)), function(i) {
  d <- pts$x[i] / sqrt(pts$n[i])
  1e6 * per_call(function() pvemdar(d, pts$n[i], lower.tail = FALSE))
}, 0)
print(format(pts, digits = 3), row.names = FALSE)
