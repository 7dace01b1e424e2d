# The matrix product is blocked, tiled, vectorised and shared between
# threads for speed, yet every element must be summed exactly as the plain
# triple loop sums it: A[i,l]*B[l,j] added for l ascending from a start of 0.
# The reference below does just that in R's own double arithmetic, one l at
# a time over all elements, so it shares no code or compiler with the
# product under test.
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

# The product's entry points are exported symbols of the package's library,
# not .Call routines, so a small shim compiled here calls them through their
# addresses. mmshim fills P with `fill` first, so that what the product
# leaves unwritten shows.
build_shim <- function() {
  dir <- tempfile("mm-shim")
  dir.create(dir)
  src <- file.path(dir, "mmshim.c")
  writeLines(c(
    "#include <R.h>",
    "#include <Rinternals.h>",
    "typedef void (*multiply_fn)(const double *, const double *, double *, int);",
    "typedef void (*product_fn)(const double *, const double *, double *, int, int);",
    "SEXP mmshim(SEXP fn, SEXP a, SEXP b, SEXP m, SEXP ul, SEXP fill)",
    "{",
    "    int k = asInteger(m), u = asInteger(ul);",
    "    SEXP p = PROTECT(allocVector(REALSXP, (R_xlen_t) k * k));",
    "    for (R_xlen_t i = 0; i < XLENGTH(p); i++) REAL(p)[i] = asReal(fill);",
    "    if (u < 0) ((multiply_fn) R_ExternalPtrAddrFn(fn))(REAL(a), REAL(b), REAL(p), k);",
    "    else ((product_fn) R_ExternalPtrAddrFn(fn))(REAL(a), REAL(b), REAL(p), k, u);",
    "    UNPROTECT(1);",
    "    return p;",
    "}",
    "SEXP mmkernel(SEXP fn)",
    "{",
    "    return ScalarInteger(((int (*)(void)) R_ExternalPtrAddrFn(fn))());",
    "}",
    "SEXP mmthreads(SEXP fn, SEXP m)",
    "{",
    "    return ScalarInteger(((int (*)(int)) R_ExternalPtrAddrFn(fn))(asInteger(m)));",
    "}",
    "typedef void (*power_fn)(const double *, int, double *, int *, int, int);",
    "SEXP mmpower(SEXP fn, SEXP a, SEXP ea, SEXP m, SEXP n)",
    "{",
    "    SEXP v = PROTECT(allocVector(REALSXP, XLENGTH(a)));",
    "    int ev = 0;",
    "    ((power_fn) R_ExternalPtrAddrFn(fn))(REAL(a), asInteger(ea), REAL(v), &ev,",
    "                                         asInteger(m), asInteger(n));",
    "    SEXP res = PROTECT(allocVector(VECSXP, 2));",
    "    SET_VECTOR_ELT(res, 0, v);",
    "    SET_VECTOR_ELT(res, 1, ScalarInteger(ev));",
    "    UNPROTECT(2);",
    "    return res;",
    "}"), src)
  # Under a preloaded sanitizer runtime the compiler would start with it.
  preload <- Sys.getenv("LD_PRELOAD", unset = NA)
  if (!is.na(preload)) {
    Sys.unsetenv("LD_PRELOAD")
    on.exit(Sys.setenv(LD_PRELOAD = preload))
  }
  out <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                  c("CMD", "SHLIB", shQuote(src)),
                                  stdout = TRUE, stderr = TRUE))
  so <- file.path(dir, paste0("mmshim", .Platform$dynlib.ext))
  if (!file.exists(so)) return(NULL)
  so
}

so <- NULL
if (identical(Sys.getenv("NOT_CRAN"), "true")) so <- build_shim()
if (!is.null(so)) {
  dll <- dyn.load(so)
  sym <- function(name, pkg = dll) getNativeSymbolInfo(name, pkg)
  shim <- list(product = sym("mmshim"), kernel = sym("mmkernel"), threads = sym("mmthreads"),
               power = sym("mmpower"))
  native <- vemdar:::native
  fns <- list(multiply = native$m_multiply$address,
              power = native$m_power$address,
              product = native$vemdar_mm_product$address,
              kernel = native$vemdar_mm_kernel$address,
              threads = native$vemdar_mm_threads$address)
  # Row-major storage: the row-major array of matrix M is as.vector(t(M)).
  # upper_left = -1 goes through m_multiply, the matrix power's product.
  product <- function(A, B, upper_left = -1L, fill = NaN) {
    m <- nrow(A)
    matrix(.Call(shim$product, if (upper_left < 0) fns$multiply else fns$product,
                 as.vector(t(A)), as.vector(t(B)), m, as.integer(upper_left), fill),
           m, m, byrow = TRUE)
  }
  # m_power(A, eA, V, &eV, m, n): V 10^eV = (A 10^eA)^n, A given by rows
  # (as a vector, so that its length need not be m^2).
  power <- function(a, eA, m, n) {
    r <- .Call(shim$power, fns$power, as.double(a), as.integer(eA), as.integer(m),
               as.integer(n))
    list(V = matrix(r[[1]], m, m, byrow = TRUE), eV = r[[2]])
  }
  kernel_in_use <- function() .Call(shim$kernel, fns$kernel)
  threads_for <- function(m) .Call(shim$threads, fns$threads, as.integer(m))
}

