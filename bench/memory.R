# Peak memory of pvemdar() over many pairs whose lower tail the bound shows
# to underflow (q = 0.03 / sqrt(n), n = 1e8: order 601, all answers 0), in
# a fresh R process per count, against that of R with the package loaded.
# The bound's scratch is about 200 kB a pair; it must be reused, not held
# until the call returns.
#
# Usage: Rscript bench/memory.R [counts...]   (default 1e4 4e4)
# Needs GNU time (/usr/bin/time -v) for the peak resident set size.
# Runs against the installed vemdar (point R_LIBS at a private library).

counts <- as.numeric(commandArgs(trailingOnly = TRUE))
if (!length(counts)) counts <- c(1e4, 4e4)
gtime <- "/usr/bin/time"
if (!file.exists(gtime)) stop("needs GNU time at /usr/bin/time")
rscript <- file.path(R.home("bin"), "Rscript")

peak <- function(code) {
  out <- system2(gtime, c("-v", shQuote(rscript), "--vanilla", "-e", shQuote(code)),
                 stdout = TRUE, stderr = TRUE)
  kb <- as.numeric(sub(".*: *", "", grep("Maximum resident set size", out, value = TRUE)))
  el <- sub(".*: *", "", grep("Elapsed", out, value = TRUE))
  list(mb = kb / 1024, elapsed = el, out = grep("^answers", out, value = TRUE))
}

base <- peak("library(vemdar)")
cat(sprintf("R with vemdar loaded: %.0f MB peak\n", base$mb))
for (k in counts) {
  r <- peak(sprintf(paste0("library(vemdar); x <- pvemdar(rep(0.03 / sqrt(1e8), %.0f), 1e8, ",
                           "method = 'vector'); cat('answers', range(x), '\\n')"), k))
  cat(sprintf("%6.0f pairs: %.0f MB peak (%s wall; %s)\n", k, r$mb, r$elapsed, r$out))
}
