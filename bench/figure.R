# Time and accuracy of the upper tail P(D_n >= d) against n, for the
# vignette's figure.
#
#   Rscript bench/figure.R [--cap=60] [--threads=4] [--n=10,30,...,1e7]
#                          [--methods=auto,vector,matrix,asymptotic]
#
# For n = 10 .. 1e7 and d = x / sqrt(n) at x = 0.8276 (the median of the
# limit law) and 1.3581 (its 5 % point), it times
#   auto        pvemdar(d, n, lower.tail = FALSE), as a user calls it
#   vector      the same with method = "vector"
#   matrix      the same with method = "matrix"
#   asymptotic  the same with method = "asymptotic" where pvemdar() has it,
#               else the package's expansion, exp(asymptotic_log_tail())
# and compares each upper tail with a reference: the high-precision fixture
# of the tests where it has the point, exact rational arithmetic (gmp, the
# tests' helper-exact.R) for n <= 300, else the matrix power (marked as an
# estimate), and where that too is missing the expansion (an estimate too;
# the expansion's own point there is its error bound asymptotic_error()).
#
# Each measurement runs in a forked child with a wall-clock cap (--cap
# seconds, repeats included; a first run over cap / 4 is not repeated): a child still running then is killed and the
# point is marked "capped"; larger n of that method and x are not tried.
# The vector recurrence from n = 3e5 (hours) is skipped outright. Timings are the minimum over
# repeated runs (bench/timing.R), one run above 5 s. Writes
# vignettes/figure.csv and vignettes/figure-machine.csv (CPU, cores, BLAS,
# threads) and prints the table. Run from the repository root with vemdar
# installed; the matrix power's products use --threads threads.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[1]) else default
}
cap <- as.numeric(opt("cap", "60"))
threads <- as.integer(opt("threads", "4"))
ns <- as.numeric(strsplit(opt("n", "10,30,100,300,1e3,3e3,1e4,3e4,1e5,3e5,1e6,1e7"), ",")[[1]])
xs <- c(median = 0.8276, "5%" = 1.3581)
methods <- strsplit(opt("methods", "auto,vector,matrix,asymptotic"), ",")[[1]]
slow <- 5

suppressPackageStartupMessages(library(vemdar))
library(parallel)
source("bench/timing.R")
source("tests/testthat/helper-exact.R")
test_path <- function(...) file.path("tests", "testthat", ...)
source("tests/testthat/helper-reference.R")
options(vemdar.threads = threads)

has_asymptotic <- "asymptotic" %in% eval(formals(pvemdar)$method)

calls <- list(
  auto = function(d, n) pvemdar(d, n, lower.tail = FALSE),
  vector = function(d, n) pvemdar(d, n, lower.tail = FALSE, method = "vector"),
  matrix = function(d, n) pvemdar(d, n, lower.tail = FALSE, method = "matrix"),
  asymptotic = if (has_asymptotic) {
    function(d, n) pvemdar(d, n, lower.tail = FALSE, method = "asymptotic")
  } else {
    function(d, n) exp(vemdar:::asymptotic_log_tail(d, n, lower.tail = FALSE))
  }
)

skip_reason <- function(method, n) {
  if (method == "vector" && n >= 3e5) return("skipped: the vector recurrence needs hours here")
  ""
}

# One measurement in a child process: the value of the first run and the
# minimum time. NULL if the first run does not finish within the cap.
measure <- function(f) {
  job <- mcparallel({
    t1 <- elapsed(v <- f())
    t <- if (t1 >= slow || 4 * t1 > cap) t1 else min(t1, time_call(f, slow = slow))
    list(value = v, seconds = t)
  }, silent = TRUE)
  res <- mccollect(job, wait = FALSE, timeout = cap)
  if (is.null(res)) {
    tools::pskill(job$pid)
    mccollect(job)   # reap it
    return(NULL)
  }
  out <- res[[1]]
  # A method that refuses the point (the memory budget at large n) is
  # recorded as such, not fatal to the run.
  if (inherits(out, "try-error"))
    return(list(error = if (is.null(attr(out, "condition"))) as.character(out)
                        else conditionMessage(attr(out, "condition"))))
  out
}

# the machine may be shared: its load when the run starts and ends goes
# into the machine table
load_avg <- function() tryCatch(paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                                      collapse = " "),
                                error = function(e) NA_character_, warning = function(w) NA_character_)
load_start <- load_avg()
calls <- calls[intersect(names(calls), methods)]
grid <- expand.grid(method = names(calls), x = unname(xs), n = ns,
                    stringsAsFactors = FALSE)