skip_without_shim <- function() {
  skip_on_cran()
  if (is.null(so)) skip("no C compiler to build the test shim")
}

paths <- c(plain = 0L, sse2 = 1L, avx2 = 2L)

# Runs code with VEMDAR_KERNEL = path and options(vemdar.threads = threads),
# then puts both back as they were.
with_setting <- function(path, threads, code) {
  old_env <- Sys.getenv("VEMDAR_KERNEL", unset = NA)
  old_opt <- options(vemdar.threads = threads)
  on.exit({
    options(old_opt)
    if (is.na(old_env)) Sys.unsetenv("VEMDAR_KERNEL") else Sys.setenv(VEMDAR_KERNEL = old_env)
  })
  if (is.na(path)) Sys.unsetenv("VEMDAR_KERNEL") else Sys.setenv(VEMDAR_KERNEL = path)
  code
}

test_that("VEMDAR_KERNEL forces each path the processor has and falls back otherwise", {
  skip_without_shim()
  best <- with_setting(NA, 1L, kernel_in_use())
  expect_true(best %in% paths)
  if (Sys.info()[["machine"]] %in% c("x86_64", "amd64")) expect_gte(best, paths[["sse2"]])
  for (p in names(paths))
    expect_identical(with_setting(p, 1L, kernel_in_use()), min(paths[[p]], best), label = p)
  # Unknown names take the best path.
  expect_identical(with_setting("avx512", 1L, kernel_in_use()), best)
  expect_identical(with_setting("", 1L, kernel_in_use()), best)
})

test_that("the thread count comes from the option, then VEMDAR_THREADS, small products on one", {
  skip_without_shim()
  big <- 40000L
  old_env <- Sys.getenv("VEMDAR_THREADS", unset = NA)
  old_opt <- options(vemdar.threads = NULL)
  on.exit({
    options(old_opt)
    if (is.na(old_env)) Sys.unsetenv("VEMDAR_THREADS") else Sys.setenv(VEMDAR_THREADS = old_env)
  })
  Sys.unsetenv("VEMDAR_THREADS")
  # the default, half the usable CPUs (test-options.R checks that count)
  expect_identical(threads_for(big), vemdar_threads())
  Sys.setenv(VEMDAR_THREADS = "3")
  expect_identical(threads_for(big), 3L)
  for (t in list(1L, 2, 4L)) {
    options(vemdar.threads = t)
    expect_identical(threads_for(big), as.integer(t))
    expect_identical(threads_for(5L), 1L)
  }
  # the order vemdar_threads(verbose = TRUE) states is the one products
  # start using threads at
  options(vemdar.threads = 4L)
  said <- capture.output(vemdar_threads(verbose = TRUE))[1]
  from <- as.integer(sub(".*products of order ([0-9]+) and more.*", "\\1", said))
  expect_false(is.na(from))
  expect_identical(threads_for(from - 1L), 1L)
  expect_gt(threads_for(from), 1L)
  # checked as a double before any conversion: Inf, 1e300 and NaN too
  for (bad in list(0L, -1, 2.5, NA_integer_, "2", c(2L, 2L), 1e6, Inf, -Inf, 1e300, NaN)) {
    options(vemdar.threads = bad)
    expect_error(threads_for(big), "vemdar.threads", label = deparse(bad))
  }
  options(vemdar.threads = NULL)
  for (bad in c("0", "two", "2x")) {
    Sys.setenv(VEMDAR_THREADS = bad)
    expect_error(threads_for(big), "VEMDAR_THREADS", label = bad)
  }
})

test_that("every path and thread count is bit for bit the plain triple loop", {
  skip_without_shim()
  set.seed(20240611)
  # Orders at and around every edge of the tilings: 6 x 4 and 6 x 8 tiles,
  # the row blocks (72, 120), the block of l (256, where partial sums are
  # stored in P and taken up again), and 401, just above the order from
  # which products are shared between threads.
  orders <- c(1, 2, 3, 5, 7, 13, 31, 97, 130, 401)
  threaded <- 401
  settings <- expand.grid(path = names(paths), threads = c(1L, 2L, 4L),
                          stringsAsFactors = FALSE)
  for (m in orders) {
    A <- wide_matrix(m)
    B <- wide_matrix(m)
    ref <- plain_product(A, B)
    # These inputs do expose a change of order (two terms commute exactly).
    if (m >= 7) expect_false(identical(ref, reversed_product(A, B)), label = m)
    above <- row(ref) + col(ref) <= m + 1  # i + j <= m - 1, counted from 0
    written <- list()  # by path: the written set may differ between paths
    for (s in seq_len(nrow(settings))) {
      path <- settings$path[s]
      t <- settings$threads[s]
      with_setting(path, t, {
        if (m == threaded) expect_identical(threads_for(m), t)
        what <- sprintf("order %d, %s, %d threads", m, path, t)
        got <- product(A, B)
        expect(identical(got, ref),
               sprintf("%s: %d of %d elements differ from the plain loop",
                       what, sum(got != ref | is.na(got)), m * m))
        # Only the elements on and above the anti-diagonal are promised;
        # others may be written, then with their true values, and which
        # ones must not depend on the thread count.
        half <- product(A, B, upper_left = 1L)
        done <- !is.nan(half)
        expect(all(done[above]) && identical(half[done], ref[done]),
               sprintf("%s, upper left: %d needed elements missing, %d wrong", what,
                       sum(!done[above]), sum(half[done] != ref[done])))
        if (t == 1L) written[[path]] <- done
        else expect(identical(done, written[[path]]),
                    sprintf("%s, upper left: other elements written than with one thread", what))
        expect_identical(product(A, B, upper_left = 0L), ref, label = what)
      })
    }
  }
})

