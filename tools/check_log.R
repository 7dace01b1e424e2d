# Fails unless an R CMD check log is clean: no ERROR or WARNING, and no NOTE
# but the one that dynamic symbol lookup, left on by design, brings.
log <- readLines(commandArgs(trailingOnly = TRUE)[[1]])
status <- grep("^Status:", log, value = TRUE)
bad <- grep("\\.\\.\\. (ERROR|WARNING)$", log, value = TRUE)
notes <- grep("\\.\\.\\. NOTE$", log)
allowed <- "Found no call to: 'R_useDynamicSymbols'"
for (i in notes) {
  body <- log[(i + 1):min(length(log), i + 6)]
  body <- body[seq_len(match(TRUE, grepl("^\\* ", body), nomatch = length(body) + 1) - 1)]
  if (!any(grepl(allowed, body, fixed = TRUE)))
    bad <- c(bad, log[i], body)
}
if (length(bad)) {
  cat("R CMD check is not clean:\n", paste(bad, collapse = "\n"), "\n", sep = "")
  quit(status = 1)
}
cat("R CMD check clean (", status, ")\n", sep = "")
