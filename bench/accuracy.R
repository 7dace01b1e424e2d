# Error of the two evaluators against the high-precision reference fixture
# of the tests (tests/testthat/fixtures/reference.csv, n = 100 .. 1e6,
# x = sqrt(n) d = 0.5 .. 2.5), for the vignette's accuracy section.
#
#   Rscript bench/accuracy.R [--max-m=2500] [--vector-max-n=1e4] [--threads=4]
#
# The matrix power runs at every point of order m = 2 floor(n d) + 1 up to
# --max-m (about a minute in all on 4 threads), the vector recurrence up to
# n = --vector-max-n. Relative errors of P = P(D_n < d) and of the upper
# tail Q = 1 - P as the evaluator gives it (1 - P computed in doubles).
# Writes vignettes/accuracy.csv.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
max_m <- as.numeric(opt("max-m", "2500"))
vector_max_n <- as.numeric(opt("vector-max-n", "1e4"))
options(vemdar.threads = as.integer(opt("threads", "4")))

suppressPackageStartupMessages(library(vemdar))
test_path <- function(...) file.path("tests", "testthat", ...)
source("tests/testthat/helper-reference.R")

ref <- reference_values()
ref$x <- round(sqrt(ref$n) * ref$d, 4)
ref$m <- 2 * floor(ref$n * ref$d) + 1
ref <- ref[ref$m <= max_m, ]
rows <- lapply(seq_len(nrow(ref)), function(i) {
  n <- ref$n[i]; d <- ref$d[i]
  one <- function(method, p) {
    data.frame(n = n, x = ref$x[i], d = d, m = ref$m[i], method = method,
               P = ref$P[i], Q = ref$Q[i], rel_err_P = p / ref$P[i] - 1,
               rel_err_Q = (1 - p) / ref$Q[i] - 1)
  }
  out <- one("matrix", .Call(vemdar:::C_pKolmogorov2x, d, n))
  if (n <= vector_max_n) out <- rbind(out, one("vector", .Call(vemdar:::C_pvemdar2x, d, n)))
  message(sprintf("n = %-7g x = %.4f m = %4d  matrix %.2e", n, ref$x[i], ref$m[i],
                  out$rel_err_P[1]))
  out
})
acc <- do.call(rbind, rows)
write.csv(acc, "vignettes/accuracy.csv", row.names = FALSE)

summary_by <- function(a) {
  do.call(rbind, lapply(split(a, list(a$method, a$n), drop = TRUE), function(s) {
    data.frame(method = s$method[1], n = s$n[1], points = nrow(s),
               max_abs_rel_err_P = signif(max(abs(s$rel_err_P)), 2),
               max_abs_err_P = signif(max(abs(s$rel_err_P * s$P)), 2))
  }))
}
print(summary_by(acc), row.names = FALSE)
cat("wrote vignettes/accuracy.csv\n")
