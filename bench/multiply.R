# Speed of the matrix power's dense product: the plain triple loop (compiled
# here with R's own flags), each kernel path on one thread (VEMDAR_KERNEL),
# the best path on 2 and 4 threads (options(vemdar.threads)) and OpenBLAS's
# dgemm on one thread in the same run, with each result's identity to the
# plain loop. Rates are multiply-adds per second (m^3 per product), the
# minimum time over repeated runs.
#
#   Rscript bench/multiply.R [path to libopenblas.so.0]
#
# Without a path, OpenBLAS is unpacked from Debian's libopenblas0-pthread
# (apt-get download, no install) into a temporary directory; the system's
# BLAS is not touched. Set VEMDAR_BENCH_ORDERS="128 256" for other orders.
suppressPackageStartupMessages(library(vemdar))

args <- commandArgs(trailingOnly = TRUE)
openblas <- if (length(args)) args[[1]] else ""
if (!nzchar(openblas)) {
  dl <- tempfile("openblas")
  dir.create(dl)
  ok <- system(sprintf("cd %s && apt-get download libopenblas0-pthread >/dev/null 2>&1 && dpkg -x libopenblas0-pthread*.deb x",
                       shQuote(dl))) == 0
  hits <- list.files(file.path(dl, "x"), "^libopenblas\\.so\\.0$", recursive = TRUE,
                     full.names = TRUE)
  openblas <- if (ok && length(hits)) hits[[1]] else ""
}
# Before the library loads, which is when OpenBLAS reads it.
Sys.setenv(OPENBLAS_NUM_THREADS = "1")

dir <- tempfile("mm-bench")
dir.create(dir)
src <- file.path(dir, "mmbench.c")
writeLines(c(
  "#include <R.h>",
  "#include <Rinternals.h>",
  "#include <dlfcn.h>",
  "typedef void (*product_fn)(const double *, const double *, double *, int, int);",
  "typedef void (*dgemm_fn)(const char *, const char *, const int *, const int *,",
  "                         const int *, const double *, const double *, const int *,",
  "                         const double *, const int *, const double *, double *,",
  "                         const int *, size_t, size_t);",
  "static dgemm_fn dgemm;",
  "SEXP mm_open_blas(SEXP path)",
  "{",
  "    void *h = dlopen(CHAR(STRING_ELT(path, 0)), RTLD_NOW | RTLD_LOCAL);",
  "    if (!h) return R_NilValue;",
  "    dgemm = (dgemm_fn) dlsym(h, \"dgemm_\");",
  "    if (!dgemm) return R_NilValue;",
  "    char *(*core)(void) = (char *(*)(void)) dlsym(h, \"openblas_get_corename\");",
  "    return mkString(core ? core() : \"?\");",
  "}",
  "static void plain(const double *A, const double *B, double *P, int m)",
  "{",
  "    for (int i = 0; i < m; i++)",
  "        for (int j = 0; j < m; j++) {",
  "            double s = 0;",
  "            for (int l = 0; l < m; l++)",
  "                s += A[i * m + l] * B[l * m + j];",
  "            P[i * m + j] = s;",
  "        }",
  "}",
  "SEXP mm_kernel(SEXP fn)",
  "{",
  "    return ScalarInteger(((int (*)(void)) R_ExternalPtrAddrFn(fn))());",
  "}",
  "/* which: 0 plain loop, 1 vemdar, 2 dgemm; reps products, the last kept. */",
  "SEXP mm_bench(SEXP fn, SEXP a, SEXP b, SEXP m, SEXP which, SEXP reps)",
  "{",
  "    int k = asInteger(m), w = asInteger(which), n = asInteger(reps);",
  "    SEXP p = PROTECT(allocVector(REALSXP, (R_xlen_t) k * k));",
  "    product_fn f = (product_fn) R_ExternalPtrAddrFn(fn);",
  "    double one = 1, zero = 0;",
  "    for (int r = 0; r < n; r++) {",
  "        if (w == 0) plain(REAL(a), REAL(b), REAL(p), k);",
  "        else if (w == 1) f(REAL(a), REAL(b), REAL(p), k, 0);",
  "        /* Row-major P = A B is column-major P' = B' A'. */",
  "        else dgemm(\"N\", \"N\", &k, &k, &k, &one, REAL(b), &k, REAL(a), &k,",
  "                   &zero, REAL(p), &k, 1, 1);",
  "    }",
  "    UNPROTECT(1);",
  "    return p;",
  "}"), src)
