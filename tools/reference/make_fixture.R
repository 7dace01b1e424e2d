# Computes the reference grid with ksref and writes
# tests/testthat/fixtures/reference.csv, one row per point, cheapest first:
# n, d (%.17g), P = P(D_n < d), Q = 1 - P, Pplus = P(D_n^+ >= d) as decimal
# strings, the wall time in seconds of P (with Q) and of Pplus, and the
# number of threads used.
# Points already in the file are kept and not recomputed, so the script can
# be run in stages.
#
# Usage (from the package root, after `make -C tools/reference`):
#   Rscript tools/reference/make_fixture.R [max_cost] [threads]
# max_cost bounds n * m * min(m, 170), the number of double-double
# multiply-adds of a point (default 1e12); threads is used for points above
# 2e9 multiply-adds (default 8), smaller ones run on one thread.
args <- commandArgs(trailingOnly = TRUE)
max_cost <- if (length(args) >= 1) as.numeric(args[[1]]) else 1e12
threads <- if (length(args) >= 2) as.integer(args[[2]]) else 8L

bin <- file.path("tools", "reference", "ksref")
out <- file.path("tests", "testthat", "fixtures", "reference.csv")
stopifnot(file.exists(bin))

xs <- c(0.5, 0.6, 0.8276, 1.0, 1.2, 1.3581, 1.6, 1.9495, 2.2, 2.5)
grid <- rbind(
  expand.grid(x = c(0.8276, 1.3581), n = c(100, 200)),
  expand.grid(x = xs, n = c(1000, 3000, 10000, 30000, 100000, 200000)),
  data.frame(x = c(0.5, 0.8276, 1.0), n = 1e6),
  data.frame(x = 0.8276, n = 5e5),
  # checks of the higher-order expansion where the matrix power is no check
  data.frame(x = c(0.5, 0.8276, 1.3581, 1.9495, 2.5), n = 3e5),
  data.frame(x = c(1.3581, 1.9495), n = 1e6),
  data.frame(x = 0.3742, n = c(1e5, 1e6)),   # the lower 0.1 % point
  # the far lower tail, where the dominant eigenvalue answers
  expand.grid(x = c(0.06, 0.2), n = c(1e5, 3e5, 1e6))
)
# d exactly as R forms it; %.17g reads back as the same double
grid$d <- sprintf("%.17g", grid$x / sqrt(grid$n))
grid$m <- 2 * floor(grid$n * as.numeric(grid$d)) + 1
grid$cost <- grid$n * grid$m * pmin(grid$m, 170)
grid <- grid[grid$cost <= max_cost, ]
grid <- grid[order(grid$cost), ]

cols <- c("n", "d", "P", "Q", "Pplus", "seconds", "seconds_plus", "threads")
done <- if (file.exists(out)) {
  read.csv(out, colClasses = "character")
} else {
  as.data.frame(setNames(replicate(length(cols), character(), simplify = FALSE), cols))
}
key <- function(n, d) paste(sprintf("%.0f", as.numeric(n)), d)

write_rows <- function(df) {
  df <- df[order(as.numeric(df$n), as.numeric(df$d)), ]
  tmp <- paste0(out, ".tmp")
  write.csv(df, tmp, row.names = FALSE, quote = FALSE)
  file.rename(tmp, out)
}

for (r in seq_len(nrow(grid))) {
  g <- grid[r, ]
  if (key(g$n, g$d) %in% key(done$n, done$d)) next
  nt <- if (g$cost > 2e9) threads else 1L
  res <- system2(bin, c("-t", nt, format(g$n, scientific = FALSE), g$d), stdout = TRUE)
  f <- strsplit(res, " ")[[1]]
  stopifnot(length(f) == 7, f[2] == g$d)
  row <- data.frame(n = f[1], d = f[2], P = f[3], Q = f[4], Pplus = f[5],
                    seconds = f[6], seconds_plus = f[7], threads = as.character(nt))
  done <- rbind(done, row)
  write_rows(done)
  message(sprintf("n = %g, x = %g, m = %d: %s s (P), %s s (Pplus) on %d thread(s)",
                  g$n, g$x, g$m, f[6], f[7], nt))
}
