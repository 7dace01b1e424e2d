# Speed of m_multiply, the matrix power's dense product, against the plain
# triple loop it replaces (compiled here with R's own flags), and a check
# that the two results are identical.
#
#   Rscript bench/multiply.R
suppressPackageStartupMessages(library(vemdar))
dir <- tempfile("mm-bench")
dir.create(dir)
src <- file.path(dir, "mmbench.c")
writeLines(c(
  "#include <R.h>",
  "#include <Rinternals.h>",
  "typedef void (*product_fn)(const double *, const double *, double *, int);",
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
  "SEXP mmbench(SEXP fn, SEXP a, SEXP b, SEXP m, SEXP which)",
  "{",
  "    product_fn f = asInteger(which) ? (product_fn) R_ExternalPtrAddrFn(fn) : plain;",
  "    int k = asInteger(m);",
  "    SEXP p = PROTECT(allocVector(REALSXP, (R_xlen_t) k * k));",
  "    f(REAL(a), REAL(b), REAL(p), k);",
  "    UNPROTECT(1);",
  "    return p;",
  "}"), src)
system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", shQuote(src)), stdout = FALSE)
dll <- dyn.load(file.path(dir, paste0("mmbench", .Platform$dynlib.ext)))
entry <- getNativeSymbolInfo("mmbench", dll)
fn <- getNativeSymbolInfo("m_multiply", "vemdar")$address

cat("m   plain_s   m_multiply_s   speedup   plain_rate   m_multiply_rate   identical\n")
for (m in c(64L, 128L, 256L, 525L, 859L, 1233L)) {
  a <- runif(m * m, -1, 1) * 2^sample(-30:30, m * m, TRUE)
  b <- runif(m * m, -1, 1) * 2^sample(-30:30, m * m, TRUE)
  reps <- max(1L, as.integer(2e8 / m^3))
  time <- function(which) {
    min(replicate(3, system.time(for (i in seq_len(reps))
      .Call(entry, fn, a, b, m, which))[["elapsed"]])) / reps
  }
  tp <- time(0L)
  tf <- time(1L)
  same <- identical(.Call(entry, fn, a, b, m, 0L), .Call(entry, fn, a, b, m, 1L))
  cat(sprintf("%4d  %.3g  %.3g  %.1f  %.2e  %.2e  %s\n", m, tp, tf, tp / tf,
              m^3 / tp, m^3 / tf, same))
}
