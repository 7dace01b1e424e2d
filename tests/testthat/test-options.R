# The package's options: checked on entry to every exported function, the
# thread count and its default, the warning for an unknown kernel, the
# memory budget's message.

# Runs code with the options and environment variables given (NULL or NA:
# unset), then puts them back.
with_settings <- function(opts = list(), env = list(), code) {
  old_opts <- options(opts)
  old_env <- Sys.getenv(names(env), unset = NA, names = TRUE)
  on.exit({
    options(old_opts)
    for (v in names(old_env))
      if (is.na(old_env[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old_env[v]))
  })
  for (v in names(env))
    if (is.na(env[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, env[v])
  code
}

steps <- stepfun(c(0.3, 0.6), c(0, 0.4, 1))
entry_points <- list(
  pvemdar = function() pvemdar(0.1, 10),
  dvemdar = function() dvemdar(0.3, 10),
  qvemdar = function() qvemdar(0.5, 10),
  "pvemdar, cdf without jumps" = function() pvemdar(0.1, 10, cdf = punif),
  "pvemdar, cdf with jumps" = function() pvemdar(0.1, 10, cdf = steps),
  "qvemdar, cdf without jumps" = function() qvemdar(0.5, 10, cdf = punif),
  "qvemdar, cdf with jumps" = function() qvemdar(0.5, 10, cdf = steps),
  qvemdar2 = function() qvemdar2(0.5, 3, 4),
  rvemdar = function() rvemdar(2, 10),
  vemdar.test = function() vemdar.test(c(0.2, 0.7), "punif"),
  "vemdar.test, not exact" = function() vemdar.test(c(0.2, 0.7), "punif", exact = FALSE),
  "vemdar.test, stepfun" = function() vemdar.test(c(0.3, 0.6), steps),
  "vemdar.test, two samples" = function() vemdar.test(c(0.2, 0.7), c(0.1, 0.5, 0.9)),
  vemdar_threads = function() vemdar_threads())

test_that("a bad option is an error on entry to every function, before any work", {
  bad <- list(
    list(opts = list(vemdar.threads = Inf), pattern = "vemdar.threads\\) must be .* not Inf"),
    list(opts = list(vemdar.threads = -Inf), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = 1e300), pattern = "vemdar.threads.*1e\\+300"),
    list(opts = list(vemdar.threads = NaN), pattern = "vemdar.threads.*NaN"),
    list(opts = list(vemdar.threads = -1), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = 0L), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = "a"), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = 2.5), pattern = "from 1 to 1024, not 2.5"),
    list(opts = list(vemdar.threads = 1025), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = NA_integer_), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = c(2, 2)), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = TRUE), pattern = "vemdar.threads"),
    list(opts = list(vemdar.threads = NULL), env = list(VEMDAR_THREADS = "many"),
         pattern = "VEMDAR_THREADS must be .* not 'many'"),
    list(opts = list(vemdar.threads = NULL), env = list(VEMDAR_THREADS = "0"),
         pattern = "VEMDAR_THREADS"),
    list(opts = list(vemdar.threads = NULL), env = list(VEMDAR_THREADS = "2.5"),
         pattern = "VEMDAR_THREADS"),
    list(opts = list(vemdar.threads = NULL), env = list(VEMDAR_THREADS = "99999999999999999999"),
         pattern = "VEMDAR_THREADS"),
    list(opts = list(vemdar.max_memory = -1), pattern = "vemdar.max_memory\\) must be"),
    list(opts = list(vemdar.max_memory = NaN), pattern = "vemdar.max_memory"),
    list(opts = list(vemdar.max_memory = "4GB"), pattern = "vemdar.max_memory.*\"4GB\""),
    list(opts = list(vemdar.max_memory = c(1, 2)), pattern = "vemdar.max_memory"),
    list(opts = list(vemdar.progress = "no"), pattern = "vemdar.progress\\) must be TRUE or FALSE"),
    list(opts = list(vemdar.progress = NA), pattern = "vemdar.progress\\)"),
    list(opts = list(vemdar.progress = c(TRUE, FALSE)), pattern = "vemdar.progress\\)"),
    list(opts = list(vemdar.progress_threshold = -1), pattern = "vemdar.progress_threshold"),
    list(opts = list(vemdar.progress_threshold = NA_real_), pattern = "vemdar.progress_threshold"),
    list(opts = list(vemdar.progress_threshold = "1e9"), pattern = "vemdar.progress_threshold"))
  for (cs in bad) {
    for (f in names(entry_points)) {
      set.seed(1)
      seed <- .Random.seed
      with_settings(cs$opts, if (is.null(cs$env)) list() else cs$env,
                    expect_error(entry_points[[f]](), cs$pattern,
                                 label = paste(f, deparse(c(cs$opts, cs$env)))))
      # rvemdar() drew nothing: the check came first
      expect_identical(.Random.seed, seed)
    }
  }
})

