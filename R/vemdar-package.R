#' vemdar: exact distribution of the one-sample Kolmogorov-Smirnov statistic
#'
#' Exact P(D_n < d) for the two-sided one-sample Kolmogorov-Smirnov statistic:
#' [pvemdar()], [qvemdar()], [rvemdar()] and the test [vemdar.test()]. The
#' options that set threads, memory and progress bars are described in
#' [vemdar-options].
#'
#' @keywords internal
#' @useDynLib vemdar, .registration = TRUE, .fixes = "C_"
#' @importFrom cli cli_progress_done
"_PACKAGE"

#' Options of the vemdar package
#'
#' R options and environment variables that control how the evaluators run.
#' None of them changes a result. Every exported function checks them on
#' entry, so an invalid value is an error before any work starts.
#'
#' @section Threads:
#' `options(vemdar.threads = k)` sets the number of threads the matrix
#' power's dense products use, a whole number from 1 to 1024 (anything
#' else, such as `Inf`, `2.5` or `"4"`, is an error). Without it the
#' environment variable `VEMDAR_THREADS` is used (a whole number from 1 to
#' 1024 in digits; ignored where the option is set), and without that half of the
#' CPUs the process may run on, at least 1: those of its CPU affinity mask
#' (as set by `taskset` or a container's `--cpuset-cpus`), or fewer where a
#' cgroup CPU quota (a container's `--cpus`) allows fewer, rounded up; on
#' systems other than Linux, the logical cores. [vemdar_threads()] returns
#' the count the next product would use and, with `verbose = TRUE`, says
#' where it comes from. The settings are read when a call starts, so a
#' change takes effect at the next call. Products of order below 400
#' run on the calling thread whatever the setting, since starting threads
#' would cost more than they save, and each thread gets at least 48 rows.
#' Results are identical, bit for bit, for every thread count: each element
#' is summed in the same order whichever thread computes it. The vector
#' recurrence starts no threads. The same threads share the pairs of a
#' long vector in [pvemdar()], [dvemdar()] and [qvemdar()] (from 4096
#' pairs; see "Threads" in [pvemdar()]), with the same results for every
#' count. The package's tests, examples and vignette use at most 2 threads
#' (off CRAN, one test compares 1 and 4).
#'
#' @section Memory:
#' `options(vemdar.max_memory = bytes)` is the memory the matrix power may
#' use, a number of bytes from 0 (`Inf` for no limit), 4 GiB (`4 * 2^30`)
#' by default. It needs about \eqn{20 m^2} bytes for
#' a matrix of order \eqn{m = 2\lfloor nq \rfloor + 1} (two \eqn{m \times m}
#' matrices of doubles and the banded double-double work of the first
#' squarings) and up to 4.3 MB of scratch for each thread of its products,
#' so the default allows \eqn{m \le 14643} on one thread (14591 on eight).
#' Where the
#' matrix power would not fit, `method = "matrix"` is an error before
#' anything is allocated, and so is `method = "auto"` where it would have
#' chosen the matrix power; see [pvemdar()].
#'
#' @section Progress bar:
#' An evaluation of more than about \eqn{2 \times 10^9} multiply-adds
#' (from a fraction of a second to a few seconds, by evaluator and threads)
#' shows a progress bar through the cli package, with an estimate of the time left: the recurrence counts its
#' steps over all the pairs of one call, the matrix power its squarings. As
#' for cli's own bars it appears only after cli's delay, the option
#' `cli.progress_show_after` (2 seconds by default; shorter calls show
#' nothing), and only in sessions that cli treats as interactive (not under
#' `Rscript`, knitr, R Markdown notebooks or testthat; cli's
#' `rlib_interactive` option overrides the detection). The bar is updated
#' from the evaluators' polling points a few times a second (cli's timer),
#' is removed when the evaluation ends, and is closed too when an error or
#' an interrupt (Ctrl-C) ends it. To turn bars off, set
#' `options(vemdar.progress = FALSE)` (the option must be `TRUE` or
#' `FALSE`), or, for all of cli's bars,
#' `options(cli.progress_show_after = Inf)`.
#'
#' `options(vemdar.progress_threshold = units)` changes the work (in
#' multiply-adds, a number from 0, `Inf` for none) from which an evaluation
#' gets a bar, for testing; below \eqn{10^6} units there is never a bar.
#'
#' @section Kernels:
#' The environment variable `VEMDAR_KERNEL` (`plain`, `sse2` or `avx2`)
#' forces the code path of the dense product, for testing and benchmarks;
#' by default the fastest one the processor runs is chosen, and a path the
#' processor lacks falls back to that. Any other value is ignored too, with
#' a warning (once per session and value) naming the valid ones when the
#' first dense product starts. All paths give identical results.
#'
#' @name vemdar-options
#' @aliases vemdar.threads vemdar.max_memory vemdar.progress
#'   vemdar.progress_threshold VEMDAR_THREADS VEMDAR_KERNEL
#' @seealso [pvemdar()] for the choice between the evaluators,
#'   [vemdar_threads()] for the thread count.
NULL
