# Benchmark of vemdar's two evaluators.
#
#   Rscript bench/run.R          full grid, prints the table, writes the plot
#   Rscript bench/run.R quick    n up to 10 000 only (well under a minute)
#   Rscript bench/run.R peer     the same pairs against the CRAN package
#                                KSgeneral (installed into a private library
#                                under tempdir()'s parent on first use)
#
# Run from the repository root with vemdar installed (R_LIBS may point at a
# private library). The script installs nothing except in peer mode.
# Timings are elapsed seconds on one core, the minimum over repeated runs;
# cells whose first run takes over `slow` seconds are run only once.

args <- commandArgs(trailingOnly = TRUE)
mode <- if (length(args)) args[[1]] else "full"
stopifnot(mode %in% c("full", "quick", "peer"))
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
ns <- if (mode == "quick") c(10, 100, 1000, 10000) else c(10, 100, 1000, 10000, 1e5)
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

# KSgeneral is installed, on first use only, into a private library
# ($VEMDAR_PEER_LIB, default vemdar-peer-lib beside tempdir()). It needs the
# FFTW development files (Debian: libfftw3-dev) and Rcpp. Its current CRAN
# release calls an unqualified gcd() that GCC 12's C++14 library does not
# declare, so it is compiled as C++17 with <numeric>'s std::gcd in scope.
peer_install <- function(lib) {
  shim <- file.path(tempdir(), "gcd-shim.h")
  writeLines(c("#include <numeric>", "using std::gcd;"), shim)
  mk <- file.path(tempdir(), "peer-Makevars")
  writeLines(c(sprintf("CXX = %s -std=gnu++17", system2(file.path(R.home("bin"), "R"),
                                                        c("CMD", "config", "CXX17"),
                                                        stdout = TRUE)),
               sprintf("CXXFLAGS = -g -O2 -include %s", shim)), mk)
  old <- Sys.getenv("R_MAKEVARS_USER", NA)
  Sys.setenv(R_MAKEVARS_USER = mk)
  on.exit(if (is.na(old)) Sys.unsetenv("R_MAKEVARS_USER") else
            Sys.setenv(R_MAKEVARS_USER = old))
  message("installing KSgeneral into ", lib)
  install.packages("KSgeneral", lib = lib, repos = "https://cloud.r-project.org")
}

peer_mode <- function() {
  lib <- Sys.getenv("VEMDAR_PEER_LIB", file.path(dirname(tempdir()), "vemdar-peer-lib"))
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  .libPaths(c(lib, .libPaths()))
  if (!requireNamespace("KSgeneral", lib.loc = lib, quietly = TRUE)) peer_install(lib)
  ccdf <- getExportedValue(asNamespace(loadNamespace("KSgeneral", lib.loc = lib)),
                           "cont_ks_c_cdf")
  out <- grid
  for (i in seq_len(nrow(grid))) {
    d <- grid$d[i]; n <- grid$n[i]
    auto <- if (vemdar:::use_matrix(n, grid$m[i])) matrix_eval else vector_eval
    ours <- auto(d, n)
    theirs <- ccdf(d, n)
    out$vemdar_s[i] <- time_call_slow(function() auto(d, n))
    out$peer_s[i] <- time_call_slow(function() ccdf(d, n))
    out$upper[i] <- 1 - ours
    out$peer_upper[i] <- theirs
    out$abs_diff[i] <- abs((1 - ours) - theirs)
  }
  out$speedup <- out$peer_s / out$vemdar_s
  old <- options(width = 200)
  print(format(out, digits = 4), row.names = FALSE)
  options(old)
  invisible(out)
}

if (mode == "peer") {
  peer_mode()
  quit(save = "no")
}