test_that("a bad option is reported before the other arguments' errors", {
  # each call has a bad argument that its function rejects with valid options
  calls <- list(
    list(quote(pvemdar("a", 10)), "'q' must be numeric"),
    list(quote(pvemdar(0.1, 10, method = "fast")), "'method' should be one of"),
    list(quote(pvemdar(0.1, 10, cdf = 3)), "'cdf' must be a stepfun"),
    list(quote(pvemdar(0.1, 10, cdf = steps, alternative = "both")), "'alternative' should be"),
    list(quote(pvemdar(0.1, "10", cdf = steps)), "'n' must be numeric"),
    list(quote(dvemdar(0.3, "10")), "'n' must be numeric"),
    list(quote(qvemdar("a", 10)), "'p' must be numeric"),
    list(quote(qvemdar(0.5, 10, cdf = "no_such_cdf_here")), "no_such_cdf_here"),
    list(quote(qvemdar(0.5, "10", cdf = steps)), "'n' must be numeric"),
    list(quote(qvemdar2(0.5, "3", 4)), "'m' must be numeric"),
    list(quote(qvemdar2(0.5, 3, 4, alternative = "both")), "'alternative' should be"),
    list(quote(rvemdar(-1, 10)), "invalid arguments"),
    list(quote(rvemdar(2, "10")), "invalid arguments"),
    list(quote(vemdar.test("a", "punif")), "'x' must be numeric"),
    list(quote(vemdar.test(0.5, "punif", exact = NA)), "'exact' must be TRUE, FALSE or NULL"),
    list(quote(vemdar.test(0.5, function(q) stop("no such law"))), "no such law"),
    list(quote(vemdar.test(0.5, steps, 1)), "parameters in '...' do not apply"),
    list(quote(vemdar.test(0.5, c(1, 2), 3)), "a second sample takes none"))
  bad <- list(list(opts = list(vemdar.threads = 2.5), pattern = "from 1 to 1024, not 2.5"),
              list(opts = list(vemdar.max_memory = "4GB"), pattern = "vemdar.max_memory.*\"4GB\""))
  for (cl in calls) {
    label <- deparse(cl[[1]])
    expect_error(eval(cl[[1]]), cl[[2]], label = label)
    for (b in bad)
      with_settings(b$opts, code = expect_error(eval(cl[[1]]), b$pattern, label = label))
  }
})

test_that("a call reads the options once, on entry, and lets go of them after", {
  # the null's distribution function sets an invalid option while the test
  # runs: the p-value's evaluation uses the settings read on entry
  sets_bad <- function(q) {
    options(vemdar.max_memory = -1)
    punif(q)
  }
  with_settings(list(vemdar.max_memory = NULL), code = {
    res <- vemdar.test(c(0.2, 0.7, 0.4), sets_bad)
    options(vemdar.max_memory = NULL)
    expect_identical(res$p.value, vemdar.test(c(0.2, 0.7, 0.4), "punif")$p.value)
  })
  # the next call reads them afresh, as it does after a call that failed
  with_settings(list(vemdar.max_memory = -1),
                code = expect_error(pvemdar(0.1, 10), "vemdar.max_memory"))
  expect_error(qvemdar2(0.5, 3, 4, alternative = "both"), "'alternative'")
  with_settings(list(vemdar.progress = "no"),
                code = expect_error(pvemdar(0.1, 10), "vemdar.progress"))
})

test_that("valid options pass, and an option set overrides VEMDAR_THREADS", {
  good <- list(
    list(opts = list(vemdar.threads = 1L)), list(opts = list(vemdar.threads = 1024)),
    list(opts = list(vemdar.threads = 3), env = list(VEMDAR_THREADS = "bad")),
    list(opts = list(vemdar.threads = NULL), env = list(VEMDAR_THREADS = "5")),
    list(opts = list(vemdar.threads = NULL), env = list(VEMDAR_THREADS = "")),
    list(opts = list(vemdar.max_memory = 2^30)), list(opts = list(vemdar.max_memory = Inf)),
    list(opts = list(vemdar.max_memory = 2^40)), list(opts = list(vemdar.progress = FALSE)),
    list(opts = list(vemdar.progress = TRUE, vemdar.progress_threshold = Inf)),
    list(opts = list(vemdar.progress_threshold = 0L)))
  for (cs in good)
    with_settings(cs$opts, if (is.null(cs$env)) list() else cs$env, {
      for (f in names(entry_points))
        expect_no_error(entry_points[[f]]())
    })
})

