# Argument checks and recycling shared by the exported functions.

# The checks every p- and q-function makes, in one call.
check_args <- function(x, name, n, lower.tail, log.p) {
  check_number_arg(x, name)
  check_number_arg(n, "n")
  check_flag(lower.tail, "lower.tail")
  check_flag(log.p, "log.p")
}

check_number_arg <- function(x, name) {
  if (!is_number_arg(x))
    stop(sprintf("'%s' must be numeric", name), call. = FALSE)
}

is_number_arg <- function(x)
  (is.numeric(x) || is.logical(x)) && !(is.object(x) && is.factor(x))

# x (named `name`) and n where either is classed, whose is.numeric() may
# have methods the compiled entry point cannot see. That entry point reads
# and checks the options first, so they are read here only on the way to
# an error, which a bad option precedes.
check_classed_args <- function(x, name, n) {
  if (is_number_arg(x) && is_number_arg(n))
    return(invisible())
  check_options()
  check_number_arg(x, name)
  check_number_arg(n, "n")
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'%s' must be TRUE or FALSE", name), call. = FALSE)
}

# match.arg() for a character argument with the choices given, at a
# fraction of its cost (the choices need not be looked up in formals).
pick_arg <- function(x, choices, name) {
  if (identical(x, choices))
    return(choices[1L])
  if (is.character(x) && length(x) == 1L) {
    i <- pmatch(x, choices)
    if (!is.na(i))
      return(choices[i])
  }
  check_options()    # an invalid option is reported first
  stop(sprintf("'%s' should be one of %s", name,
               paste0("\u201c", choices, "\u201d", collapse = ", ")), call. = FALSE)
}

# pmax() of a vector and a scalar or a vector as long, without its argument
# handling, which costs microseconds on short vectors.
vmax <- function(x, y) {
  i <- which(y > x)
  x[i] <- if (length(y) == 1L) y else y[i]
  x
}

# A distribution function's values are taken as exact to within this (their
# rounding): its total mass, its limits, and its rise between points.
mass_tol <- 1e-14

# Values of a distribution function `what` at the increasing points `at`
# must not fall by more than their rounding (mass_tol).
check_increasing <- function(vals, at, what) {
  len <- length(vals)
  i <- which(vals[-1L] < vals[-len] - mass_tol)
  if (length(i)) {
    i <- i[1L]
    stop(sprintf("%s decreases from %s at x = %s to %s at x = %s: it is not a distribution function",
                 what, format(vals[i], digits = 7), format(at[i], digits = 7),
                 format(vals[i + 1L], digits = 7), format(at[i + 1L], digits = 7)),
         call. = FALSE)
  }
  invisible(TRUE)
}

# Sizes as the compiled entry points take them (sample_size(),
# src/r_vectors.cpp): the whole number near each, NaN where there is none,
# NA kept.
sample_sizes <- function(n) .Call(native$vemdar_sample_sizes, n)
