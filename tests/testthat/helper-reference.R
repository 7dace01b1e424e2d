# High-precision reference values at large n, computed outside the package
# (tools/reference): P = P(D_n < d), Q = 1 - P and Pplus = P(D_n^+ >= d),
# with d = x / sqrt(n) as R forms it.  The decimal strings carry about 30
# significant digits; the numeric columns are those strings parsed as doubles.
reference_values <- function() {
  path <- test_path("fixtures", "reference.csv")
  raw <- utils::read.csv(path, colClasses = "character")
  data.frame(
    n = as.numeric(raw$n),
    d = as.numeric(raw$d),
    P = as.numeric(raw$P),
    Q = as.numeric(raw$Q),
    Pplus = as.numeric(raw$Pplus),
    P_str = raw$P,
    Q_str = raw$Q,
    Pplus_str = raw$Pplus,
    seconds = as.numeric(raw$seconds),
    stringsAsFactors = FALSE
  )
}

# A decimal string as an exact rational.
dec_bigq <- function(s) {
  m <- regmatches(s, regexec("^([0-9]*)\\.?([0-9]*)[eE]?([-+]?[0-9]*)$", s))[[1]]
  e <- (if (nzchar(m[4])) as.integer(m[4]) else 0L) - nchar(m[3])
  v <- gmp::as.bigq(gmp::as.bigz(paste0(m[2], m[3])))
  if (e >= 0) v * gmp::as.bigz(10)^e else v / gmp::as.bigz(10)^(-e)
}