res <- grid
for (i in seq_len(nrow(grid))) {
  d <- grid$d[i]; n <- grid$n[i]; m <- grid$m[i]
  res$vector_s[i] <- time_call_slow(function() vector_eval(d, n))
  res$matrix_s[i] <- time_call_slow(function() matrix_eval(d, n))
  res$auto_matrix[i] <- vemdar:::use_matrix(n, m)
  message(sprintf("n = %6d  m = %4d  vector %.4g s  matrix %.4g s",
                  n, m, res$vector_s[i], res$matrix_s[i]))
}
res$ratio <- res$vector_s / res$matrix_s
res$vector_rate <- res$n * res$m^2 / 2 / res$vector_s
res$matrix_rate <- vapply(res$n, matrix_products, 0) * res$m^3 / res$matrix_s
res$auto_s <- ifelse(res$auto_matrix, res$matrix_s, res$vector_s)
res$auto_over_best <- res$auto_s / pmin(res$vector_s, res$matrix_s)

blas <- extSoftVersion()[["BLAS"]]
cat(sprintf("\nBLAS: %s\n", if (nzchar(blas)) blas else sessionInfo()$BLAS))
cat("Seconds per evaluation (minimum over repeated runs; one run above",
    slow, "s); rates in multiply-adds per second.\n\n")
show <- data.frame(n = res$n, point = res$point, d = signif(res$d, 4), m = res$m,
                   vector_s = signif(res$vector_s, 3), matrix_s = signif(res$matrix_s, 3),
                   "vector/matrix" = signif(res$ratio, 3),
                   vector_rate = sprintf("%.2e", res$vector_rate),
                   matrix_rate = sprintf("%.2e", res$matrix_rate),
                   auto = ifelse(res$auto_matrix, "matrix", "vector"),
                   "auto/best" = round(res$auto_over_best, 2),
                   check.names = FALSE)
old <- options(width = 200)
print(show, row.names = FALSE)
options(old)
cat(sprintf("\nworst auto/best: %.3f\n", max(res$auto_over_best)))

if (mode == "full") {
  # The reference point of the speed goal: n = 1e5, d = 0.83 / sqrt(n),
  # through the package's own pvemdar() and its default method.
  n <- 100000L; d <- 0.83 / sqrt(n); m <- 2L * as.integer(n * d) + 1L
  auto <- if (vemdar:::use_matrix(n, m)) "matrix" else "vector"
  cat(sprintf("n = 1e5, d = 0.83/sqrt(n), m = %d: pvemdar() (method \"auto\", the %s evaluator) takes %.3f s\n",
              m, auto, time_call_slow(function() pvemdar(d, n))))
}

dir.create("bench", showWarnings = FALSE)
keep <- res[c("n", "point", "d", "m", "vector_s", "matrix_s")]
write.csv(keep, "bench/results.csv", row.names = FALSE)
if (mode == "full" && dir.exists("vignettes")) {
  write.csv(keep, "vignettes/bench.csv", row.names = FALSE)
}

png("bench/timing.png", width = 900, height = 600, res = 110)
pts <- unique(res$point)
cols <- c("grey40", "steelblue", "darkorange", "firebrick")[seq_along(pts)]
plot(range(res$n), range(c(res$vector_s, res$matrix_s)), type = "n", log = "xy",
     xlab = "sample size n", ylab = "seconds per evaluation",
     main = "vemdar: time of each evaluator", xaxt = "n")
axis(1, at = ns, labels = format(ns, big.mark = " ", scientific = FALSE, trim = TRUE))
for (k in seq_along(pts)) {
  s <- res[res$point == pts[k], ]
  lines(s$n, s$vector_s, col = cols[k], lwd = 2, type = "b", pch = 16)
  lines(s$n, s$matrix_s, col = cols[k], lwd = 2, lty = 2, type = "b", pch = 1)
}
legend("topleft", bty = "n",
       legend = c(paste("d at", pts), "vector recurrence", "matrix power"),
       col = c(cols, "black", "black"), lty = c(rep(1, length(pts)), 1, 2),
       pch = c(rep(NA, length(pts)), 16, 1), lwd = 2)
invisible(dev.off())
cat("wrote bench/timing.png and bench/results.csv\n")
