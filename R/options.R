# The package's options, checked on entry to every exported function so that
# a bad value is a clear error before any work starts, not when (or whether)
# the compiled code first reads it: by the entry point a function calls
# (one reading), by options_held() for one that makes several calls, and
# here on the way to an argument's error raised in R before either. The
# rules are the compiled code's own (src/options.cpp), which reads the
# options in a fraction of a microsecond; here only the message is made.
check_options <- function() {
  bad <- .Call(native$vemdar_check_options)
  if (bad)
    options_error(bad)
  invisible()
}

# Evaluates expr, the body of an exported function that makes several calls
# into the compiled code, with the options read once, on entry: an invalid
# one is an error before any other (with check), and the calls in expr
# reuse that reading (src/options.cpp).
options_held <- function(expr, check = TRUE) {
  bad <- .Call(native$vemdar_hold_options, TRUE)
  on.exit(.Call(native$vemdar_hold_options, FALSE))
  if (bad && check)
    options_error(bad)
  expr
}

options_error <- function(bad) {
  shown <- function(name) {
    s <- paste(deparse(getOption(name), width.cutoff = 60L, nlines = 1L), collapse = " ")
    if (nchar(s) > 60L) paste0(substr(s, 1L, 57L), "...") else s
  }
  msg <- switch(bad,
    paste("options(vemdar.threads) must be a whole number from 1 to 1024, not",
          shown("vemdar.threads")),
    sprintf("VEMDAR_THREADS must be a whole number from 1 to 1024, not '%s'",
            Sys.getenv("VEMDAR_THREADS")),
    paste("options(vemdar.max_memory) must be a number of bytes (0 or more,",
          "Inf for no limit), not", shown("vemdar.max_memory")),
    paste("options(vemdar.progress) must be TRUE or FALSE, not",
          shown("vemdar.progress")),
    paste("options(vemdar.progress_threshold) must be a number of multiply-adds",
          "(0 or more, Inf for no bar), not", shown("vemdar.progress_threshold")))
  stop(msg, call. = FALSE)
}

#' Threads of the matrix power
#'
#' `vemdar_threads()` returns the number of threads the next large dense
#' product of the matrix power will use: `options(vemdar.threads)`, else
#' the environment variable `VEMDAR_THREADS`, else half of the CPUs this
#' process may run on, at least 1 (see [vemdar-options]). The name follows
#' the option's, `vemdar.threads`, with an underscore, so that it reads as
#' neither the option nor an S3 method; it only reports, as the option is
#' how the count is set.
#'
#' @param verbose if `TRUE`, also print where the count comes from and the
#'   CPUs the default is derived from.
#' @return The thread count, an integer; invisibly with `verbose = TRUE`. An
#'   invalid setting is an error, as it would be for [pvemdar()].
#' @seealso [vemdar-options]
#' @examples
#' vemdar_threads()
#' vemdar_threads(verbose = TRUE)
#' @export
vemdar_threads <- function(verbose = FALSE) {
  check_flag(verbose, "verbose")
  # the options are read, and an invalid one is an error, in the compiled code
  info <- .Call(native$vemdar_thread_info)
  if (!verbose)
    return(info[["threads"]])
  src <- if (!is.null(getOption("vemdar.threads"))) "options(vemdar.threads)" else
    if (nzchar(Sys.getenv("VEMDAR_THREADS"))) "the environment variable VEMDAR_THREADS" else
      "the default, half the usable CPUs"
  na <- function(x, none) if (is.na(x)) none else format(x)
  cat(sprintf("vemdar uses %d thread%s for products of order %d and more, from %s.\n",
              info[["threads"]], if (info[["threads"]] == 1L) "" else "s",
              info[["min_order"]], src),
      sprintf(paste0("Default: %d, half of %d usable CPUs (affinity mask: %s; ",
                     "CPU quota: %s; hardware threads: %s).\n"),
              info[["default"]], info[["cpus"]], na(info[["affinity"]], "unknown"),
              na(info[["quota"]], "none"), na(info[["hardware"]], "unknown")),
      sep = "")
  invisible(info[["threads"]])
}
