# Products shared between threads use at most two in the suite (as CRAN asks),
# unless the run chose a count itself (the ThreadSanitizer stage sets
# VEMDAR_THREADS to 2 and 4).
if (is.null(getOption("vemdar.threads")) && !nzchar(Sys.getenv("VEMDAR_THREADS")))
  options(vemdar.threads = 2L)