grid$point <- names(xs)[match(grid$x, xs)]
grid$d <- grid$x / sqrt(grid$n)
grid$seconds <- NA_real_
grid$upper <- NA_real_
grid$status <- ""
capped <- character(0)
for (i in seq_len(nrow(grid))) {
  g <- grid[i, ]
  key <- paste(g$method, g$x)
  why <- skip_reason(g$method, g$n)
  if (!nzchar(why) && key %in% capped)
    why <- sprintf("skipped: over %g s or refused at a smaller n", cap)
  if (nzchar(why)) {
    grid$status[i] <- why
    next
  }
  r <- measure(function() suppressWarnings(calls[[g$method]](g$d, g$n)))
  if (is.null(r)) {
    grid$status[i] <- sprintf("capped: over %g s", cap)
    capped <- c(capped, key)
  } else if (!is.null(r$error)) {
    grid$status[i] <- paste("error:", gsub("[\r\n]+", " ", r$error))
    capped <- c(capped, key)
  } else if (is.na(r$value)) {
    grid$status[i] <- "NaN: outside the method's range"
  } else {
    grid$seconds[i] <- r$seconds
    grid$upper[i] <- r$value
    grid$status[i] <- "ok"
  }
  message(sprintf("%-10s n = %-8g x = %.4f  %s  %s", g$method, g$n, g$x,
                  if (is.na(grid$seconds[i])) "" else sprintf("%.3g s", grid$seconds[i]),
                  grid$status[i]))
}

# References for the upper tail.
fix <- reference_values()
refs <- unique(grid[c("n", "x", "d")])
refs$reference <- NA_real_
refs$ref_source <- "none"
for (i in seq_len(nrow(refs))) {
  n <- refs$n[i]; d <- refs$d[i]
  hit <- which(fix$n == n & fix$d == d)
  if (length(hit)) {
    refs$reference[i] <- fix$Q[hit[1]]
    refs$ref_source[i] <- "fixture"
  } else if (n <= 300) {
    refs$reference[i] <- exact_upper(n, d)
    refs$ref_source[i] <- "exact"
  } else {
    mat <- grid$upper[grid$method == "matrix" & grid$n == n & grid$x == refs$x[i]]
    if (length(mat) && !is.na(mat)) {
      refs$reference[i] <- mat
      refs$ref_source[i] <- "matrix power"
    }
  }
}
out <- merge(grid, refs, by = c("n", "x", "d"), sort = FALSE)
out <- out[order(out$n, out$x, match(out$method, names(calls))), ]
# No other reference (n = 1e7 beyond the cap): the expansion, whose error
# bound there is far below the evaluators' errors elsewhere, stands in as an
# estimate, and for the expansion itself its bound is shown.
asym <- out[out$method == "asymptotic", c("n", "x", "upper")]
none <- out$ref_source == "none"
hit <- match(paste(out$n, out$x)[none], paste(asym$n, asym$x))
out$reference[none] <- asym$upper[hit]
out$ref_source[none] <- ifelse(is.na(asym$upper[hit]), "none", "expansion")
out$rel_err <- out$upper / out$reference - 1
out$error_kind <- ifelse(is.na(out$rel_err), "",
                         ifelse(out$ref_source %in% c("fixture", "exact"), "measured", "estimate"))
# An estimated reference checks nothing of the method it came from, nor of
# pvemdar() where that chose the same method (the very same number).
estimated <- out$ref_source %in% c("matrix power", "expansion")
self <- estimated & !is.na(out$upper) &
  (out$method == sub("matrix power", "matrix", sub("expansion", "asymptotic", out$ref_source)) |
     out$upper == out$reference)
out$rel_err[self] <- NA
out$error_kind[self] <- ""
own <- out$ref_source == "expansion" & out$method == "asymptotic" & out$status == "ok"
out$rel_err[own] <- vemdar:::asymptotic_error(out$d[own], out$n[own]) / out$upper[own]
out$error_kind[own] <- "bound"
out$threads <- threads

cpu <- tryCatch({
  l <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]
  trimws(sub("^[^:]*:", "", l))
}, error = function(e) NA_character_, warning = function(w) NA_character_)
blas <- extSoftVersion()[["BLAS"]]
if (!nzchar(blas)) blas <- sessionInfo()$BLAS
commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE),
                   error = function(e) NA_character_, warning = function(w) NA_character_)
machine <- data.frame(
  key = c("cpu", "logical cores", "threads (vemdar.threads)", "BLAS", "R",
          "vemdar", "commit", "date", "cap (s)", "asymptotic via",
          "load average (1, 5, 15 min), start / end"),
  value = c(cpu, detectCores(), threads, blas, R.version.string,
            as.character(packageVersion("vemdar")), commit,
            format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), cap,
            if (has_asymptotic) "pvemdar(method = \"asymptotic\")" else "asymptotic_log_tail()",
            paste(load_start, "/", load_avg())))

keep <- out[c("n", "point", "x", "d", "method", "seconds", "upper", "reference",
              "ref_source", "rel_err", "error_kind", "status", "threads")]
write.csv(keep, "vignettes/figure.csv", row.names = FALSE)
write.csv(machine, "vignettes/figure-machine.csv", row.names = FALSE)

print(machine, row.names = FALSE, right = FALSE)
cat("\n")
show <- keep[c("n", "point", "method", "seconds", "upper", "ref_source", "rel_err",
               "error_kind", "status")]
show$seconds <- signif(show$seconds, 3)
show$upper <- signif(show$upper, 6)
show$rel_err <- signif(show$rel_err, 2)
old <- options(width = 200)
print(show, row.names = FALSE)
options(old)
cat("wrote vignettes/figure.csv and vignettes/figure-machine.csv\n")
