# compare_builds.R: proves that two installed builds of vemdar give
# bit-identical results over a grid of every exported entry point.
#
# Why: restructuring the engine (splitting files, merging duplicated code)
# must not move a single bit of any value. Tests with tolerances cannot show
# that; this tool evaluates the same grid in both builds and compares the
# results with identical(num.eq = FALSE), i.e. bit for bit.
#
# How to run (from the package root):
#   R_LIBS=/path/lib_old R CMD INSTALL .     # the build before the change
#   R_LIBS=/path/lib_new R CMD INSTALL .     # the build after it
#   Rscript tools/compare_builds.R --ref /path/lib_old --new /path/lib_new
# Options: --keep DIR  keep the two .rds dumps in DIR (default: a temp dir)
#          --max-print K  print at most K differing values (default: all)
#   Rscript tools/compare_builds.R --dumps DIR   compares DIR/ref.rds and
#          DIR/new.rds kept by an earlier --keep DIR, without evaluating
#
# Each build is evaluated in its own R process (both are named vemdar, so
# they cannot share one): the script calls itself as
#   Rscript tools/compare_builds.R --dump LIB FILE
# which loads vemdar from LIB, evaluates the grid with the default thread
# count and with options(vemdar.threads = 1) and 4, and saves every result
# (a value, or an error's message as text, plus any warnings) to FILE.
#
# Reported: every differing value (function, arguments, both values, their
# distance in ulps), between the builds under each thread setting and, in
# each build, between the thread settings. Functions present in only one
# build are listed as "only in ref/new", not counted as differences. An
# export or registered routine the grid does not cover stops the dump with
# an error, so that new functions get added here. The last line is
# "N values compared, D differ"; the exit status is 1 when D > 0 and 2 when
# a dump fails.
#
# The grid (about 27000 calls, 93000 values per thread setting) keeps each
# (n, q, method) within a predicted cost: a build's dump takes about 17 s
# per thread setting, under a minute for all three, on one core, and the
# whole comparison about two minutes. The forced evaluators' larger cases
# are skipped by that rule, which depends only on the arguments, never on
# the build. A build whose exports are not all covered, or that is not
# installed in the library given, fails its dump (exit status 2).

threads_settings <- c("default", "1", "4")

# Exports and registered .Call routines the grid below covers.
covered <- c("pvemdar", "dvemdar", "qvemdar", "rvemdar", "jumpcdf", "vemdar.test",
             "vemdar_threads", "C_pvemdar", "C_pvemdar2x", "C_pKolmogorov2x",
             "pvemdar2", "qvemdar2")

# ---------------------------------------------------------------- the grid

n_set <- c(1, 2, 5, 10, 49, 100, 333, 1000, 1e4, 1e5, 1e6, 1e9)
x_set <- c(0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.1, 1.25, 1.5,
           1.75, 2, 2.5, 3, 3.5, 4, 5, 6, 7, 8, 10)
# Cost caps for the forced evaluators, in multiply-adds.
vector_cap <- 2e7
matrix_cap <- 2e8

# q = x / sqrt(n) and the edges: 0, 1/(2n), 1/n (and their neighbours),
# 1, beyond 1, NA, NaN and a negative value.
q_values <- function(n) {
  e <- c(1 / (2 * n), 1 / n)
  unique(c(x_set / sqrt(n), 0, e, e * (1 - 2^-52), e * (1 + 2^-52), 1, 1.5, NA, NaN, -1))
}

# Matrix order of the evaluators for (n, q), NA outside their range.
order_of <- function(n, q) {
  ifelse(is.na(q) | q <= 0 | q >= 1, NA, 2 * floor(n * q) + 1)
}

# Whether a forced method is evaluated at (n, q): always outside the range
# where an evaluator runs (closed forms, NA, errors); within it, while the
# predicted work is under the cap, or (matrix) where the order is so large
# that the memory budget refuses it before any work.
affordable <- function(method, n, q) {
  m <- order_of(n, q)
  if (is.na(m) || method %in% c("auto", "asymptotic"))
    return(TRUE)
  if (method == "vector")
    return(n * (m * m / 2 + 1) <= vector_cap)
  2 * ceiling(log2(n + 1)) * m^3 <= matrix_cap || m >= 30000
}

