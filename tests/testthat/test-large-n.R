# Sample sizes near the top of the int range, where loop counters and the
# rescaling exponents are at their limits.

test_that("a zero probability stays zero through the matrix method at large n", {
  # n d <= 1/2 gives exactly 0; the rescaling loop once lowered an int
  # exponent on every step and wrapped for n above about 1.5e7, giving NaN.
  for (n in c(15339170L, 30000000L, .Machine$integer.max)) {
    expect_identical(.Call(vemdar:::C_pKolmogorov2x, 0, n), 0)
    expect_identical(.Call(vemdar:::C_pKolmogorov2x, 0.4 / n, n), 0)
  }
})
