#' vemdar: exact distribution of the one-sample Kolmogorov-Smirnov statistic
#'
#' Exact P(D_n < d) for the two-sided one-sample Kolmogorov-Smirnov statistic.
#'
#' @keywords internal
#' @useDynLib vemdar, .registration = TRUE, .fixes = "C_"
#' @importFrom cli cli_progress_done
"_PACKAGE"

# Whether a long evaluation shows a progress bar: never with
# options(vemdar.progress = FALSE), else where cli would judge the session
# interactive (its `rlib_interactive` option first, then knitr, R Markdown
# notebooks and testthat runs say no, then interactive()). Called from the
# compiled code, only for evaluations long enough to get a bar.
progress_wanted <- function() {
  if (isFALSE(getOption("vemdar.progress"))) return(FALSE)
  opt <- getOption("rlib_interactive")
  if (isTRUE(opt)) return(TRUE)
  if (identical(opt, FALSE)) return(FALSE)
  if (tolower(getOption("knitr.in.progress", "false")) == "true") return(FALSE)
  if (tolower(getOption("rstudio.notebook.executing", "false")) == "true") return(FALSE)
  if (identical(Sys.getenv("TESTTHAT"), "true")) return(FALSE)
  interactive()
}