system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", shQuote(src)), stdout = FALSE)
dll <- dyn.load(file.path(dir, paste0("mmbench", .Platform$dynlib.ext)))
bench <- getNativeSymbolInfo("mm_bench", dll)
fn <- vemdar:::native$vemdar_mm_product$address
kernel_fn <- vemdar:::native$vemdar_mm_kernel$address
kernel_entry <- getNativeSymbolInfo("mm_kernel", dll)
kernel_in_use <- function() .Call(kernel_entry, kernel_fn)
have_blas <- FALSE
if (nzchar(openblas)) {
  core <- .Call(getNativeSymbolInfo("mm_open_blas", dll), openblas)
  # NULL when the library does not load or has no dgemm_.
  have_blas <- !is.null(core)
  if (have_blas) cat(sprintf("OpenBLAS: %s (core %s, OPENBLAS_NUM_THREADS=1)\n", openblas, core))
}
if (!have_blas) cat("OpenBLAS not available: no dgemm column\n")

# The paths this processor runs: a forced path it lacks falls back.
paths <- c(plain = 0L, sse2 = 1L, avx2 = 2L)
runnable <- names(paths)[vapply(names(paths), function(p) {
  Sys.setenv(VEMDAR_KERNEL = p)
  kernel_in_use() == paths[[p]]
}, NA)]
Sys.unsetenv("VEMDAR_KERNEL")
best <- names(paths)[paths == kernel_in_use()]
cat("kernel paths:", paste(runnable, collapse = ", "), "; best:", best,
    "; logical cores:", parallel::detectCores(), "\n\n")

old <- options(vemdar.threads = 1L)
orders <- as.integer(strsplit(Sys.getenv("VEMDAR_BENCH_ORDERS", "128 256 525 859 1233 2001"), " ")[[1]])
rows <- list()
for (m in orders) {
  set.seed(m)
  a <- runif(m * m, -1, 1) * 2^sample(-30:30, m * m, TRUE)
  b <- runif(m * m, -1, 1) * 2^sample(-30:30, m * m, TRUE)
  # Each timing: the minimum of 5 batches of about 0.2 s (at least one
  # product each); the plain loop, slow, in 3 batches, or once.
  time <- function(which, batches = 5) {
    reps <- 1L
    repeat {
      t1 <- system.time(.Call(bench, fn, a, b, m, which, reps))[["elapsed"]]
      if (t1 >= 0.05) break
      reps <- 2L * reps
    }
    reps <- max(1L, as.integer(reps * 0.2 / t1))
    min(replicate(batches, system.time(.Call(bench, fn, a, b, m, which, reps))[["elapsed"]])) / reps
  }
  # The plain loop takes seconds from m ~ 1000 on: its first run is timed.
  t_ref <- system.time(ref <- .Call(bench, fn, a, b, m, 0L, 1L))[["elapsed"]]
  row <- list(m = m, loop = m^3 / if (t_ref > 1) t_ref else time(0L, 3))
  same <- TRUE
  for (p in runnable) {
    Sys.setenv(VEMDAR_KERNEL = p)
    row[[p]] <- m^3 / time(1L)
    same <- same && identical(.Call(bench, fn, a, b, m, 1L, 1L), ref)
  }
  Sys.unsetenv("VEMDAR_KERNEL")
  for (t in c(2L, 4L)) {
    options(vemdar.threads = t)
    row[[sprintf("%s_%dt", best, t)]] <- m^3 / time(1L)
    same <- same && identical(.Call(bench, fn, a, b, m, 1L, 1L), ref)
  }
  options(vemdar.threads = 1L)
  if (have_blas) row$dgemm <- m^3 / time(2L)
  row$identical <- same
  rows[[length(rows) + 1]] <- row
}
options(old)

tab <- do.call(rbind, lapply(rows, as.data.frame))
rate_cols <- setdiff(names(tab), c("m", "identical"))
out <- data.frame(m = tab$m)
for (nm in rate_cols) out[[nm]] <- sprintf("%.2e", tab[[nm]])
if (have_blas) {
  out[[sprintf("%s/dgemm", best)]] <- sprintf("%.0f%%", 100 * tab[[best]] / tab$dgemm)
}
out[["2t/1t"]] <- sprintf("%.2f", tab[[sprintf("%s_2t", best)]] / tab[[best]])
out[["4t/1t"]] <- sprintf("%.2f", tab[[sprintf("%s_4t", best)]] / tab[[best]])
out$identical <- tab$identical
cat("multiply-adds per second (one thread unless _2t/_4t); identical: every",
    "vemdar result equals the plain loop's bit for bit\n")
print(out, row.names = FALSE)
