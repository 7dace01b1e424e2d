# Long evaluations show a cli progress bar in interactive sessions. Here the
# threshold option makes calls of a few milliseconds "long", and cli's
# logger handler, which writes one line per event of a bar, shows whether a
# bar was made and done.

# Calls of 1e6 to 1e7 work units: above the least threshold, far below the
# default one. Each routine, with what it returns.
short_long <- list(
  fast = quote(.Call(vemdar:::C_pvemdar2x, 0.05, 1000L)),
  vector = quote(.Call(vemdar:::C_pvemdar, c(0.05, 0.03, NA), c(1000L, 900L, 5L), 3L)),
  matrix = quote(.Call(vemdar:::C_pKolmogorov2x, 0.05, 1000L)),
  discrete = quote(pvemdar(0.05, 1000, lower.tail = FALSE,
                           cdf = stats::stepfun(1:200, c(0, 1:200 / 200)))),
  two_sample = quote(vemdar::pvemdar2(0.15, 3000, 2000, lower.tail = FALSE))
)

logged <- function(expr) {
  out <- utils::capture.output(value <- eval(expr))
  list(value = value, out = out)
}

# The options these tests set, to restore afterwards (NULL unsets).
progress_options <- c("rlib_interactive", "cli.progress_handlers_only",
                      "cli.progress_show_after", "cli.dynamic",
                      "vemdar.progress_threshold", "vemdar.progress", "vemdar.threads")
saved_options <- function() lapply(stats::setNames(nm = progress_options), getOption)

forced <- function() {
  options(rlib_interactive = TRUE, cli.progress_handlers_only = "logger",
          cli.progress_show_after = 0, vemdar.progress_threshold = 0)
}

test_that("a session where cli shows no bars gets no output from long calls", {
  old <- saved_options()
  on.exit(options(old))
  options(cli.progress_show_after = 0, cli.dynamic = FALSE, vemdar.progress_threshold = 0)
  # testthat's runs count as non-interactive, as for cli itself.
  for (nm in names(short_long)) {
    expect_silent(eval(short_long[[nm]]))
  }
  # Nor with the logger, which would report even a bar never drawn.
  options(cli.progress_handlers_only = "logger")
  for (nm in names(short_long)) {
    expect_identical(logged(short_long[[nm]])$out, character(), label = nm)
  }
  options(rlib_interactive = FALSE)
  expect_identical(logged(short_long$matrix)$out, character())
})

test_that("a bar is made for long calls only, and done when they return", {
  old <- saved_options()
  on.exit(options(old))
  plain <- lapply(short_long, eval)
  forced()
  for (nm in names(short_long)) {
    r <- logged(short_long[[nm]])
    # The bar changes nothing in the result.
    expect_identical(r$value, plain[[nm]], label = nm)
    expect_length(grep("terminated \\(done\\)$", r$out), 1)
    expect_identical(cli::cli_progress_num(), 0L)
  }
  # Below the least threshold no option is read and no bar made.
  expect_identical(logged(quote(.Call(vemdar:::C_pvemdar2x, 0.05, 100L)))$out, character())
  # The default threshold is far above these calls.
  options(vemdar.progress_threshold = NULL)
  expect_identical(logged(short_long$matrix)$out, character())
  # options(vemdar.progress = FALSE) turns bars off.
  options(vemdar.progress_threshold = 0, vemdar.progress = FALSE)
  for (nm in names(short_long)) {
    expect_identical(logged(short_long[[nm]])$out, character(), label = nm)
  }
})

