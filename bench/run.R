# Benchmark of vemdar's two evaluators.
#
#   Rscript bench/run.R          full grid, prints the table, writes the plot
#   Rscript bench/run.R quick    n up to 10 000 only (well under a minute)
#
# Run from the repository root with vemdar installed (R_LIBS may point at a
# private library). The script installs nothing. Timings are elapsed seconds,
# the minimum over repeated runs; cells whose first run takes over `slow`
# seconds are run only once. The vector recurrence runs on one thread; the
# matrix power on 1, 2 and 4 (options(vemdar.threads)), and also at
# n = 1e6, where the vector recurrence would take hours.

args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args)) args[[1]] else "full"
stopifnot(mode %in% c("full", "quick"))
suppressPackageStartupMessages(library(vemdar))

slow <- 5        # seconds: a single run is enough above this
target <- 0.2    # seconds: batch quick calls up to about this per measurement

# Quantiles of the asymptotic Kolmogorov distribution,
# K(x) = 1 - 2 sum_{k >= 1} (-1)^(k-1) exp(-2 k^2 x^2), found by root search.
kolmogorov_limit <- function(x) {
  k <- 1:100
  vapply(x, function(y) 1 - 2 * sum((-1)^(k - 1) * exp(-2 * k^2 * y^2)), 0)
}
kolmogorov_quantile <- function(p) {
  uniroot(function(x) kolmogorov_limit(x) - p, c(0.3, 3), tol = 1e-12)$root
}

points <- c(median = kolmogorov_quantile(0.5),
            "5%" = kolmogorov_quantile(0.95),
            "0.1%" = kolmogorov_quantile(0.999))
ns <- if (mode == "quick") c(10, 100, 1000, 10000) else c(10, 100, 1000, 10000, 1e5, 1e6)
vector_max_n <- 1e5
thread_counts <- c(1L, 2L, 4L)
grid <- do.call(rbind, lapply(ns, function(n) {
  data.frame(n = as.integer(n),
             point = c("lower (nd=2)", names(points)),
             d = c(2 / n, points / sqrt(n)))
}))
grid$m <- 2L * as.integer(grid$n * grid$d) + 1L

source("bench/timing.R")
time_call_slow <- function(f) time_call(f, target = target, slow = slow)

vector_eval <- function(d, n) .Call(vemdar:::C_pvemdar2x, d, n)
matrix_eval <- function(d, n) .Call(vemdar:::C_pKolmogorov2x, d, n)

# Dense m x m products done by the repeated squaring: one per squaring and
# one per further set bit of n.
matrix_products <- function(n) {
  bits <- as.integer(intToBits(n))
  (floor(log2(n)) + sum(bits) - 1)
}

res <- grid
mat_cols <- paste0("matrix_", thread_counts, "t_s")
for (i in seq_len(nrow(grid))) {
  d <- grid$d[i]; n <- grid$n[i]; m <- grid$m[i]
  res$vector_s[i] <- if (n <= vector_max_n) time_call_slow(function() vector_eval(d, n)) else NA
  for (k in seq_along(thread_counts)) {
    options(vemdar.threads = thread_counts[k])
    res[[mat_cols[k]]][i] <- time_call_slow(function() matrix_eval(d, n))
  }
  res$auto_matrix[i] <- vemdar:::use_matrix(as.double(n), as.double(m))
  message(sprintf("n = %7d  m = %4d  vector %.4g s  matrix %s s",
                  n, m, res$vector_s[i],
                  paste(sprintf("%.4g", unlist(res[i, mat_cols])), collapse = " / ")))
}
res$matrix_s <- res$matrix_1t_s
res$ratio <- res$vector_s / res$matrix_s
res$vector_rate <- res$n * res$m^2 / 2 / res$vector_s
res$matrix_rate <- vapply(res$n, matrix_products, 0) * res$m^3 / res$matrix_s
res$auto_s <- ifelse(res$auto_matrix, res$matrix_s, res$vector_s)
res$auto_over_best <- res$auto_s / pmin(res$vector_s, res$matrix_s, na.rm = TRUE)

