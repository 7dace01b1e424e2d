# Choice between the two evaluators, and how accurate each is, for pairs that
# need one. Both models were measured with the reference BLAS and are meant
# to be recalibrated (bench/calibrate.R) when the kernels change.

# Memory the matrix power may use, in bytes: getOption("vemdar.max_memory"),
# 4 GiB by default.
max_memory <- function() {
  b <- getOption("vemdar.max_memory", 4 * 2^30)
  if (!is.numeric(b) || length(b) != 1L || is.na(b) || b < 0)
    stop("option 'vemdar.max_memory' must be a number of bytes", call. = FALSE)
  b
}

# The evaluators' cost model (src/cost_model.cpp), for R's messages, tests
# and benchmarks: seconds per evaluation of each, the choice between them,
# and the matrix power's memory, for sample sizes n and matrix orders m.
cost_model <- function(n, m) {
  len <- max(length(n), length(m))
  .Call(native$vemdar_cost_model, rep_len(as.double(n), len), rep_len(as.double(m), len))
}
evaluator_seconds <- function(n, m) {
  r <- cost_model(n, m)
  list(vector = r[, 1L], matrix = r[, 2L])
}
use_matrix <- function(n, m) cost_model(n, m)[, 3L] != 0
matrix_memory <- function(m) cost_model(1, m)[, 4L]

# Absolute error of P(D_n < q) from the matrix power (where matrix) or the
# vector recurrence.
evaluator_error <- function(n, matrix) {
  len <- max(length(n), length(matrix))
  .Call(native$vemdar_evaluator_error, rep_len(as.double(n), len),
        rep_len(as.logical(matrix), len))
}

# The words for a refusal that the compiled code hands back before it
# evaluates anything: list("options", code) for an invalid option,
# list(kind, n, m, limit) for the matrix power.
refuse <- function(r) {
  if (r[[1L]] == "options")
    options_error(r[[2L]])
  n <- r[[2L]]
  m <- r[[3L]]
  switch(r[[1L]],
    order = stop(sprintf(paste0("method = \"matrix\" needs a matrix of order ",
                                "2*floor(n*q) + 1 <= %d, here up to %.0f; ",
                                "use method = \"vector\""),
                         r[[4L]], m), call. = FALSE),
    memory = stop(sprintf(paste0("method = \"matrix\" would need %s for order %.0f, over ",
                                 "the memory budget of %s (option 'vemdar.max_memory'); ",
                                 "raise that option or use method = \"vector\""),
                          format_bytes(matrix_memory(m)), m,
                          format_bytes(max_memory())), call. = FALSE),
    stop(sprintf(paste0(
      "the matrix power, the faster evaluator here (n = %.0f, order m = %.0f), ",
      "would need %s, over the memory budget of %s (option 'vemdar.max_memory'); ",
      "raise that option, or use method = \"vector\", which would take about %s"),
      n, m, format_bytes(matrix_memory(m)), format_bytes(max_memory()),
      format_seconds(evaluator_seconds(n, m)$vector)), call. = FALSE))
}

# Three significant digits (whole numbers from 100 up), never in exponent
# form: "%.3g" printed 1000 bytes as "1e+03 bytes". A value that rounds to
# 1024 of a unit is printed in the next one.
format_bytes <- function(b) {
  if (!is.finite(b))
    return(paste(format(b), "bytes"))
  u <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
  k <- max(0, min(length(u) - 1, floor(log(max(b, 1), 1024))))
  digits <- function(x) if (x >= 100) round(x) else signif(x, 3)
  v <- digits(b / 1024^k)
  if (v >= 1024 && k < length(u) - 1) {
    k <- k + 1
    v <- digits(b / 1024^k)
  }
  paste(format(v, scientific = FALSE, trim = TRUE), u[k + 1])
}

format_seconds <- function(s) {
  if (s < 120) return(sprintf("%.2g seconds", s))
  if (s < 7200) return(sprintf("%.2g minutes", s / 60))
  if (s < 2 * 86400) return(sprintf("%.2g hours", s / 3600))
  if (s < 2 * 365 * 86400) return(sprintf("%.2g days", s / 86400))
  sprintf("%.2g years", s / (365 * 86400))
}