test_that("a bar is done when an R error or an interrupt ends the evaluation", {
  old <- saved_options()
  on.exit(options(old))
  forced()
  # An error raised inside the matrix power (its thread count is read when
  # the first dense product starts, order 1001 here).
  options(vemdar.threads = "two")
  out <- utils::capture.output(
    expect_error(.Call(vemdar:::C_pKolmogorov2x, 0.5, 1000L), "vemdar.threads")
  )
  expect_length(grep("terminated \\(done\\)$", out), 1)
  expect_identical(cli::cli_progress_num(), 0L)
  options(old["vemdar.threads"])

  # The internal hook raises an R error (as a time limit does) or sends
  # SIGINT (as a Ctrl-C does) at the evaluation's second poll. Each way out
  # runs the same cleanup, from any routine (two threads share the matrix
  # power's products). The bar is done before a calling handler sees the
  # condition, so before R prints the error, or its newline after an
  # interrupt: else the bar's last line would stay on screen above them.
  long <- list(
    fast = quote(.Call(vemdar:::C_pvemdar2x, 0.05, 5000L)),
    vector = quote(.Call(vemdar:::C_pvemdar, rep(0.05, 150), rep(1000L, 150), 150L)),
    matrix = quote(.Call(vemdar:::C_pKolmogorov2x, 0.05, 5000L)),  # order 501
    discrete = quote(pvemdar(0.0136, 1e4, lower.tail = FALSE,
                             cdf = stats::stepfun(1:1e4, c(0, 1:1e4 / 1e4))))
  )
  kinds <- c("error", if (.Platform$OS.type != "windows") "interrupt")
  for (kind in kinds) for (nm in names(long)) {
    options(vemdar.debug_poll = stats::setNames(2, kind))
    seen <- function(e) cat("handler\n")
    out <- utils::capture.output(got <- tryCatch(
      withCallingHandlers({
        eval(long[[nm]])
        "finished"
      }, error = seen, interrupt = seen),
      error = function(e) "error", interrupt = function(e) "interrupt"))
    options(vemdar.debug_poll = NULL)
    label <- paste(kind, nm)
    expect_identical(got, kind, label = label)
    done <- grep("terminated \\(done\\)$", out)
    expect_length(done, 1)
    expect_identical(grep("^handler$", out), done + 1L, label = label)
    expect_equal(.Call(vemdar:::C_pKolmogorov2x, 0.5, 3L), 2 / 3, tolerance = 1e-13)
  }
})

test_that("a forced bar draws its frames and leaves none behind", {
  skip_on_cran()
  # The ThreadSanitizer runtime, preloaded into this R, does not start a
  # second one through R's shell scripts.
  skip_if(identical(Sys.getenv("VEMDAR_MEMCHECK"), "tsan"), "no child R under ThreadSanitizer")
  # A fresh R, where cli's timer can be set to tick every 20 ms (in a
  # non-interactive session it ticks every 3 s); the bars are drawn on a
  # non-dynamic terminal, one line per frame.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "options(rlib_interactive = TRUE, cli.progress_show_after = 0,",
    "        cli.dynamic = FALSE, vemdar.progress_threshold = 0, vemdar.threads = 1L)",
    # evaluations until half a second has passed, so that cli's timer ticks
    # during some of their polls however fast each one is
    "t0 <- proc.time()[[3]]",
    "repeat {",
    "  p <- .Call(vemdar:::C_pvemdar2x, 0.05, 4000L)",
    "  if (proc.time()[[3]] - t0 > 0.5) break",
    "}",
    # the discrete evaluator's bar moves too (1e4 points at n = 1e4)
    "F <- stats::stepfun(1:1e4, c(0, 1:1e4 / 1e4))",
    "t0 <- proc.time()[[3]]",
    "repeat {",
    "  d <- vemdar::pvemdar(0.0136, 1e4, lower.tail = FALSE, cdf = F)",
    "  if (proc.time()[[3]] - t0 > 0.5) break",
    "}",
    "cat(sprintf('bars left %d\\n', cli::cli_progress_num()))",
    "options(vemdar.progress = FALSE)",
    "cat(sprintf('same value %s\\n', identical(p, .Call(vemdar:::C_pvemdar2x, 0.05, 4000L))))"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script)), stdout = TRUE,
                                  stderr = TRUE, env = "CLI_TICK_TIME=20"))
  frames <- grep("^recurrence .*[0-9]+%", out, value = TRUE)
  shown <- paste(out, collapse = "\n")
  expect_gt(length(frames), 1, label = shown)
  # frames of the discrete evaluator past 0 %, none past 100 %
  pct <- as.numeric(sub("^discrete null .* ([0-9]+)%.*$", "\\1",
                        grep("^discrete null .*[0-9]+%", out, value = TRUE)))
  expect_gt(sum(pct > 0), 0, label = shown)
  expect_true(all(pct <= 100), info = shown)
  expect_true(any(grepl("bars left 0", out, fixed = TRUE)), info = shown)
  # With the bar drawn, the value is the one computed without a bar.
  expect_true(any(grepl("same value TRUE", out, fixed = TRUE)), info = shown)
})
