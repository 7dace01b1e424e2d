# The compiled entry points beyond the three registered .Call routines
# (C_pvemdar, C_pvemdar2x, C_pKolmogorov2x, whose names other callers rely
# on): each bound once, at load, in this one table. R code and tests call
# them as .Call(native$name, ...); the plain C functions (native$K0 and the
# like) are there for their addresses.
native <- new.env(parent = emptyenv())

native_names <- c(
  # the engine behind pvemdar(), dvemdar() and qvemdar()
  "vemdar_p", "vemdar_d", "vemdar_q",
  # the formula choice, the cost model and the evaluators' error
  "vemdar_d_region", "vemdar_cost_model", "vemdar_evaluator_error",
  "vemdar_max_memory", "vemdar_format_bytes",
  # the evaluators and their densities
  "vemdar_evaluate", "vemdar_evaluator_log", "vemdar_dperron", "vemdar_dspectral",
  "vemdar_spectral",
  "vemdar_dvector", "vemdar_dmatrix",
  # the one-sided sum, the upper tail's sum and the expansion
  "vemdar_log_plus", "vemdar_dplus_fine", "vemdar_outside_log_bound",
  "vemdar_upper_sum", "vemdar_upper_sum_error", "vemdar_plain_sum_log_error",
  "vemdar_sum_switch", "vemdar_first_exit", "vemdar_asymptotic", "vemdar_asymptotic_error",
  "vemdar_kolmogorov", "vemdar_n_q2", "vemdar_theta_scaled", "vemdar_jacobi_scaled",
  # discrete nulls, the two-sample walk, the test's sort
  "vemdar_pdiscrete", "vemdar_qdiscrete", "vemdar_two_sample_tail", "vemdar_two_sample_cost", "vemdar_sorted",
  "vemdar_sample_sizes",
  # options and threads
  "vemdar_check_options", "vemdar_hold_options", "vemdar_thread_info",
  # plain C functions
  "K0", "m_multiply", "m_power", "vemdar_mm_product", "vemdar_mm_kernel",
  "vemdar_mm_threads")

# Double vectors recycled to one length for the pairwise entry points (the
# longest, or none if any is empty).
as_pairs <- function(...) {
  a <- list(...)
  len <- lengths(a)
  m <- if (any(len == 0L)) 0L else max(len)
  lapply(a, function(x) as.double(if (length(x) == m) x else rep_len(x, m)))
}

.onLoad <- function(libname, pkgname) {
  for (name in native_names)
    assign(name, getNativeSymbolInfo(name, pkgname), envir = native)
}