blas <- extSoftVersion()[["BLAS"]]
cpu <- tryCatch(trimws(sub("^[^:]*:", "", grep("^model name", readLines("/proc/cpuinfo"),
                                                value = TRUE)[1])),
                error = function(e) NA, warning = function(w) NA)
cat(sprintf("\nCPU: %s, %d logical cores; BLAS: %s\n", cpu, parallel::detectCores(),
            if (nzchar(blas)) blas else sessionInfo()$BLAS))
cat("Seconds per evaluation (minimum over repeated runs; one run above",
    slow, "s); vector on one thread, matrix on 1, 2 and 4;",
    "rates (one thread) in multiply-adds per second.\n\n")
show <- data.frame(n = res$n, point = res$point, d = signif(res$d, 4), m = res$m,
                   vector_s = signif(res$vector_s, 3), matrix_s = signif(res$matrix_s, 3),
                   "2t" = signif(res$matrix_2t_s, 3), "4t" = signif(res$matrix_4t_s, 3),
                   "vector/matrix" = signif(res$ratio, 3),
                   vector_rate = sprintf("%.2e", res$vector_rate),
                   matrix_rate = sprintf("%.2e", res$matrix_rate),
                   auto = ifelse(res$auto_matrix, "matrix", "vector"),
                   "auto/best" = round(res$auto_over_best, 2),
                   check.names = FALSE)
old <- options(width = 200)
print(show, row.names = FALSE)
options(old)
cat(sprintf("\nworst auto/best: %.3f\n", max(res$auto_over_best, na.rm = TRUE)))

if (mode == "full") {
  # The reference point of the speed goal: n = 1e5, d = 0.83 / sqrt(n),
  # through the package's own pvemdar() and its default method.
  n <- 100000L; d <- 0.83 / sqrt(n); m <- 2L * as.integer(n * d) + 1L
  for (k in thread_counts) {
    options(vemdar.threads = k)
    cat(sprintf("n = 1e5, d = 0.83/sqrt(n), m = %d: pvemdar() (method \"auto\") takes %.3f s on %d thread%s\n",
                m, time_call_slow(function() pvemdar(d, n)), k, if (k > 1) "s" else ""))
  }
}

dir.create("bench", showWarnings = FALSE)
keep <- res[c("n", "point", "d", "m", "vector_s", mat_cols)]
write.csv(keep, "bench/results.csv", row.names = FALSE)
if (mode == "full" && dir.exists("vignettes")) {
  write.csv(keep, "vignettes/bench.csv", row.names = FALSE)
}

png("bench/timing.png", width = 900, height = 600, res = 110)
pts <- unique(res$point)
cols <- c("grey40", "steelblue", "darkorange", "firebrick")[seq_along(pts)]
plot(range(res$n), range(unlist(res[c("vector_s", mat_cols)]), na.rm = TRUE), type = "n",
     log = "xy", xlab = "sample size n", ylab = "seconds per evaluation",
     main = "vemdar: time of each evaluator", xaxt = "n")
axis(1, at = ns, labels = format(ns, big.mark = " ", scientific = FALSE, trim = TRUE))
for (k in seq_along(pts)) {
  s <- res[res$point == pts[k], ]
  lines(s$n, s$vector_s, col = cols[k], lwd = 2, type = "b", pch = 16)
  lines(s$n, s$matrix_1t_s, col = cols[k], lwd = 2, lty = 2, type = "b", pch = 1)
  lines(s$n, s$matrix_4t_s, col = cols[k], lwd = 1, lty = 3, type = "b", pch = 2)
}
legend("topleft", bty = "n",
       legend = c(paste("d at", pts), "vector recurrence", "matrix power, 1 thread",
                  "matrix power, 4 threads"),
       col = c(cols, "black", "black", "black"), lty = c(rep(1, length(pts)), 1, 2, 3),
       pch = c(rep(NA, length(pts)), 16, 1, 2), lwd = c(rep(2, length(pts)), 2, 2, 1))
invisible(dev.off())
cat("wrote bench/timing.png and bench/results.csv\n")
