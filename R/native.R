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