# One-sided densities and quantiles at n = 1e9 cost minutes where n q is a
# few units (the density at q = 1/n, the quantile of a lower-tail
# probability of 1e-5): those points are left out.
slow_one_sided <- function(n, alternative, nq = NA, p_lower = NA) {
  n >= 1e8 && alternative != "two.sided" &&
    (isTRUE(nq >= 1 && nq < 100) || isTRUE(p_lower > 1e-9 && p_lower < 1e-4))
}

fmt <- function(x) {
  if (is.function(x)) return("<function>")
  if (is.character(x)) return(paste0('"', x, '"', collapse = ","))
  if (is.numeric(x) && length(x) > 6) return(sprintf("<%d numbers>", length(x)))
  paste(format(x, digits = 17), collapse = ",")
}

# A case: the function's name (as covered), the arguments, a label for
# reports, an optional seed, and whether its value may depend on the
# thread count (vemdar_threads()).
new_case <- function(fun, args, label = NULL, seed = NULL, threads_vary = FALSE) {
  if (is.null(label))
    label <- paste(names(args), vapply(args, fmt, ""), sep = "=", collapse = ", ")
  if (!is.null(seed))
    label <- sprintf("%s; seed %d", label, seed)
  list(fun = fun, args = args, id = sprintf("%s(%s)", fun, label), seed = seed,
       threads_vary = threads_vary)
}

