# vemdar's C routines for other packages' compiled code: registered with
# R_RegisterCCallable and declared in the installed header <vemdar.h>. A
# small package (fixtures/vemdarcaller, C and C++) is built against it with
# LinkingTo: vemdar into a temporary library and called.

install_caller <- function() {
  cc <- suppressWarnings(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"),
                                 stdout = TRUE, stderr = TRUE))
  if (!length(cc) || !nzchar(Sys.which(strsplit(cc[[1]], " ")[[1]][[1]])))
    skip("no C compiler")
  # a copy: the build writes its objects beside the sources
  src <- tempfile("caller-src")
  dir.create(src)
  file.copy(test_path("fixtures", "vemdarcaller"), src, recursive = TRUE)
  lib <- tempfile("caller-lib")
  dir.create(lib)
  # Under a preloaded sanitizer runtime the compiler would start with it.
  preload <- Sys.getenv("LD_PRELOAD", unset = NA)
  if (!is.na(preload)) {
    Sys.unsetenv("LD_PRELOAD")
    on.exit(Sys.setenv(LD_PRELOAD = preload))
  }
  # LinkingTo finds vemdar's headers in the libraries this session uses
  libs <- paste(c(lib, .libPaths()), collapse = .Platform$path.sep)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                  c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib),
                                    shQuote(file.path(src, "vemdarcaller"))),
                                  env = paste0("R_LIBS=", shQuote(libs)),
                                  stdout = TRUE, stderr = TRUE))
  unlink(src, recursive = TRUE)
  if (!file.exists(file.path(lib, "vemdarcaller", "DESCRIPTION")))
    stop("the caller package did not build:\n", paste(out, collapse = "\n"))
  lib
}

test_that("another package calls K0, m_multiply and m_power through <vemdar.h>", {
  skip_on_cran()
  lib <- install_caller()
  # by a variable: R CMD check would take a literal name for a dependency
  pkg <- "vemdarcaller"
  on.exit({
    if (pkg %in% loadedNamespaces()) unloadNamespace(pkg)
    unlink(lib, recursive = TRUE)
  })
  loadNamespace(pkg, lib.loc = lib)
  call <- function(name, ...) .Call(name, ..., PACKAGE = pkg)

  # K0 is the matrix power's routine, from C and from C++; against the exact
  # P(D_3 < 1/2) = 2/3 and pvemdar() elsewhere
  pairs <- data.frame(n = c(3L, 10L, 100L, 1000L), d = c(0.5, 0.1, 0.05, 0.04))
  for (i in seq_len(nrow(pairs))) {
    n <- pairs$n[i]
    d <- pairs$d[i]
    want <- .Call(vemdar:::C_pKolmogorov2x, d, n)
    expect_identical(call("caller_k0", n, d), want)
    expect_identical(call("caller_cpp_k0", n, d), want)
    expect_equal(want, pvemdar(d, n), tolerance = 1e-13)
  }
  expect_equal(call("caller_k0", 3L, 0.5), 2 / 3, tolerance = 1e-15)
  expect_identical(call("caller_k0", 0L, 0.5), NA_real_)

  # m_multiply: the plain triple loop's sums (row-major in and out),
  # here on small whole numbers, which every order sums exactly
  set.seed(5)
  m <- 9L
  A <- matrix(sample(-9:9, m * m, TRUE), m)
  B <- matrix(sample(-9:9, m * m, TRUE), m)
  P <- call("caller_multiply", as.double(t(A)), as.double(t(B)), m)
  expect_identical(matrix(P, m, m, byrow = TRUE), A %*% B + 0)

  # m_power: V 10^eV = (A 10^eA)^n, against R's product
  A <- matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 2), 3)
  r <- call("caller_power", as.double(t(A)), 2L, 3L, 5L)
  expect_identical(r[[2]], 10L)
  expect_identical(matrix(r[[1]], 3, 3, byrow = TRUE), A %*% A %*% A %*% A %*% A)
  # and its faults reach the caller as R errors
  expect_error(call("caller_power", as.double(t(A)), 0L, 3L, 0L), "at least 1")
})
