# Fails unless an R CMD check log is clean: no ERROR or WARNING, and no NOTE
# but the one that dynamic symbol lookup, left on by design, brings, and the
# incoming-feasibility note on a development version number (x.y.z.9000).
log <- readLines(commandArgs(trailingOnly = TRUE)[[1]], encoding = "UTF-8")
q <- "['\u2018\u2019]"
expected <- c(
  paste0("^File ", q, "vemdar/libs/vemdar\\.so", q, ":$"),
  paste0("^\\s*Found no call to: ", q, "R_useDynamicSymbols", q, "$"),
  "^It is good practice to register native routines and to disable symbol$",
  "^search\\.$",
  paste0("^See ", q, "Writing portable packages", q, " in the ", q,
         "Writing R Extensions", q, " manual\\.$"),
  "^\\s*$")
bad <- grep("\\.\\.\\. *(ERROR|WARNING)", log, value = TRUE)
for (i in grep("\\.\\.\\. *NOTE", log)) {
  rest <- log[-seq_len(i)]
  body <- rest[seq_len(match(TRUE, grepl("^\\* ", rest), nomatch = length(rest) + 1) - 1)]
  known <- Reduce(`|`, lapply(expected, grepl, x = body), FALSE)
  if (grepl("checking CRAN incoming feasibility", log[i]) &&
      all(grepl("^Maintainer: |^Version contains large components \\([0-9.]+\\.9[0-9]{3}\\)$|^\\s*$", body)))
    next
  if (!grepl("checking compiled code", log[i]) || !all(known))
    bad <- c(bad, log[i], body)
}
if (length(bad)) {
  cat("R CMD check is not clean:\n", paste(bad, collapse = "\n"), "\n", sep = "")
  quit(status = 1)
}
cat("R CMD check: clean but for the dynamic-lookup note (",
    grep("^Status:", log, value = TRUE), ")\n", sep = "")
