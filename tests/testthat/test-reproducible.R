# The results do not depend on the dense product's path (VEMDAR_KERNEL), on
# the thread count, or on the processor a build targets: no unit contracts
# a*b + c into a fused multiply-add (tools/memcheck.sh fma builds with FMA
# enabled and compares with this build).

# Orders 1 to 801: the matrix power's band and dense stages, products on
# one thread and shared (from order 400), and pairs on the closed-form
# edges.
pairs <- data.frame(
  d = c(0.75, 0.3, 0.05, 0.1, 0.05, 0.004, 0.9),
  n = c(1L, 7L, 100L, 1000L, 5000L, 100000L, 3L)
)

with_kernel <- function(path, threads, code) {
  old_env <- Sys.getenv("VEMDAR_KERNEL", unset = NA)
  old_opt <- options(vemdar.threads = threads)
  on.exit({
    options(old_opt)
    if (is.na(old_env)) Sys.unsetenv("VEMDAR_KERNEL") else Sys.setenv(VEMDAR_KERNEL = old_env)
  })
  if (is.na(path)) Sys.unsetenv("VEMDAR_KERNEL") else Sys.setenv(VEMDAR_KERNEL = path)
  code
}

matrix_values <- function() {
  vapply(seq_len(nrow(pairs)), function(i)
    .Call(vemdar:::C_pKolmogorov2x, pairs$d[i], pairs$n[i]), 0)
}

test_that("the default build and the plain path agree bit for bit", {
  want <- with_kernel("plain", 1L, matrix_values())
  expect_true(all(want > 0 & want <= 1))
  expect_identical(with_kernel(NA, 1L, matrix_values()), want)
  expect_identical(with_kernel(NA, 2L, matrix_values()), want)
  expect_identical(with_kernel("plain", 2L, matrix_values()), want)
  # Through the R functions as well: the two-sided distribution by each
  # evaluator, and the quantile that inverts it.
  q <- c(0.02, 0.05, 0.2)
  for (method in c("matrix", "vector")) {
    want <- with_kernel("plain", 1L, pvemdar(q, 300, method = method))
    expect_identical(with_kernel(NA, 2L, pvemdar(q, 300, method = method)), want,
                     label = method)
  }
  want <- with_kernel("plain", 1L, qvemdar(0.05, 2000, lower.tail = FALSE))
  expect_identical(with_kernel(NA, 2L, qvemdar(0.05, 2000, lower.tail = FALSE)), want)
})
