# The matrix product is blocked and tiled for speed, yet every element must
# be summed exactly as the plain triple loop sums it: A[i,l]*B[l,j] added for
# l ascending from a start of 0. The reference below does just that in R's
# own double arithmetic, one l at a time over all elements, so it shares no
# code or compiler with the product under test.
plain_product <- function(A, B) {
  P <- matrix(0, nrow(A), ncol(B))
  for (l in seq_len(ncol(A))) P <- P + outer(A[, l], B[l, ])
  P
}

reversed_product <- function(A, B) {
  P <- matrix(0, nrow(A), ncol(B))
  for (l in rev(seq_len(ncol(A)))) P <- P + outer(A[, l], B[l, ])
  P
}

# Signs mixed and magnitudes over 2^-30 .. 2^30, so that sums cancel and any
# change of summation order shows in the last bits.
wide_matrix <- function(m) {
  matrix(sample(c(-1, 1), m * m, TRUE) * runif(m * m, 0.5, 1) *
           2^sample(-30:30, m * m, TRUE), m, m)
}

# m_multiply is an exported symbol of the package's library but not a .Call
# routine, so a small shim compiled here calls it through its address.
build_shim <- function() {
  dir <- tempfile("mm-shim")
  dir.create(dir)
  src <- file.path(dir, "mmshim.c")
  writeLines(c(
    "#include <R.h>",
    "#include <Rinternals.h>",
    "typedef void (*product_fn)(const double *, const double *, double *, int);",
    "SEXP mmshim(SEXP fn, SEXP a, SEXP b, SEXP m)",
    "{",
    "    product_fn f = (product_fn) R_ExternalPtrAddrFn(fn);",
    "    int k = asInteger(m);",
    "    SEXP p = PROTECT(allocVector(REALSXP, (R_xlen_t) k * k));",
    "    f(REAL(a), REAL(b), REAL(p), k);",
    "    UNPROTECT(1);",
    "    return p;",
    "}"), src)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                  c("CMD", "SHLIB", shQuote(src)),
                                  stdout = TRUE, stderr = TRUE))
  so <- file.path(dir, paste0("mmshim", .Platform$dynlib.ext))
  if (!file.exists(so)) return(NULL)
  so
}

test_that("m_multiply is bit for bit the plain triple loop", {
  skip_on_cran()
  so <- build_shim()
  if (is.null(so)) skip("no C compiler to build the test shim")
  dll <- dyn.load(so)
  on.exit(dyn.unload(so), add = TRUE)
  shim <- getNativeSymbolInfo("mmshim", dll)
  fn <- getNativeSymbolInfo("m_multiply", "vemdar")$address

  # Row-major storage: the row-major array of matrix M is as.vector(t(M)).
  product <- function(A, B) {
    m <- nrow(A)
    matrix(.Call(shim, fn, as.vector(t(A)), as.vector(t(B)), m), m, m,
           byrow = TRUE)
  }

  set.seed(20240611)
  # Orders below, at and beyond the tile sizes (6 rows by 4 columns), the row
  # block (120) and the block of l (256), where partial sums are stored in P
  # and taken up again.
  for (m in c(1, 2, 3, 4, 5, 6, 7, 11, 33, 100, 121, 257, 300)) {
    A <- wide_matrix(m)
    B <- wide_matrix(m)
    ref <- plain_product(A, B)
    # These inputs do expose a change of order (two terms commute exactly).
    if (m >= 7) expect_false(identical(ref, reversed_product(A, B)), label = m)
    got <- product(A, B)
    expect(identical(got, ref),
           sprintf("order %d: %d of %d elements differ from the plain loop",
                   m, sum(got != ref), m * m))
  }

  # Exact zeros, infinities and NaN travel as in the plain loop.
  A <- wide_matrix(9)
  B <- wide_matrix(9)
  A[2, ] <- 0
  B[, 3] <- -0
  A[5, 4] <- Inf
  B[7, 8] <- NaN
  expect_identical(product(A, B), plain_product(A, B))
})
