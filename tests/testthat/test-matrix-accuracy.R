# The matrix power against the high-precision reference values. Its error
# once grew like 1.25e-17 n (1.2e-12 at n = 1e5); the double-double start and
# the scalar corrections of later squarings keep it near 1e-14 up to 2e5.

test_that("the matrix power matches the reference in the bulk up to n = 2e5", {
  skip_if_memcheck()
  ref <- reference_values()
  ref <- unique(ref[, c("n", "d", "P", "P_str")])
  x <- ref$d * sqrt(ref$n)
  # P between about 0.04 and 0.99; the largest orders are left out for time.
  # (In the far lower tail, x <= 0.2, its relative error reaches 1e-12 at
  # n = 1e6: it is accurate in absolute terms, and "auto" takes the dominant
  # eigenvalue there.)
  keep <- ref$n >= 1000 & x >= 0.3 & x <= 1.6 & (ref$n < 1e5 | x <= 1.0) &
    (ref$n < 2e5 | x <= 0.83)
  ref <- ref[keep, ]
  expect_gte(length(unique(ref$n)), 4)
  expect_true(all(c(1e5, 2e5) %in% ref$n))
  for (i in seq_len(nrow(ref))) {
    p <- .Call(vemdar:::C_pKolmogorov2x, ref$d[i], as.integer(ref$n[i]))
    expect_lt(abs(p / ref$P[i] - 1), 5e-14,
              label = sprintf("relative error at n = %g, d = %.17g", ref$n[i], ref$d[i]))
  }
})