test_that("zeros, infinities and NaN travel as in the plain loop on every path", {
  skip_without_shim()
  set.seed(3)
  for (m in c(9L, 401L)) {
    A <- wide_matrix(m)
    B <- wide_matrix(m)
    A[2, ] <- 0
    B[, 3] <- -0
    A[5, 4] <- Inf
    B[7, 8] <- NaN
    A[m, 1] <- -Inf
    ref <- plain_product(A, B)
    for (p in names(paths))
      for (t in c(1L, 4L))
        with_setting(p, t, expect_identical(product(A, B, fill = 7), ref,
                                            label = sprintf("order %d, %s, %d threads", m, p, t)))
  }
})

test_that("threaded products stay right in a forked child and in the parent after it", {
  skip_without_shim()
  skip_on_os("windows")
  # ThreadSanitizer stops a child of a threaded process that starts threads,
  # and valgrind counts the bookkeeping of the parent's threads, which a
  # child inherits without the threads, as lost in the child.
  skip_if(nzchar(Sys.getenv("VEMDAR_MEMCHECK")), "fork with threads under a memory checker")
  set.seed(11)
  m <- 401L
  A <- wide_matrix(m)
  B <- wide_matrix(m)
  ref <- plain_product(A, B)
  with_setting(NA, 2L, {
    # The parent's workers exist before the fork; the child has none of them
    # and must not wait on them.
    expect_identical(product(A, B), ref)
    job <- parallel::mcparallel(identical(product(A, B), ref) && identical(product(B, A), plain_product(B, A)))
    res <- parallel::mccollect(job, wait = FALSE, timeout = 60)
    if (is.null(res)) {
      tools::pskill(job$pid)
      parallel::mccollect(job)
    }
    expect(isTRUE(res[[1]]), "the child hung or computed a wrong product")
    expect_identical(product(B, A), plain_product(B, A))
  })
})

test_that("m_power gives the power with its decimal exponent, rescaled past 1e140", {
  skip_without_shim()
  set.seed(11)
  A <- matrix(runif(16, 0.5, 2), 4, 4)
  # the reference: n - 1 plain products in R's own arithmetic
  ref_power <- function(A, n) Reduce(function(P, k) P %*% A, seq_len(n - 1), A)
  for (n in c(1L, 2L, 3L, 7L, 64L)) {
    got <- power(t(A), 3L, 4L, n)
    ref <- ref_power(A, n)
    # below 1e140 no rescaling: the exponent is eA n
    expect_identical(got$eV, 3L * n, label = n)
    expect_equal(got$V, ref, tolerance = 1e-13, label = n)
  }
  # 1e30 A to the 20th spans 1e600: the exponent takes the decades
  got <- power(t(1e30 * A), 0L, 4L, 20L)
  ref <- ref_power(A, 20L)
  expect_gt(got$eV, 300L)
  expect_equal(log10(got$V) + got$eV, log10(ref) + 600, tolerance = 1e-14)
})

test_that("m_power's faults are R errors, after which the product still works", {
  skip_without_shim()
  # an overflowing square (Inf times any scale stays Inf), an order whose
  # m^2 leaves 32 bits (checked before any element is read: A here is
  # tiny), and powers below 1 (whose halving recursion would not end)
  faults <- data.frame(
    what = c("diag(1e200), n = 2", "an infinite element, n = 3", "m = 46341", "m = 0",
             "n = 0", "n = -3"),
    m = c(2L, 2L, 46341L, 0L, 2L, 2L),
    n = c(2L, 3L, 2L, 2L, 0L, -3L),
    msg = c("overflow", "overflow", "46340", "order", "at least 1", "at least 1"),
    stringsAsFactors = FALSE)
  a <- list(c(1e200, 0, 0, 1e200), c(1, Inf, 1, 1), c(1, 0, 0, 1), c(1, 0, 0, 1),
            c(1, 0, 0, 1), c(1, 0, 0, 1))
  for (i in seq_len(nrow(faults)))
    expect_error(power(a[[i]], 0L, faults$m[i], faults$n[i]), faults$msg[i],
                 label = faults$what[i])
  A <- wide_matrix(13)
  expect_identical(product(A, A), plain_product(A, A))
  got <- power(c(2, 0, 0, 3), 0L, 2L, 10L)
  expect_identical(got$V, diag(c(2^10, 3^10)))
})
