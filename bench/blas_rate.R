# Rate of the vector recurrence against the BLAS's own ddot_ on the same
# vector lengths (m, then m - 2 down to 1 per step), both in cache.
#
#   Rscript bench/blas_rate.R
#   OPENBLAS_NUM_THREADS=1 LD_PRELOAD=/path/to/openblas/libblas.so.3 Rscript bench/blas_rate.R
#
# The second form measures another BLAS without changing the system's
# choice. ddot_rate.c is compiled against the BLAS R was built to use
# (R CMD config BLAS_LIBS) and run in the same environment.
suppressPackageStartupMessages(library(vemdar))
ms <- c(21, 51, 101, 201, 525, 1235)
exe <- file.path(tempdir(), "ddot_rate")
blas <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "BLAS_LIBS"), stdout = TRUE)
cc <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE)
status <- system(paste(cc, "-O2 -o", shQuote(exe), shQuote("bench/ddot_rate.c"), blas))
if (status != 0) stop("could not compile bench/ddot_rate.c")
cat("BLAS:", sessionInfo()$BLAS, "\n")
alone <- system2(exe, as.character(ms), stdout = TRUE)
madds <- function(m) m + (m - 2) * (m - 1) / 2   # one step's dot-product lengths
for (i in seq_along(ms)) {
  m <- ms[i]
  n <- as.integer(max(200, min(20000, 3e8 / madds(m))))
  d <- ((m - 1) / 2 + 0.5) / n
  best <- Inf
  for (r in 1:5) {
    best <- min(best, system.time(.Call(vemdar:::C_pvemdar2x, d, n))[["elapsed"]])
  }
  cat(sprintf("%s   recurrence %.3g multiply-adds/s\n", alone[i], madds(m) * n / best))
}
