# Compiled entry points beyond the three registered .Call routines (whose
# table callers rely on), found by symbol once per session.
native <- new.env(parent = emptyenv())

native_symbol <- function(name) {
  s <- native[[name]]
  if (is.null(s)) {
    s <- getNativeSymbolInfo(name, "vemdar")
    native[[name]] <- s
  }
  s
}

# P(D_n < q) and its log by the evaluators: the matrix power where mat, the
# vector recurrence elsewhere; the log is finite where the value underflows.
evaluate_pairs <- function(q, n, mat) {
  r <- .Call(native_symbol("vemdar_evaluate"), as.double(q), as.integer(n),
             as.logical(mat))
  list(value = r[c(TRUE, FALSE)], log = r[c(FALSE, TRUE)])
}

# An upper bound on log P(D_n < q), +Inf where none is formed.
lower_log_bound <- function(q, n) {
  .Call(native_symbol("vemdar_log_bound"), as.double(q), as.integer(n))
}

# Double vectors recycled to one length for the pairwise entry points (the
# longest, or none if any is empty).
as_pairs <- function(...) {
  a <- list(...)
  len <- lengths(a)
  m <- if (any(len == 0L)) 0L else max(len)
  lapply(a, function(x) as.double(if (length(x) == m) x else rep_len(x, m)))
}
