# Time of the matrix power K0 (.Call pKolmogorov2x) with one thread, before
# and after a change, and its relative error against the reference fixture.
#
#   Rscript bench/k0.R [--before=REV] [--n=1e3,1e4,1e5,1e6]
#                      [--x=0.8276,1.3581,1.9495] [--reps=3]
#                      [--before-max-n=1e5] [--after-max-m=4000]
#
# The "before" build is the package at git revision REV (default: a930f2b,
# the last one with the full-matrix squaring), exported with git archive and
# installed into a temporary library; "after" is this tree, installed the
# same way. Each timing is the minimum over --reps runs (the machine is
# shared). Points with n above --before-max-n are not timed before (the old
# evaluator needs minutes there), nor after when m exceeds --after-max-m.
# Prints one table and writes it to bench/k0.csv.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
nums <- function(s) as.numeric(strsplit(s, ",")[[1]])
before_rev <- opt("before", "a930f2b")
ns <- nums(opt("n", "1e3,1e4,1e5,1e6"))
xs <- nums(opt("x", "0.8276,1.3581,1.9495"))
reps <- as.integer(opt("reps", "3"))
before_max_n <- as.numeric(opt("before-max-n", "1e5"))
after_max_m <- as.numeric(opt("after-max-m", "4000"))

root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=",
  commandArgs(FALSE), value = TRUE)[1])), ".."))
work <- tempfile("k0-bench")
dir.create(work)

install_tree <- function(src, lib) {
  dir.create(lib)
  log <- file.path(work, paste0(basename(lib), ".log"))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib), shQuote(src)),
                    stdout = log, stderr = log)
  if (status != 0) stop("install failed, see ", log)
}

# The old tree, from git, and this one (copied so that its build files stay out).
old_src <- file.path(work, "before")
dir.create(old_src)
if (system(sprintf("git -C %s archive %s | tar -x -C %s", shQuote(root),
                   before_rev, shQuote(old_src))) != 0)
  stop("cannot export revision ", before_rev)
new_src <- file.path(work, "after")
dir.create(new_src)
if (system(sprintf("git -C %s ls-files -z | (cd %s && xargs -0 tar -cf -) | tar -x -C %s",
                   shQuote(root), shQuote(root), shQuote(new_src))) != 0)
  stop("cannot copy the tree")
install_tree(old_src, file.path(work, "lib-before"))
install_tree(new_src, file.path(work, "lib-after"))

grid <- expand.grid(x = xs, n = ns)
grid$d <- grid$x / sqrt(grid$n)
grid$m <- 2 * trunc(grid$n * grid$d) + 1

# Times the points in a fresh R process loading the package from lib.
time_points <- function(lib, pts) {
  if (!nrow(pts)) return(data.frame(sec = numeric(0), p = numeric(0)))
  inp <- file.path(work, "points.rds")
  out <- file.path(work, "times.rds")
  saveRDS(pts, inp)
  code <- sprintf(paste(
    "options(vemdar.threads = 1L)",
    "library(vemdar, lib.loc = %s)",
    "pts <- readRDS(%s)",
    "res <- t(vapply(seq_len(nrow(pts)), function(i) {",
    "  d <- pts$d[i]; n <- as.integer(pts$n[i])",
    "  t0 <- proc.time()[['elapsed']]",
    "  p <- .Call(vemdar:::C_pKolmogorov2x, d, n)",
    "  once <- proc.time()[['elapsed']] - t0",
    "  inner <- max(1L, as.integer(ceiling(0.05 / max(once, 1e-5))))",
    "  s <- min(replicate(%d, system.time(for (k in seq_len(inner))",
    "    .Call(vemdar:::C_pKolmogorov2x, d, n))[['elapsed']])) / inner",
    "  c(s, p)",
    "}, numeric(2)))",
    "saveRDS(data.frame(sec = res[, 1], p = res[, 2]), %s)", sep = "\n"),
    deparse(lib), deparse(inp), reps, deparse(out))
  script <- file.path(work, "time.R")
  writeLines(code, script)
  status <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
                    env = "VEMDAR_THREADS=1")
  if (status != 0) stop("timing run failed")
  readRDS(out)
}

grid$before_sec <- NA_real_
grid$after_sec <- NA_real_
grid$p <- NA_real_
b <- grid$n <= before_max_n
a <- grid$m <= after_max_m
grid$p_before <- NA_real_
if (any(b)) {
  r <- time_points(file.path(work, "lib-before"), grid[b, ])
  grid$before_sec[b] <- r$sec
  grid$p_before[b] <- r$p
}
if (any(a)) {
  r <- time_points(file.path(work, "lib-after"), grid[a, ])
  grid$after_sec[a] <- r$sec
  grid$p[a] <- r$p
}

# Relative error against the fixture's decimal strings, exactly with gmp.
fixture <- file.path(root, "tests", "testthat", "fixtures", "reference.csv")
ref <- utils::read.csv(fixture, colClasses = "character")
ref <- unique(ref[, c("n", "d", "P")])
dec_q <- function(s) {
  parts <- strsplit(s, "e", fixed = TRUE)[[1]]
  ex <- if (length(parts) > 1) as.integer(parts[2]) else 0L
  ip <- strsplit(parts[1], ".", fixed = TRUE)[[1]]
  frac <- if (length(ip) > 1) ip[2] else ""
  z <- gmp::as.bigz(paste0(ip[1], frac))
  sc <- nchar(frac) - ex
  if (sc >= 0) gmp::as.bigq(z, gmp::as.bigz(10)^sc) else gmp::as.bigq(z * gmp::as.bigz(10)^(-sc))
}
rel_err <- function(p, P) {
  if (is.na(p)) return(NA_real_)
  if (requireNamespace("gmp", quietly = TRUE))
    as.numeric((gmp::as.bigq(p) - dec_q(P)) / dec_q(P))
  else p / as.numeric(P) - 1
}
grid$rel_err_before <- NA_real_
grid$rel_err <- NA_real_
for (i in seq_len(nrow(grid))) {
  hit <- which(as.numeric(ref$n) == grid$n[i] & as.numeric(ref$d) == grid$d[i])
  if (length(hit)) {
    grid$rel_err_before[i] <- rel_err(grid$p_before[i], ref$P[hit[1]])
    grid$rel_err[i] <- rel_err(grid$p[i], ref$P[hit[1]])
  }
}

grid$speedup <- grid$before_sec / grid$after_sec
out <- grid[, c("n", "x", "m", "before_sec", "after_sec", "speedup",
                "rel_err_before", "rel_err")]
print(format(out, digits = 3), row.names = FALSE)
utils::write.csv(out, file.path(root, "bench", "k0.csv"), row.names = FALSE)
unlink(work, recursive = TRUE)
