# Choice between the two evaluators, and how accurate each is, for pairs that
# need one. Both models were measured with the reference BLAS and are meant
# to be recalibrated (bench/calibrate.R) when the kernels change.

# Memory the matrix power may use, in bytes: getOption("vemdar.max_memory"),
# else the compiled code's default (the reading held on entry, where it is).
max_memory <- function() .Call(native$vemdar_max_memory)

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

# Bytes as the refusals' messages give them (src/refusal.cpp): three
# significant digits of a binary unit, never in exponent form.
format_bytes <- function(b) .Call(native$vemdar_format_bytes, as.double(b))
