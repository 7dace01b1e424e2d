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

# Double vectors recycled to one length for the pairwise entry points (the
# longest, or none if any is empty).
as_pairs <- function(...) {
  a <- list(...)
  len <- lengths(a)
  m <- if (any(len == 0L)) 0L else max(len)
  lapply(a, function(x) as.double(if (length(x) == m) x else rep_len(x, m)))
}

# The distribution engine, the density and the quantile search, called on
# every pvemdar(), dvemdar() and qvemdar(): bound once at load.
engine_p <- NULL
engine_d <- NULL
engine_q <- NULL

.onLoad <- function(libname, pkgname) {
  ns <- topenv()
  assign("engine_p", getNativeSymbolInfo("vemdar_p", pkgname), envir = ns)
  assign("engine_d", getNativeSymbolInfo("vemdar_d", pkgname), envir = ns)
  assign("engine_q", getNativeSymbolInfo("vemdar_q", pkgname), envir = ns)
}