build_grid <- function() {
  cases <- list()
  add <- function(...) cases[[length(cases) + 1L]] <<- new_case(...)
  alts <- c("two.sided", "less", "greater")
  methods <- c("auto", "vector", "matrix", "asymptotic")

  # pvemdar, continuous null: one call per value
  for (n in n_set) for (q in q_values(n)) for (method in methods) {
    if (!affordable(method, n, q)) next
    for (alternative in alts) for (lower.tail in c(TRUE, FALSE))
      for (log.p in c(FALSE, TRUE))
        add("pvemdar", list(q = q, n = n, lower.tail = lower.tail, log.p = log.p,
                            method = method, alternative = alternative))
  }
  # vectorised calls (recycling, mixed regions in one call)
  for (n in n_set) for (alternative in alts) for (lower.tail in c(TRUE, FALSE))
    add("pvemdar", list(q = q_values(n), n = n, lower.tail = lower.tail,
                        alternative = alternative))
  add("pvemdar", list(q = c(0.1, 0.2, 0.3), n = c(10, 100)))
  add("pvemdar", list(q = 0.1, n = c(10.5, -1, NA, 0)))
  # matrix products of order 400 and more, where the worker threads run
  for (nm in list(c(1e4, 201), c(1e4, 250), c(2000, 300), c(1e5, 320)))
    for (lower.tail in c(TRUE, FALSE))
      add("pvemdar", list(q = nm[2] / nm[1], n = nm[1], lower.tail = lower.tail,
                          method = "matrix"))
  add("pvemdar", list(q = 250 / 1e4, n = 1e4, log.p = TRUE, method = "matrix"))

  # dvemdar
  for (n in n_set) for (x in q_values(n)) for (alternative in alts)
    for (log in c(FALSE, TRUE))
      if (!slow_one_sided(n, alternative, nq = n * x))
        add("dvemdar", list(x = x, n = n, log = log, alternative = alternative))

  # qvemdar: p from 1e-300 to 1 - 1e-10, edges, both tails, log.p
  p_set <- c(1e-300, 1e-200, 1e-100, 1e-50, 1e-20, 1e-10, 1e-5, 1e-3, 0.01, 0.05,
             0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 0.999, 1 - 1e-5, 1 - 1e-10)
  p_edge <- c(0, 1, NA, NaN, -0.5, 2)
  for (n in n_set) for (alternative in alts) for (lower.tail in c(TRUE, FALSE)) {
    for (p in c(p_set, p_edge))
      if (!slow_one_sided(n, alternative, p_lower = if (lower.tail) p else 1 - p))
        add("qvemdar", list(p = p, n = n, lower.tail = lower.tail,
                          alternative = alternative))
    for (p in c(log(p_set), 0, -Inf, 1))
      if (!slow_one_sided(n, alternative,
                          p_lower = if (lower.tail) exp(p) else -expm1(p)))
        add("qvemdar", list(p = p, n = n, lower.tail = lower.tail, log.p = TRUE,
                          alternative = alternative))
  }

  # rvemdar, seeded
  for (n in c(1, 2, 10, 100, 1000, 1e5, 1e9)) for (alternative in alts)
    for (seed in 1:2)
      add("rvemdar", list(nn = 5, n = n, alternative = alternative), seed = seed)
  add("rvemdar", list(nn = 0, n = 10))
  add("rvemdar", list(nn = -1, n = 10))

  # discrete and mixed nulls
  nulls <- list(
    stepfun = stats::stepfun(c(0.2, 0.5, 0.9), c(0, 0.3, 0.6, 1)),
    ecdf = stats::ecdf(c(1, 2, 2, 3, 5, 8, 8, 8)),
    jumpcdf = quote(jumpcdf(function(x) ifelse(x < 0, 0, 0.3 + 0.7 * pexp(x)), 0)),
    jumpcdf2 = quote(jumpcdf(function(x) 0.5 * punif(x) + 0.25 * (x >= 0.3) +
                                0.25 * (x >= 0.7), c(0.3, 0.7))))
  for (nm in names(nulls)) for (n in c(1, 2, 5, 10, 49, 100, 333)) {
    qs <- unique(c(c(0.3, 0.6, 1, 1.5, 2, 3) / sqrt(n), 0, 1, NA))
    for (q in qs) for (alternative in alts) for (lower.tail in c(TRUE, FALSE))
      add("pvemdar", list(q = q, n = n, lower.tail = lower.tail, alternative = alternative,
                          cdf = nulls[[nm]]),
          label = sprintf("q=%s, n=%s, lower.tail=%s, alternative=\"%s\", cdf=%s",
                          fmt(q), fmt(n), lower.tail, alternative, nm))
    add("pvemdar", list(q = qs[1:5], n = n, log.p = TRUE, lower.tail = FALSE, cdf = nulls[[nm]]),
        label = sprintf("q=<5 numbers>, n=%s, lower.tail=FALSE, log.p=TRUE, cdf=%s", fmt(n), nm))
  }
  add("pvemdar", list(q = 0.1, n = 10, cdf = 3), label = "q=0.1, n=10, cdf=3")
  add("jumpcdf", list(cdf = "pexp", jumps = c(2, 1), rate = 2))
  add("jumpcdf", list(cdf = "pexp", jumps = c(1, 1)))
  add("jumpcdf", list(cdf = "pexp", jumps = NA))
  add("jumpcdf", list(cdf = "ppois", jumps = 0:3, lambda = 1, left = ppois(-1:2, 1)))

  # vemdar.test on seeded samples: continuous, discrete and mixed nulls
  set.seed(20240101)
  samples <- list(norm10 = rnorm(10), norm200 = rnorm(200), exp50 = rexp(50, 2),
                  unif1000 = runif(1000))
  set.seed(20240102)
  dsamp <- list(step30 = sample(c(0.2, 0.5, 0.9), 30, TRUE, c(0.3, 0.3, 0.4)),
                ecdf25 = sample(c(1, 2, 3, 5, 8), 25, TRUE),
                mixed40 = ifelse(runif(40) < 0.3, 0, rexp(40)))
  tests <- list(
    list("norm10", "pnorm", list()), list("norm200", "pnorm", list(mean = 0.1)),
    list("exp50", "pexp", list(rate = 1)), list("unif1000", "punif", list()),
    list("norm10", "pnorm", list(sd = 2)),
    list("step30", "stepfun", list()), list("ecdf25", "ecdf", list()),
    list("mixed40", "jumpcdf", list()))
  for (tt in tests) for (alternative in alts) for (exact in c(TRUE, FALSE)) {
    x <- c(samples, dsamp)[[tt[[1]]]]
    y <- if (is.null(nulls[[tt[[2]]]])) tt[[2]] else nulls[[tt[[2]]]]
    args <- c(list(x = x, y = y), tt[[3]], list(alternative = alternative, exact = exact))
    add("vemdar.test", args,
        label = sprintf("x=%s, y=%s%s, alternative=\"%s\", exact=%s", tt[[1]], tt[[2]],
                        if (length(tt[[3]])) paste0(", ", names(tt[[3]]), "=", tt[[3]],
                                                    collapse = "") else "",
                        alternative, exact))
  }
  for (method in methods)
    add("vemdar.test", list(x = samples$norm200, y = "pnorm", method = method),
        label = sprintf("x=norm200, y=\"pnorm\", method=\"%s\"", method))
  add("vemdar.test", list(x = c(1, 1, 2), y = "punif"), label = "x=c(1,1,2), y=\"punif\"")
  add("vemdar.test", list(x = numeric(), y = "pnorm"), label = "x=numeric(0), y=\"pnorm\"")
  add("vemdar.test", list(x = 1:3, y = 1:3), label = "x=1:3, y=1:3")

  # the two-sample distribution and its quantiles
  for (mn in list(c(3, 5), c(10, 10), c(20, 30), c(100, 80), c(400, 500)))
    for (alternative in alts) for (lower.tail in c(TRUE, FALSE)) {
      add("pvemdar2", list(q = c(0, 0.05, 0.1, 0.2, 0.35, 0.5, 0.8, 1, NA), m = mn[1],
                           n = mn[2], lower.tail = lower.tail, alternative = alternative))
      add("qvemdar2", list(p = c(0, 0.01, 0.3, 0.9, 1, NA), m = mn[1], n = mn[2],
                           lower.tail = lower.tail, alternative = alternative))
    }
  add("pvemdar2", list(q = 0.3, m = 20, n = 30, log.p = TRUE))
  add("pvemdar2", list(q = 0.3, m = 20, n = 30, ties = c(rep(1, 10), rep(2, 40))))
  # two-sample distribution and quantiles, with and without ties
  for (mn in list(c(3, 5), c(10, 10), c(20, 35), c(100, 80))) {
    mm <- mn[1]
    nn <- mn[2]
    for (alternative in alts) for (lower.tail in c(TRUE, FALSE)) {
      add("pvemdar2", list(q = c(0, 0.1, 0.3, 0.5, 0.8, 1, NA), m = mm, n = nn,
                           lower.tail = lower.tail, alternative = alternative))
      add("pvemdar2", list(q = c(0.2, 0.4), m = mm, n = nn, lower.tail = lower.tail,
                           log.p = TRUE, alternative = alternative))
      add("qvemdar2", list(p = c(0, 1e-6, 0.05, 0.5, 0.95, 1, NA), m = mm, n = nn,
                           lower.tail = lower.tail, alternative = alternative))
    }
    ties <- (seq_len(mm + nn) + 1) %/% 2  # the pooled sample in pairs of equal values
    add("pvemdar2", list(q = c(0.1, 0.3, 0.6), m = mm, n = nn, ties = ties))
    add("qvemdar2", list(p = c(0.05, 0.5), m = mm, n = nn, ties = ties))
  }

  # vemdar_threads(): its value is the thread setting
  add("vemdar_threads", list(), threads_vary = TRUE)
  add("vemdar_threads", list(verbose = TRUE), threads_vary = TRUE)
  add("vemdar_threads", list(verbose = NA))

  # the registered .Call routines: d double, n integer
  for (n in c(1L, 2L, 5L, 10L, 49L, 100L, 333L, 1000L)) {
    d <- q_values(n)
    # the raw routines have no closed forms: q >= 1 runs the evaluator too
    ok <- vapply(d, function(q) affordable("vector", n, min(q, 1 - 1e-9)), TRUE)
    add("C_pvemdar", list(d = d[ok], n = rep(n, sum(ok)), count = sum(ok)),
        label = sprintf("d=<q grid>, n=%d", n))
    for (q in d[ok]) {
      add("C_pvemdar2x", list(d = q, n = n))
      if (affordable("matrix", n, min(q, 1 - 1e-9)))
        add("C_pKolmogorov2x", list(d = q, n = n))
    }
  }
  add("C_pvemdar", list(d = 0.1, n = 10L, count = 2L))
  cases
}