test_that("vemdar_threads() reports the option, then VEMDAR_THREADS, then the default", {
  with_settings(list(vemdar.threads = 3), list(VEMDAR_THREADS = "5"),
                expect_identical(vemdar_threads(), 3L))
  with_settings(list(vemdar.threads = NULL), list(VEMDAR_THREADS = "5"),
                expect_identical(vemdar_threads(), 5L))
  with_settings(list(vemdar.threads = NULL), list(VEMDAR_THREADS = NA), {
    def <- vemdar_threads()
    expect_true(is.integer(def) && def >= 1L)
    out <- capture.output(v <- vemdar_threads(verbose = TRUE))
    expect_identical(v, def)
    expect_match(out[1], sprintf("uses %d thread", def))
    expect_match(out[2], "half of [0-9]+ usable CPUs")
  })
  expect_error(vemdar_threads(verbose = NA), "'verbose' must be TRUE or FALSE")
})

test_that("the default is half the CPUs of the affinity mask: 1 under taskset -c 0,1", {
  skip_on_cran()
  taskset <- Sys.which("taskset")
  if (!nzchar(taskset)) skip("no taskset")
  rscript <- file.path(R.home("bin"), "Rscript")
  run <- function(cpus) {
    out <- suppressWarnings(system2(
      taskset, c("-c", cpus, shQuote(rscript), "--vanilla", "-e",
                 shQuote("cat(vemdar::vemdar_threads())")),
      stdout = TRUE, stderr = FALSE,
      env = c(paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep))),
              "VEMDAR_THREADS=")))
    if (!is.null(attr(out, "status"))) return(NA_character_)
    out
  }
  got <- run("0,1")
  if (is.na(got[1])) skip("taskset -c 0,1 cannot run here (fewer than 2 CPUs?)")
  expect_identical(got, "1")
  expect_identical(run("0"), "1")
})

test_that("the matrix power's memory estimate counts every thread's product scratch", {
  # order 4001: a dense product's panels of A and B, over 4 MB a thread
  mem <- function(threads)
    with_settings(opts = list(vemdar.threads = threads), code = vemdar:::matrix_memory(4001))
  one <- mem(1)
  per <- mem(2) - one
  expect_gt(per, 4e6)
  expect_gt(one, 20 * 4001^2 + per)
  expect_equal(mem(8) - one, 7 * per)
  # the budget binds with it: enough for one thread is too little for eight
  with_settings(opts = list(vemdar.threads = 8, vemdar.max_memory = one + per),
                code = expect_error(pvemdar(0.2, 10000, method = "matrix"), "vemdar.max_memory"))
})

test_that("an unknown VEMDAR_KERNEL warns once per value, naming the valid ones", {
  skip_on_cran()
  # order 2 floor(n q) + 1 = 61: the matrix power's dense squarings start
  # after the banded ones
  dense <- function() pvemdar(0.03, 1000, method = "matrix")
  want <- with_settings(env = list(VEMDAR_KERNEL = NA), code = dense())
  with_settings(env = list(VEMDAR_KERNEL = "avx9"), code = {
    expect_warning(got <- dense(), "VEMDAR_KERNEL = 'avx9' is not one of 'plain', 'sse2', 'avx2'")
    expect_identical(got, want)
    expect_no_warning(dense())
  })
  with_settings(env = list(VEMDAR_KERNEL = "fast"), code = expect_warning(dense(), "'fast'"))
  with_settings(env = list(VEMDAR_KERNEL = "plain"), code = expect_no_warning(dense()))
  # every value warned about is remembered, not only the last
  for (v in c("avx9", "fast", "avx9"))
    with_settings(env = list(VEMDAR_KERNEL = v), code = expect_no_warning(dense()))
})

test_that("the memory budget's message writes bytes without exponents", {
  fb <- vemdar:::format_bytes
  cases <- c("0 bytes" = 0, "999 bytes" = 999, "1000 bytes" = 1000, "1023 bytes" = 1023,
             "1 KiB" = 1024, "12.1 KiB" = 12345, "1 MiB" = 2^20 - 1, "1000 MiB" = 1000 * 2^20,
             "4 GiB" = 4 * 2^30, "118 MiB" = 123456789)
  expect_identical(unname(vapply(cases, fb, "")), names(cases))
  old <- options(vemdar.max_memory = 1000)
  on.exit(options(old))
  expect_error(pvemdar(0.2, 100, method = "matrix"), "memory budget of 1000 bytes", fixed = TRUE)
})

test_that("the memory budget is the option where set, else 4 GiB, as the compiled code reads it", {
  old <- options(vemdar.max_memory = NULL)
  on.exit(options(old))
  expect_identical(vemdar:::max_memory(), 4 * 2^30)
  for (b in list(2^20, 100L, 0, Inf)) {
    options(vemdar.max_memory = b)
    expect_identical(vemdar:::max_memory(), as.double(b), label = deparse(b))
  }
  # the budget the messages name is the one the evaluator choice used
  options(vemdar.max_memory = 2^20)
  expect_error(pvemdar(0.3, 1000, method = "matrix"), "memory budget of 1 MiB")
})
