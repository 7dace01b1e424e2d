# Absolute error of P(D_n < d) from each evaluator against the
# high-precision reference values (tests/testthat/fixtures/reference.csv),
# the data behind evaluator_error() in R/method.R. The vector recurrence is
# run up to n = 1e5 only, and only where it takes under about 10 s; the matrix power on every row
# up to n = 2e5 and at one n = 1e6 point. Writes bench/evaluator_error.csv.
#
# Usage: Rscript bench/evaluator_error.R   (against the installed vemdar)
suppressPackageStartupMessages(library(vemdar))
ns <- asNamespace("vemdar")
raw <- utils::read.csv("tests/testthat/fixtures/reference.csv", colClasses = "character")
ref <- data.frame(n = as.numeric(raw$n), d = as.numeric(raw$d), P = as.numeric(raw$P))
ref <- ref[ref$n <= 2e5 | (ref$n == 1e6 & abs(ref$d * 1e3 - 0.8276) < 1e-6), ]
rows <- list()
for (i in seq_len(nrow(ref))) {
  n <- ref$n[i]; d <- ref$d[i]
  m <- 2 * floor(n * d) + 1
  ev <- c(matrix = TRUE, vector = n <= 1e5 && ns$evaluator_seconds(n, m)$vector < 10)
  for (e in names(ev)[ev]) {
    t0 <- proc.time()[["elapsed"]]
    p <- if (e == "matrix") .Call(ns$C_pKolmogorov2x, d, as.integer(n)) else
      .Call(ns$C_pvemdar, d, as.integer(n), 1L)
    secs <- proc.time()[["elapsed"]] - t0
    rows[[length(rows) + 1]] <- data.frame(
      evaluator = e, n = n, x = d * sqrt(n), P = ref$P[i], abs_err = p - ref$P[i],
      rel_err = (p - ref$P[i]) / ref$P[i], seconds = secs)
  }
}
tab <- do.call(rbind, rows)
utils::write.csv(tab, "bench/evaluator_error.csv", row.names = FALSE)
agg <- aggregate(abs(abs_err) ~ evaluator + n, tab, max)
names(agg)[3] <- "max_abs_err"
agg$model <- ns$evaluator_error(agg$n, agg$evaluator == "matrix")
print(agg, digits = 3)