# ---------------------------------------------------------------- dumping

# Results as a named list of atomic leaves. An htest keeps everything but
# the null's function; an error is its message.
flatten <- function(v) {
  if (inherits(v, "caught_error"))
    return(list(error = unclass(v)))
  if (inherits(v, "htest")) {
    keep <- c("statistic", "parameter", "p.value", "alternative", "method",
              "data.name", "exact")
    out <- unclass(v)[intersect(keep, names(v))]
    out$data.x <- v$data$x
    return(lapply(out, function(e) if (is.null(e)) "NULL" else e))
  }
  if (inherits(v, "jumpcdf"))
    return(list(jumps = attr(v, "jumps"), left = attr(v, "left"),
                right = attr(v, "right"), value_at = v(c(-1, 0, 0.5, 1, 2, 3))))
  if (is.null(v))
    return(list(value = "NULL"))
  list(value = v)
}

run_case <- function(f, cs) {
  warns <- character()
  if (!is.null(cs$seed)) set.seed(cs$seed)
  v <- tryCatch(withCallingHandlers(do.call(f, cs$args), warning = function(w) {
    warns <<- c(warns, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) structure(conditionMessage(e), class = "caught_error"))
  out <- flatten(v)
  if (length(warns)) out$warnings <- warns
  out
}

dump_build <- function(lib, file) {
  lib <- normalizePath(lib, mustWork = TRUE)
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(vemdar, lib.loc = lib))
  where <- normalizePath(dirname(getNamespaceInfo("vemdar", "path")))
  if (where != lib)
    stop(sprintf("vemdar was loaded from %s, not %s", where, lib))
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  ns <- asNamespace("vemdar")
  routines <- paste0("C_", names(getDLLRegisteredRoutines("vemdar")$.Call))
  uncovered <- setdiff(c(getNamespaceExports(ns), routines), covered)
  if (length(uncovered))
    stop("not covered by tools/compare_builds.R (add cases for them): ",
         paste(sort(uncovered), collapse = ", "))
  present <- covered[vapply(covered, exists, TRUE, envir = ns, inherits = FALSE)]

  funs <- lapply(setNames(present, present), function(nm) {
    obj <- get(nm, envir = ns)
    if (startsWith(nm, "C_")) return(function(...) .Call(obj, ...))
    if (nm == "vemdar.test")     # data.name "x", not a deparsed vector
      return(function(x, ...) obj(x, ...))
    if (nm == "vemdar_threads")  # verbose = TRUE prints: its text is the result
      return(function(...) {
        out <- utils::capture.output(v <- obj(...))
        list(value = v, text = out)
      })
    obj
  })
  options(vemdar.progress = FALSE)
  grid <- local({
    jumpcdf <- funs$jumpcdf
    env <- environment()
    g <- build_grid()
    # nulls built by jumpcdf() with this build's constructor
    lapply(g, function(cs) {
      cs$args <- lapply(cs$args, function(a) if (is.call(a)) eval(a, env) else a)
      cs
    })
  })
  ids <- vapply(grid, `[[`, "", "id")
  if (anyDuplicated(ids))
    stop("duplicate case labels: ", paste(unique(ids[duplicated(ids)]), collapse = "; "))
  grid <- grid[vapply(grid, function(cs) cs$fun %in% present, TRUE)]
  ids <- vapply(grid, `[[`, "", "id")

  results <- list()
  seconds <- list()
  for (th in threads_settings) {
    options(vemdar.threads = if (th == "default") NULL else as.integer(th))
    res <- vector("list", length(grid))
    sec <- numeric(length(grid))
    for (i in seq_along(grid)) {
      cs <- grid[[i]]
      t0 <- proc.time()[["elapsed"]]
      v <- run_case(funs[[cs$fun]], cs)
      sec[i] <- proc.time()[["elapsed"]] - t0
      if (cs$fun == "vemdar_threads" && is.list(v$value))
        v <- c(v$value, v[names(v) == "warnings"])
      res[[i]] <- v
    }
    names(res) <- ids
    results[[th]] <- res
    seconds[[th]] <- sec
  }
  options(vemdar.threads = NULL)
  saveRDS(list(lib = lib, version = as.character(utils::packageVersion("vemdar", lib)),
               present = present, ids = ids,
               funs = vapply(grid, `[[`, "", "fun"),
               threads_vary = vapply(grid, `[[`, TRUE, "threads_vary"),
               results = results, seconds = seconds,
               default_threads = vemdar_threads()), file)
}

# ---------------------------------------------------------------- comparing

# Distance in ulps between doubles a and b (NA where either is NaN): the
# difference of their bit patterns read as sign-magnitude integers.
ulps <- function(a, b) {
  parts <- function(x) {
    m <- matrix(as.integer(writeBin(as.double(x), raw(), endian = "little")), 8L)
    list(lo = m[1, ] + 256 * (m[2, ] + 256 * (m[3, ] + 256 * m[4, ])),
         hi = m[5, ] + 256 * (m[6, ] + 256 * (m[7, ] + 256 * (m[8, ] %% 128))),
         neg = m[8, ] >= 128)
  }
  pa <- parts(a)
  pb <- parts(b)
  same <- pa$neg == pb$neg
  d <- ifelse(same, abs((pa$hi - pb$hi) * 2^32 + (pa$lo - pb$lo)),
              (pa$hi + pb$hi) * 2^32 + (pa$lo + pb$lo))
  d[is.nan(a) | is.nan(b)] <- NA
  d
}

show_value <- function(x) {
  if (is.double(x)) return(sprintf("%.17g", x))
  if (is.character(x)) return(encodeString(x, quote = '"'))
  format(x)
}

# Compares two results (lists of leaves); returns the count of values
# compared and a character vector describing each difference.
compare_result <- function(a, b) {
  n <- 0
  diffs <- character()
  for (leaf in union(names(a), names(b))) {
    x <- a[[leaf]]
    y <- b[[leaf]]
    n <- n + max(length(x), length(y), 1L)
    if (identical(x, y, num.eq = FALSE))
      next
    if (is.null(x) || is.null(y)) {
      diffs <- c(diffs, sprintf("  %s: %s / %s", leaf,
                                if (is.null(x)) "absent" else paste(show_value(x), collapse = " "),
                                if (is.null(y)) "absent" else paste(show_value(y), collapse = " ")))
      next
    }
    if (typeof(x) != typeof(y) || length(x) != length(y) ||
        !identical(attributes(x), attributes(y))) {
      diffs <- c(diffs, sprintf("  %s: %s %s / %s %s (type, length or attributes differ)", leaf,
                                typeof(x), paste(show_value(x), collapse = " "),
                                typeof(y), paste(show_value(y), collapse = " ")))
      next
    }
    if (is.double(x)) {
      rx <- matrix(writeBin(x, raw()), 8L)
      ry <- matrix(writeBin(y, raw()), 8L)
      idx <- which(colSums(rx != ry) > 0)
      u <- ulps(x[idx], y[idx])
      diffs <- c(diffs, sprintf("  %s[%d]: %s / %s, %s ulps", leaf, idx, show_value(x[idx]),
                                show_value(y[idx]), format(u, scientific = 6)))
    } else {
      idx <- which(!mapply(identical, as.list(x), as.list(y)))
      diffs <- c(diffs, sprintf("  %s[%d]: %s / %s", leaf, idx, show_value(x[idx]),
                                show_value(y[idx])))
    }
  }
  list(n = n, diffs = diffs)
}

# Compares two sets of results over their common ids; prints each differing
# entry under a heading naming the two sides.
compare_sets <- function(ra, rb, ids, heading, state) {
  for (id in ids) {
    r <- compare_result(ra[[id]], rb[[id]])
    state$n <- state$n + r$n
    if (length(r$diffs)) {
      state$d <- state$d + length(r$diffs)
      state$lines <- c(state$lines, sprintf("%s  %s", heading, id), r$diffs)
    }
  }
  state
}

run_dump <- function(self, lib, file) {
  rscript <- file.path(R.home("bin"), "Rscript")
  t <- system.time(status <- system2(rscript, c(shQuote(self), "--dump", shQuote(lib),
                                                shQuote(file))))[["elapsed"]]
  if (status != 0 || !file.exists(file)) {
    message(sprintf("the dump of %s failed (status %d)", lib, status))
    quit(status = 2)
  }
  t
}

compare_builds <- function(self, ref, new, keep, max_print, dumps = NULL) {
  dir <- if (!is.null(dumps)) dumps else if (is.null(keep)) tempfile("compare_builds") else keep
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  files <- file.path(dir, c("ref.rds", "new.rds"))
  elapsed <- if (!is.null(dumps)) c(NA, NA) else
    c(run_dump(self, ref, files[1]), run_dump(self, new, files[2]))
  A <- readRDS(files[1])
  B <- readRDS(files[2])
  for (s in list(list("ref", A, elapsed[1]), list("new", B, elapsed[2]))) {
    sec <- vapply(s[[2]]$seconds, sum, 0)
    cat(sprintf("%s: %s (vemdar %s, default threads %d): %d cases; dump %s (%s)\n",
                s[[1]], s[[2]]$lib, s[[2]]$version, s[[2]]$default_threads,
                length(s[[2]]$ids), if (is.na(s[[3]])) "not rerun" else sprintf("%.1f s", s[[3]]),
                paste(sprintf("threads %s: %.1f s", names(sec), sec), collapse = ", ")))
  }
  only <- function(X, Y, side) {
    o <- setdiff(X$ids, Y$ids)
    if (length(o)) {
      tab <- table(X$funs[match(o, X$ids)])
      cat(sprintf("only in %s: %s (%d entries)\n", side, names(tab), as.integer(tab)),
          sep = "")
    }
  }
  only(A, B, "ref")
  only(B, A, "new")

  state <- list2env(list(n = 0, d = 0, lines = character()))
  common <- intersect(A$ids, B$ids)
  for (th in threads_settings)
    state <- compare_sets(A$results[[th]], B$results[[th]], common,
                          sprintf("[ref vs new, threads %s]", th), state)
  for (s in list(list("ref", A), list("new", B))) {
    X <- s[[2]]
    fixed <- X$ids[!X$threads_vary]
    # a refusal over the memory budget states the need, which counts each
    # product thread's scratch: its words depend on the thread count
    budget <- vapply(X$results[["default"]][fixed], function(r)
      is.character(r$error) && grepl("memory budget", r$error, fixed = TRUE), NA)
    fixed <- fixed[!budget]
    for (th in setdiff(threads_settings, "default"))
      state <- compare_sets(X$results[["default"]], X$results[[th]], fixed,
                            sprintf("[%s: threads default vs %s]", s[[1]], th), state)
  }
  if (length(state$lines)) {
    cat("Differences (first value / second value):\n")
    heads <- grep("^\\[", state$lines)
    shown <- state$lines
    if (is.finite(max_print) && state$d > max_print) {
      vals <- setdiff(seq_along(shown), heads)
      cut <- vals[max_print]
      shown <- c(shown[seq_len(cut)], sprintf("... and %d more", state$d - max_print))
    }
    cat(shown, sep = "\n")
  }
  cat(sprintf("%.0f values compared, %.0f differ\n", state$n, state$d))
  quit(status = if (state$d > 0) 1 else 0)
}

# ---------------------------------------------------------------- main

main <- function() {
  all <- commandArgs(FALSE)
  self <- normalizePath(sub("^--file=", "", grep("^--file=", all, value = TRUE)[1]))
  args <- commandArgs(TRUE)
  opt <- function(name, default = NULL) {
    i <- match(name, args)
    if (is.na(i)) default else args[i + 1L]
  }
  if (!is.na(match("--dump", args))) {
    i <- match("--dump", args)
    dump_build(args[i + 1L], args[i + 2L])
    return(invisible())
  }
  ref <- opt("--ref")
  new <- opt("--new")
  dumps <- opt("--dumps")
  if (!is.null(dumps))
    return(compare_builds(self, NULL, NULL, NULL, as.numeric(opt("--max-print", Inf)), dumps))
  if (is.null(ref) || is.null(new))
    stop("usage: Rscript tools/compare_builds.R --ref LIB --new LIB [--keep DIR] ",
         "[--max-print K], or --dumps DIR", call. = FALSE)
  compare_builds(self, ref, new, opt("--keep"), as.numeric(opt("--max-print", Inf)))
}

main()
