# Fuzzes every entry point of vemdar: the three .Call routines directly and
# the exported R functions. Each case is R code evaluated in this process;
# it must give a documented value or a clear R error, never a crash, a hang
# or (under tools/asan.sh) a sanitizer report.
#
# Usage: Rscript tools/fuzz.R [--seconds 60] [--seed 1] [--max-cost 2e7]
#          [--max-cases N] [--gctorture] [--last-case FILE]
#   --max-cost   skip cases whose evaluation needs more multiply-adds
#   --gctorture  run each case under gctorture(TRUE) and compare with a run
#                without it (implies small cases)
#   --last-case  write each case's code there before running it, so that the
#                case that takes the process down can be reported
#   --mode       "default" (the cases above), "boundary" (only the cases
#                below) or "mixed" (a third of them boundary cases)
#
# Boundary cases put n q near the edges of the regions (n q = 1/2, 1, n - 1,
# n, q = 1/2, the orders where the choice of evaluator switches, the ends of
# the one-sided sum's whole and strided windows) and into both far tails,
# with n up to .Machine$integer.max. Each calls pvemdar() on a few sorted q
# for one n, in every tail, log.p and alternative, or qvemdar() with log.p;
# the values must be in range, never an error or NaN, monotone in q, the
# tails must add to 1, and logs must be finite wherever the probability is
# positive (inside the support). No exact reference is computed: at large
# n it would cost too much.
# Prints "fuzz: N cases, F failed"; each failing case as pasteable R code.

opt <- list(seconds = 60, seed = 1, max_cost = 2e7, max_cases = Inf,
            gctorture = FALSE, last_case = "", mode = "default")
args <- commandArgs(trailingOnly = TRUE)
while (length(args)) {
  key <- sub("^--", "", args[[1]])
  key <- gsub("-", "_", key)
  if (!key %in% names(opt)) stop("fuzz.R: unknown option ", args[[1]])
  if (is.logical(opt[[key]])) {
    opt[[key]] <- TRUE
    args <- args[-1]
  } else {
    opt[[key]] <- if (is.numeric(opt[[key]])) as.numeric(args[[2]]) else args[[2]]
    args <- args[-(1:2)]
  }
}

suppressPackageStartupMessages(library(vemdar))
ns <- asNamespace("vemdar")
if (!opt$mode %in% c("default", "boundary", "mixed"))
  stop("fuzz.R: --mode must be default, boundary or mixed, not ", opt$mode)
set.seed(opt$seed)

int_max <- .Machine$integer.max
max_t <- (int_max - 1) %/% 6        # largest truncated product with a work array
max_matrix_t <- 23169               # largest one the matrix method takes
exported <- getNamespaceExports("vemdar")
r_functions <- intersect(c("pvemdar", "qvemdar", "vemdar.test", "rvemdar"), exported)

# ---- generating values -------------------------------------------------------

pick <- function(x, ...) x[[sample.int(length(x), 1, ...)]]
coin <- function(p = 0.5) runif(1) < p

# One step to the next representable double, up (k > 0) or down.
ulp_steps <- function(x, k) {
  if (!is.finite(x) || k == 0) return(x)
  for (i in seq_len(abs(k))) {
    if (x == 0) { x <- sign(k) * 2^-1074; next }
    e <- floor(log2(abs(x)))
    if (2^e > abs(x)) e <- e - 1
    if (2^(e + 1) <= abs(x)) e <- e + 1
    u <- 2^max(e - 52, -1074)
    toward_zero <- (x > 0) != (k > 0)
    if (toward_zero && abs(x) == 2^e) u <- u / 2
    x <- x + sign(k) * u
  }
  x
}

gen_n <- function() {
  switch(pick(c("tiny", "tiny", "small", "small", "medium", "large", "edge")),
         tiny = sample(0:3, 1),
         small = sample(4:60, 1),
         medium = sample(61:3000, 1),
         large = as.integer(pick(c(1e4, 65536, 1e5, 1e6, 1e8))),
         edge = pick(list(int_max, int_max - 1L, -1L, -int_max, NA_integer_)))
}

# d at or near a boundary of the pair derivation for this n.
gen_d <- function(n) {
  nn <- if (is.na(n) || n <= 0) sample(1:10, 1) else n
  k <- sample(0:4, 1)
  base <- switch(pick(c("half", "inv", "multiple", "mid", "half1", "one", "random",
                        "random", "limit", "special", "zero")),
                 half = 1 / (2 * nn), inv = 1 / nn, multiple = k / nn,
                 mid = (k + 0.5) / nn, half1 = 0.5, one = 1,
                 random = runif(1) * pick(c(0.05, 0.3, 1, 2)),
                 limit = pick(c(max_t + 1, max_t, max_matrix_t + 1, max_matrix_t)) / nn,
                 special = pick(c(NA, NaN, Inf, -Inf, -0, -1 / nn, 1e300, 2^-1074)),
                 zero = 0)
  ulp_steps(base, pick(c(0, 0, 0, -2, -1, 1, 2)))
}

# Code for a value: 17 significant digits round-trip every double.
code <- function(x) {
  if (is.symbol(x)) return(sprintf("quote(%s)", as.character(x)))
  if (is.environment(x)) return("new.env()")
  if (identical(x, base::sum)) return("sum")
  if (is.function(x)) for (f in c("punif", "pnorm"))
    if (identical(x, get(f))) return(f)
  paste(deparse(x, control = c("keepNA", "keepInteger", "niceNames", "showAttributes",
                               "digits17")), collapse = "")
}

# ---- models of the .Call routines --------------------------------------------

# What Rf_asReal / Rf_asInteger make of an argument, when R can say.
as_real1 <- function(x) {
  if (!is.atomic(x) || length(x) == 0 || is.raw(x)) return(NA_real_)
  if (is.factor(x)) x <- unclass(x)
  suppressWarnings(as.double(x[[1]]))
}
as_int1 <- function(x) {
  if (!is.atomic(x) || length(x) == 0 || is.raw(x)) return(NA_integer_)
  if (is.factor(x)) x <- unclass(x)
  suppressWarnings(as.integer(x[[1]]))
}

# a finite d whose product with n overflows is in the domain (and too large)
in_domain <- function(n, d) !is.na(n) && n >= 0 && is.finite(d) && d * n >= 0
matrix_domain <- function(n, d) !is.na(n) && n >= 1 && is.finite(d) && d * n >= 0

cost_fast <- function(n, d) {
  if (!in_domain(n, d) || d * n >= max_t + 1) return(0)
  m <- 2 * floor(d * n) + 1
  n * (m * m / 2 + 1) + 3 * m
}
cost_matrix <- function(n, d) {
  if (!matrix_domain(n, d) || d * n >= max_matrix_t + 1) return(0)
  m <- 2 * floor(d * n) + 1
  # the final loop over n stops at once on a zero (n d <= 1/2)
  m^3 * (2 * log2(n) + 2) + if (d * n <= 0.5) 0 else n
}

# Independent references (see tests/testthat/helper-reference.R).
one_sided_tail <- function(n, d) {
  j <- 0:floor(n * (1 - d))
  a <- 1 - d - j / n
  lt <- lchoose(n, j) + ifelse(a > 0, (n - j) * log(pmax(a, 0)), -Inf) +
    (j - 1) * log(d + j / n)
  d * sum(exp(lt))
}
# The rounding error of the double product a b, exactly.
two_prod_error <- function(a, b) {
  split <- function(x) {
    c <- 134217729 * x
    h <- c - (c - x)
    c(h, x - h)
  }
  p <- a * b
  s <- split(a)
  t <- split(b)
  ((s[1] * t[1] - p) + s[1] * t[2] + s[2] * t[1]) + s[2] * t[2]
}
close_to <- function(x, ref, rel = 1e-9, abs = 1e-12) abs(x - ref) <= rel * abs(ref) + abs

# Problems with a value p of P(D_n < d) for one in-domain pair.
check_pair <- function(n, d, p, matrix_too = TRUE) {
  if (!is.double(p) || length(p) != 1 || is.na(p)) return("not a number")
  # The evaluators round: a value near 1 may exceed it by a few units in the
  # last place (the R functions are where it gets clamped).
  if (p < 0 || p > 1 + 1e-14) return("outside [0, 1]")
  nd <- d * n
  if (n == 0) return(if (p != 1) "n = 0 must give 1")
  # 2 n d - 1 exactly (the evaluators form it so): n d's rounding error by
  # Dekker's product, to which 2 nd - 1 (exact near 1/2) is added
  x <- 2 * nd - 1 + 2 * two_prod_error(d, n)
  if (x <= 0) return(if (p != 0) "n d <= 1/2 must give 0")
  if (nd < 1) {
    ref <- exp(lfactorial(n) - n * log(n) + n * log(x))
    if (!close_to(p, ref, abs = 1e-280)) return(sprintf("n d < 1: want %.17g", ref))
  }
  if (d >= 1 && !close_to(p, 1)) return("d >= 1 must give 1")
  if (d > 0 && d < 1 && n <= 20000) {
    q <- one_sided_tail(n, d)
    if (d >= 0.5) {
      if (!close_to(p, 1 - 2 * q)) return(sprintf("d >= 1/2: want %.17g", 1 - 2 * q))
    } else if (p < 1 - 2 * q - 1e-10 || p > 1 - q + 1e-10)
      return("outside the one-sided bounds")
  }
  if (matrix_too && n >= 1 && cost_matrix(n, d) <= opt$max_cost) {
    pm <- .Call(ns$C_pKolmogorov2x, d, n)
    # Below 1e-280 the fast evaluator's final pow(1e140, e) may underflow to
    # 0 by design, where the matrix method's decimal exponent does not.
    if (!close_to(p, pm, rel = 1e-10, abs = 1e-280))
      return(sprintf("the matrix method gives %.17g", pm))
  }
  NULL
}

# Returns list(expect = "value" | "error" | "either", pattern, check, cost)
# for a .Call case; check(result) returns NULL or a problem.
model_call <- function(routine, a) {
  if (routine %in% c("pvemdar2x", "pKolmogorov2x")) {
    d <- as_real1(a[[1]]); n <- as_int1(a[[2]])
    known <- (is.atomic(a[[1]]) && !is.raw(a[[1]]) || is.null(a[[1]])) &&
      (is.atomic(a[[2]]) && !is.raw(a[[2]]) || is.null(a[[2]]))
    fast <- routine == "pvemdar2x"
    inside <- if (fast) in_domain(n, d) else matrix_domain(n, d)
    cost <- if (fast) cost_fast(n, d) else cost_matrix(n, d)
    if (!known) return(list(expect = "either", cost = cost))
    if (!inside)
      return(list(expect = "value", cost = 0,
                  check = function(r) if (!identical(r, NA_real_)) "out of domain must give NA"))
    limit <- if (fast) max_t + 1 else max_matrix_t + 1
    if (d * n >= limit)
      return(list(expect = "error", pattern = if (fast) "too large" else "matrix", cost = 0))
    return(list(expect = "value", cost = cost, check = function(r) {
      pr <- check_pair(n, d, r, matrix_too = fast)
      if (is.null(pr) && fast) {
        v <- .Call(ns$C_pvemdar, d, n, 1L)
        if (!identical(v, r)) pr <- sprintf("the vector routine gives %.17g", v)
      }
      pr
    }))
  }
  # pvemdar(d, n, count): count one integer or double, not NA, from 0 up
  # (truncated); d and n double, integer or logical, coerced as
  # as.double() and as.integer() do
  d <- a[[1]]; n <- a[[2]]; k <- a[[3]]
  cnt <- if (typeof(k) %in% c("integer", "double") && length(k) == 1)
    suppressWarnings(as.integer(unclass(k))) else NA_integer_
  if (is.na(cnt) || cnt < 0)
    return(list(expect = "error", pattern = "count", cost = 0))
  numeric_types <- c("double", "integer", "logical")
  if (!typeof(d) %in% numeric_types || !typeof(n) %in% numeric_types)
    return(list(expect = "error", pattern = "numeric", cost = 0))
  if (cnt > length(d) || cnt > length(n))
    return(list(expect = "error", pattern = "count", cost = 0))
  idx <- seq_len(cnt)
  dd <- as.double(unclass(d))[idx]; nn <- suppressWarnings(as.integer(unclass(n)))[idx]
  inside <- vapply(idx, function(i) in_domain(nn[i], dd[i]), TRUE)
  if (any(inside & dd * nn >= max_t + 1))
    return(list(expect = "error", pattern = "too large", cost = 0))
  # plus the checks in R, one scalar call per element
  cost <- sum(vapply(idx, function(i) cost_fast(nn[i], dd[i]), 0)) + 100 * cnt
  list(expect = "value", cost = cost, check = function(r) {
    if (!is.double(r) || length(r) != cnt || !is.null(attributes(r)))
      return("not a plain double vector of length count")
    if (!identical(is.na(r), !inside)) return("NA exactly where the pair is outside the domain")
    for (i in which(inside)) {
      one <- .Call(ns$C_pvemdar2x, dd[i], nn[i])
      if (!identical(one, r[i])) return(sprintf("element %d differs from the scalar call", i))
      if (cnt <= 20) {
        pr <- check_pair(nn[i], dd[i], r[i])
        if (!is.null(pr)) return(sprintf("element %d: %s", i, pr))
      }
    }
    NULL
  })
}

# ---- cases for the .Call routines --------------------------------------------

wrong_types <- function(x, integer_like) {
  pick(list(
    as.character(x), list(x), NULL, as.logical(x), complex(real = x, imaginary = pick(c(0, 1))),
    factor(x), if (integer_like) as.double(x) else suppressWarnings(as.integer(x)),
    as.raw(0), TRUE, NA, quote(x), base::sum, new.env(), x[0], c(x, x),
    structure(x, class = "weird"), matrix(x, 1, 1)))
}

with_attributes <- function(x) {
  pick(list(
    structure(x, names = paste0("a", seq_along(x))),
    structure(x, dim = length(x)),
    structure(x, class = "foo", extra = "bar"),
    structure(x, tsp = c(1, length(x), 1))))
}

call_case <- function() {
  routine <- pick(c("pvemdar2x", "pvemdar2x", "pKolmogorov2x", "pvemdar", "pvemdar"))
  kind <- pick(c("pair", "pair", "pair", "vector", "count", "types", "attributes", "long"))
  if (routine != "pvemdar" && kind %in% c("vector", "count", "long")) kind <- "pair"
  n <- gen_n(); d <- gen_d(n)
  a <- switch(kind,
    pair = list(d, n),
    vector = {
      len <- sample(1:12, 1)
      ns_ <- vapply(seq_len(len), function(i) gen_n(), 0L)
      ds <- vapply(ns_, gen_d, 0)
      list(ds, ns_)
    },
    count = {
      len <- sample(0:5, 1)
      ns_ <- sample(0:40, len, replace = TRUE)
      ds <- runif(len)
      if (coin()) ds <- ds[seq_len(max(0, len - 1))] else if (coin()) ns_ <- ns_[-1]
      list(ds, ns_, pick(list(len, len + 1L, len - 1L, 0L, -1L, NA_integer_, NA, 2^31, 1e10,
                              as.double(len), len + 0.9, as.character(len), "x", TRUE,
                              NULL, list(len), integer(0), c(len, 99L), factor(len), -0.5)))
    },
    types = {
      if (coin()) list(wrong_types(d, FALSE), n) else list(d, wrong_types(n, TRUE))
    },
    attributes = {
      len <- sample(1:4, 1)
      ns_ <- sample(0:30, len, replace = TRUE); ds <- runif(len)
      if (coin()) list(with_attributes(ds), ns_) else list(ds, with_attributes(ns_))
    },
    long = {
      if (coin()) {
        len <- pick(c(1e3, 1e5, 2^16 + 1))
        list(rep_len(c(0, 0.5, NA, 0.99, 1.5, -1), len), rep_len(c(1L, 2L, 0L, NA, 5L), len))
      } else {
        len <- pick(c(1e3, 2^12))
        list(rep_len(c(0, NA, -1, 1e-6, NaN), len), seq_len(len))
      }
    })
  if (routine == "pvemdar" && length(a) == 2) {
    cnt <- min(length(a[[1]]), length(a[[2]]))
    a[[3]] <- if (is.atomic(a[[1]]) && is.atomic(a[[2]])) as.integer(cnt) else 1L
  }
  if (routine != "pvemdar") a <- a[1:2]
  a_code <- vapply(a, function(x) if (is.atomic(x) && length(x) > 50) long_code(x) else code(x), "")
  list(code = sprintf(".Call(vemdar:::C_%s, %s)", routine, paste(a_code, collapse = ", ")),
       model = model_call(routine, as_parsed(a_code, a)))
}

# Long vectors in the generator above are periodic or sequences; say so
# compactly in the printed case.
long_code <- function(x) {
  if (is.integer(x) && identical(x, seq_along(x))) return(sprintf("seq_len(%dL)", length(x)))
  for (p in 1:10) if (identical(rep_len(x[seq_len(p)], length(x)), x))
    return(sprintf("rep_len(%s, %d)", code(x[seq_len(p)]), length(x)))
  stop("fuzz.R: no compact code for a long vector")
}

# ---- cases for the exported R functions --------------------------------------

gen_q_vec <- function(n) {
  len <- pick(c(0, 1, 1, 2, 3, 7))
  vapply(seq_len(len), function(i) gen_d(n), 0)
}
gen_flag <- function() pick(list(TRUE, FALSE, TRUE, FALSE, NA, "yes", c(TRUE, FALSE), 1, NULL))

r_case <- function() {
  f <- pick(r_functions)
  n <- gen_n(); if (coin(0.15)) n <- pick(list(2.5, -0.5, 1e10, NaN, Inf, as.double(n), "10"))
  # within (or just outside) R's whole-number tolerance, 1e-7 max(1, |n|)
  if (coin(0.1) && is.numeric(n) && !is.na(n)) n <- n * (1 + pick(c(5e-8, -5e-8, 3e-7)))
  if (f == "pvemdar" || f == "qvemdar") {
    x <- if (f == "pvemdar") gen_q_vec(if (is.numeric(n) && is.finite(n)) as.integer(min(n, int_max)) else 10L) else
      pick(list(runif(sample(0:5, 1)), c(0, 1, NA, NaN), c(-0.1, 1.1), log(runif(3)), -Inf))
    if (coin(0.1)) x <- with_attributes(if (length(x)) x else 0.5)
    nv <- if (coin(0.2) && is.numeric(n)) c(n, sample(1:20, 2)) else n
    args <- list(x, nv)
    extra <- list()
    if (coin(0.7)) extra$lower.tail <- if (coin(0.8)) coin() else gen_flag()
    if (coin(0.5)) extra$log.p <- if (coin(0.8)) coin() else gen_flag()
    if (f == "pvemdar" && coin(0.4))
      extra$method <- if (coin(0.8)) pick(c("auto", "vector", "matrix")) else
        pick(list("nonsense", 1, NA))
    if (coin(0.4))
      extra$alternative <- if (coin(0.9)) pick(c("two.sided", "less", "greater", "g")) else
        pick(list("both", 1, NA))
    args <- c(args, extra)
  } else if (f == "rvemdar") {
    nn <- pick(list(sample(0:40, 1), sample(0:40, 1), 2.5, 0, -1, NA, NaN, Inf, "3", NULL,
                    numeric(0), c(5, 5, 5), list(1, 2)))
    nv <- if (is.numeric(n) && coin(0.3)) c(n, sample(1:20, 2)) else n
    if (coin(0.1)) nv <- pick(list(numeric(0), NA, c(3, NA, 0.5), structure(5, names = "a")))
    args <- list(nn, nv)
    if (coin(0.5)) args$alternative <- pick(c("two.sided", "less", "greater", "g", "bad"))
  } else {
    len <- pick(c(0, 1, 2, 5, 20, 100))
    x <- runif(len)
    if (coin(0.2)) x[sample.int(max(1, len), 1)] <- pick(c(NA, NaN, Inf))
    if (coin(0.2) && len > 1) x[2] <- x[1]
    y <- pick(list("punif", punif, "pnorm", function(q) pmin(1, pmax(0, q)), 3, "nonsense",
                   c(0.2, 0.5), function(q, ...) punif(q)))
    args <- list(x, y)
    if (coin(0.3)) args$alternative <- pick(c("two.sided", "less", "greater", "l", "bad"))
    if (coin(0.3)) args$exact <- pick(list(TRUE, FALSE, NA, "yes", c(TRUE, FALSE)))
    if (coin(0.1)) args <- c(args, pick(list(list(simulate.p.value = TRUE), list(B = 100),
                                             list(exact = NULL))))
  }
  a_code <- vapply(args, code, "")
  args <- as_parsed(a_code, args)
  nms <- names(args); if (is.null(nms)) nms <- rep("", length(args))
  a_code <- ifelse(nzchar(nms), paste(nms, "=", a_code), a_code)
  list(code = sprintf("vemdar::%s(%s)", f, paste(a_code, collapse = ", ")),
       model = model_r(f, args))
}

# Values the R functions must respect when they return; errors are allowed
# (they are the documented answer to bad arguments) as long as they say so.
# Documented: numeric q/p and n (else an error), flags TRUE or FALSE (else an
# error); recycling to the longer length, zero length if either is empty,
# attributes of the longer; NA gives NA, NaN gives NaN, an n that is not a
# sample size (or a probability outside [0, 1]) gives NaN with a warning.
model_r <- function(f, a) {
  cost <- 0
  if (f %in% c("pvemdar", "qvemdar")) {
    nn <- suppressWarnings(as.double(a[[2]]))
    nmax <- suppressWarnings(max(c(0, nn[is.finite(nn) & nn <= int_max])))
    q <- if (f == "pvemdar") suppressWarnings(as.double(a[[1]])) else 0.5
    q <- pmin(q[is.finite(q)], 1)
    per <- if (length(q)) max(vapply(q, function(qq) cost_fast(nmax, qq), 0)) else 0
    # pvemdar is also called for the other tail, log.p and the other method;
    # qvemdar searches with some 60 evaluations
    # and the R code's sums over 0..n (the one-sided tail) cost O(n) each
    cost <- max(1, length(a[[1]]), length(a[[2]])) * (per + 100 * nmax) *
      if (f == "qvemdar") 60 else 4
  }
  if (f == "vemdar.test") cost <- 4 * cost_fast(length(a[[1]]), 0.5)
  if (f == "rvemdar") {
    # an O(n log n) sort per value
    count <- if (length(a[[1]]) == 1) suppressWarnings(as.double(a[[1]])) else length(a[[1]])
    nn <- suppressWarnings(as.double(a[[2]]))
    nmax <- suppressWarnings(max(c(1, nn[is.finite(nn) & nn <= int_max])))
    cost <- if (is.finite(count) && count >= 0) max(1, count) * 30 * nmax else 1
  }
  check <- function(r) {
    if (f == "vemdar.test") {
      if (!inherits(r, "htest")) return("not an htest")
      p <- r$p.value; s <- r$statistic
      if (!is.numeric(p) || length(p) != 1 || (!is.na(p) && (p < 0 || p > 1)))
        return("p.value not in [0, 1]")
      if (!is.numeric(s) || length(s) != 1 || (!is.na(s) && (s < 0 || s > 1)))
        return("statistic not in [0, 1]")
      alt <- if (is.null(a$alternative)) "two.sided" else
        match.arg(a$alternative, c("two.sided", "less", "greater"))
      want <- c(two.sided = "D", less = "D^-", greater = "D^+")[[alt]]
      if (!identical(names(s), want)) return(sprintf("statistic named %s, want %s", names(s), want))
      exact <- !identical(a$exact, FALSE)
      if (!identical(startsWith(r$method, "Exact"), exact)) return("method does not say exact or not")
      return(NULL)
    }
    if (f == "rvemdar") {
      if (!is.double(r) || !is.null(attributes(r))) return("not a plain double vector")
      count <- if (length(a[[1]]) == 1) trunc(as.double(a[[1]])) else length(a[[1]])
      if (length(r) != count) return(sprintf("length %d, want %g", length(r), count))
      nr <- rep_len(as.double(a[[2]]), count)
      # whole within 1e-7 max(1, |n|), as for pvemdar()
      valid <- is.finite(nr) & abs(nr - round(nr)) <= 1e-7 * pmax(1, abs(nr)) &
        round(nr) >= 1 & round(nr) <= int_max
      if (!identical(is.na(r), !valid)) return("NA/NaN not exactly where n is not a sample size")
      if (!identical(is.nan(r), !valid & !(is.na(nr) & !is.nan(nr))))
        return("NaN not exactly where n is invalid (NA n must give NA)")
      two <- is.null(a$alternative) || identical(a$alternative, "two.sided")
      low <- if (two) 1 / (2 * nr) else rep_len(0, count)
      if (any(r[valid] < low[valid] | r[valid] > 1 | r[valid] <= 0)) return("value outside the support")
      return(NULL)
    }
    x <- a[[1]]; n <- a[[2]]
    lower <- if (is.null(a$lower.tail)) TRUE else a$lower.tail
    logp <- if (is.null(a$log.p)) FALSE else a$log.p
    if (!is.double(r)) return("not a double vector")
    len <- if (length(x) == 0 || length(n) == 0) 0 else max(length(x), length(n))
    if (length(r) != len) return(sprintf("length %d, want %d", length(r), len))
    src <- if (len == length(x)) x else n
    if (!identical(attributes(r), attributes(src))) return("attributes of the longer argument not kept")
    xr <- rep_len(as.double(x), len); nr <- rep_len(as.double(n), len)
    # whole within 1e-7 max(1, |n|), and then taken as that whole number
    whole <- is.finite(nr) & abs(nr - round(nr)) <= 1e-7 * pmax(1, abs(nr))
    nr[whole] <- round(nr[whole])
    valid_n <- whole & nr >= 1 & nr <= int_max
    alt <- if (is.null(a$alternative)) "two.sided" else
      match.arg(a$alternative, c("two.sided", "less", "greater"))
    one_sided <- alt != "two.sided"
    support_lo <- if (one_sided) 0 * nr else 1 / (2 * nr)
    want_nan <- is.nan(xr) | is.nan(nr) | (!is.na(xr) & !is.na(nr) & !valid_n)
    if (f == "qvemdar")
      want_nan <- want_nan | (!is.na(xr) & valid_n & (if (logp) xr > 0 else xr < 0 | xr > 1))
    # with an NA and a NaN in one pair either may win, as in R's arithmetic
    has_na <- is.na(xr) & !is.nan(xr) | is.na(nr) & !is.nan(nr)
    want_nan <- want_nan & !has_na
    r <- as.vector(r)
    if (!identical(is.nan(r) & !has_na, want_nan)) return("NaN where not due, or missing where due")
    if (!identical(is.na(r) & has_na, has_na)) return("NA missing where an input is NA")
    ok <- which(!is.na(r))
    if (f == "qvemdar") {
      if (any(r[ok] < support_lo[ok] - 1e-15 | r[ok] > 1)) return("quantile outside the support")
      back <- vapply(ok, function(i) pvemdar(r[i], nr[i], lower.tail = lower, log.p = logp,
                                             alternative = alt), 0)
      pr <- if (logp) exp(xr[ok]) else xr[ok]
      pb <- if (logp) exp(back) else back
      # round trip to about 10 digits, unless the quantile sits on an end of
      # the support where neighbouring doubles jump in probability
      inner <- r[ok] > support_lo[ok] * (1 + 1e-6) + one_sided * 1e-6 & r[ok] < 1 - 1e-6
      bad <- inner & !close_to(pb, pr, rel = 1e-8, abs = 1e-14)
      if (any(bad)) return(sprintf("pvemdar(qvemdar(p)) gives %.17g for p = %.17g",
                                   pb[bad][1], pr[bad][1]))
      return(NULL)
    }
    if (logp) { if (any(r[ok] > 0)) return("log probability above 0") }
    else if (any(r[ok] < 0 | r[ok] > 1)) return("probability outside [0, 1]")
    args <- a; args$log.p <- FALSE
    plain <- as.vector(do.call(pvemdar, args))
    args$lower.tail <- !lower
    other <- as.vector(do.call(pvemdar, args))
    if (!all(close_to(plain[ok] + other[ok], 1, rel = 0, abs = 1e-12)))
      return("the two tails do not add to 1")
    if (logp && !all(close_to(exp(r[ok]), plain[ok], rel = 1e-9, abs = 1e-300)))
      return("log.p is not the log of the probability")
    low <- if (lower) plain else other
    if (one_sided) {
      # P(D_n^+ >= q) lies between half the two-sided tail and all of it
      args$alternative <- NULL; args$lower.tail <- FALSE; args$method <- NULL
      two <- as.vector(do.call(pvemdar, args))
      up <- if (lower) other else plain
      if (any(!close_to(pmin(up[ok], two[ok]), up[ok], rel = 1e-9, abs = 1e-300) |
              up[ok] < two[ok] / 2 * (1 - 1e-9) - 1e-300))
        return("one-sided tail outside [P(D_n >= q)/2, P(D_n >= q)]")
      return(NULL)
    }
    for (i in ok) if (xr[i] * nr[i] < max_t + 1 && cost_fast(nr[i], xr[i]) <= opt$max_cost) {
      ref <- .Call(ns$C_pvemdar2x, xr[i], as.integer(nr[i]))
      if (!is.na(ref) && !close_to(low[i], min(ref, 1), rel = 1e-9, abs = 1e-14))
        return(sprintf("element %d: %.17g, the fast routine %.17g", i, low[i], ref))
    }
    NULL
  }
  list(expect = "either", cost = cost, check = check)
}

# ---- boundary cases ----------------------------------------------------------

gen_boundary_n <- function() {
  switch(pick(c("list", "list", "list", "top", "log")),
         list = pick(c(1, 2, 3, 10, 100, 1000, 1e4, 3e4, 1e5, 2e5, 1e6, 1e7, 1e9)),
         top = pick(c(int_max, int_max - 1, int_max - 4, 2147483640, 2^30, 2^31 - 2^20)),
         log = round(exp(runif(1, 0, log(int_max)))))
}

# Values of n q where the choice of evaluator changes for this n: from one
# floor(n q) to the next (m = 2 floor(n q) + 1) use_matrix() flips, and the
# matrix power's largest order.
switch_products <- function(n) {
  top <- min(n, (matrix_max_order() - 1) / 2 + 2)
  t <- 0:floor(top)
  m <- 2 * t + 1
  um <- ns$use_matrix(rep(n, length(m)), m)
  c(t[which(diff(um) != 0) + 1], (matrix_max_order() - 1) / 2 + 1)
}
matrix_max_order <- function() get0("matrix_max_order", ns, inherits = FALSE, ifnotfound = 46340L)

# n q on either side of an edge: a few units in the last place, a relative
# 1e-9 or 1e-3, or a little more.
near <- function(x) {
  switch(pick(c("ulp", "rel", "rel", "add")),
         ulp = ulp_steps(x, pick(c(-2, -1, 0, 1, 2))),
         rel = x * (1 + pick(c(-1, 1)) * pick(c(1e-12, 1e-9, 1e-6, 1e-3))),
         add = x + pick(c(-1, 1)) * pick(c(0.01, 0.25, 0.5)))
}

gen_boundary_nq <- function(n) {
  edges <- c(0.5, 1, n - 1, n, n / 2, n - 256, n - 2^16)
  switch(pick(c("edge", "edge", "switch", "lower", "lower", "upper", "bulk")),
         edge = near(pick(edges)),
         switch = near(pick(switch_products(n))),
         # the far lower tail: n q a little above 1/2 or 1, at any n
         lower = pick(c(0.5, 1)) + runif(1) * pick(c(0.1, 1, 3, 10)),
         # the far upper tail: sqrt(n) q from 3 to 40
         upper = sqrt(n) * runif(1, 3, 40),
         bulk = sqrt(n) * runif(1, 0.3, 3))
}

# Cost of one pvemdar() pair by the cheaper evaluator, in multiply-adds;
# from n = 1e4 on, sqrt(n) q >= 1/2 takes the asymptotic expansion or the
# one-sided sum instead, at a cost independent of n (the far lower tail
# still needs an evaluator, or its absence: a slow one reaches the time
# limit and fails).
boundary_pair_cost <- function(n, q) {
  if (q <= 0 || q >= 1) return(0)
  if (n >= 1e4 && sqrt(n) * q >= 0.5) return(1e5)
  m <- 2 * floor(n * q) + 1
  min(if (m <= 2 * max_t + 1) n * (m * m / 2 + 1) else Inf,
      if (m <= matrix_max_order()) m^3 * (2 * log2(max(n, 2)) + 2) else Inf)
}

# Where the probability is positive: P(D_n < q) for q above the support's
# lower end (1/(2n), 0 one-sided), P(D_n >= q) for q < 1.
positive_tail <- function(q, n, lower, one_sided) {
  if (lower) q > if (one_sided) 0 else 1 / (2 * n) else q < 1
}

boundary_case <- function() {
  n <- gen_boundary_n()
  if (n <= 3 && coin(0.5)) n <- pick(c(1, 2, 3))
  if (coin(0.2) && n <= 1e4) {
    # qvemdar with log.p, down to logs that underflow the plain value
    lp <- -pick(c(1e-3, 0.7, 5, 50, 300, 744, 800, 1500, 1e4)) * runif(1, 0.9, 1.1)
    lower <- coin()
    alt <- pick(c("two.sided", "two.sided", "greater"))
    code <- sprintf("vemdar::qvemdar(%s, %s, lower.tail = %s, log.p = TRUE, alternative = %s)",
                    code(lp), code(n), lower, code(alt))
    check <- function(r) {
      if (!is.double(r) || length(r) != 1 || is.na(r)) return("not a number")
      lo <- if (alt == "two.sided") 1 / (2 * n) else 0
      if (r < lo || r > 1) return("quantile outside the support")
      back <- pvemdar(r, n, lower.tail = lower, log.p = TRUE, alternative = alt)
      # a quantile at an end of the support may not reach the log asked for
      inner <- r > lo * (1 + 1e-6) + 1e-300 && r < 1 - 1e-6
      if (inner && !(abs(back - lp) <= 1e-8 * abs(lp) + 1e-12))
        return(sprintf("pvemdar(qvemdar(lp)) gives log %.17g for lp = %.17g", back, lp))
      NULL
    }
    cost <- 60 * max(vapply(c(0.5, 1, 3, 10) / n, function(q) boundary_pair_cost(n, q), 0))
    return(list(code = code, model = list(expect = "value", cost = cost, check = check, limit = 10)))
  }
  k <- pick(c(1, 2, 3, 5))
  nq <- vapply(seq_len(k), function(i) gen_boundary_nq(n), 0)
  q <- sort(unique(pmin(pmax(nq / n, 0), 1.25)))
  lower <- coin()
  logp <- coin()
  alt <- pick(c("two.sided", "two.sided", "less", "greater"))
  vec <- coin(0.7)
  code <- sprintf("vemdar::pvemdar(%s, %s, lower.tail = %s, log.p = %s, alternative = %s)",
                  code(q), code(n), lower, logp, code(alt))
  one_sided <- alt != "two.sided"
  # every variant of the call, vectorised (vec) or pair by pair
  call_p <- function(lower.tail, log.p) {
    if (vec) return(pvemdar(q, n, lower.tail = lower.tail, log.p = log.p, alternative = alt))
    vapply(q, function(x) pvemdar(x, n, lower.tail = lower.tail, log.p = log.p,
                                  alternative = alt), 0)
  }
  variant <- function(lower.tail, log.p)
    sprintf("lower.tail = %s, log.p = %s%s", lower.tail, log.p, if (vec) "" else ", pair by pair")
  check <- function(r) {
    if (!is.double(r) || length(r) != length(q)) return("not a double vector as long as q")
    res <- list()
    for (lt in c(TRUE, FALSE)) for (lg in c(FALSE, TRUE)) {
      v <- if (lt == lower && lg == logp && vec) r else
        tryCatch(call_p(lt, lg), error = function(e) e)
      if (inherits(v, "error"))
        return(sprintf("error with %s: %s", variant(lt, lg), conditionMessage(v)))
      if (anyNA(v)) return(sprintf("NA or NaN with %s", variant(lt, lg)))
      if (lg) {
        if (any(v > 0)) return(sprintf("log above 0 with %s", variant(lt, lg)))
        pos <- positive_tail(q, n, lt, one_sided)
        if (any(pos & v == -Inf))
          return(sprintf("-Inf log where the probability is positive, q = %.17g, with %s",
                         q[pos & v == -Inf][1], variant(lt, lg)))
      } else if (any(v < 0 | v > 1)) return(sprintf("outside [0, 1] with %s", variant(lt, lg)))
      # monotone in q, to rounding
      d <- diff(if (lt) v else -v)
      d[is.nan(d)] <- 0  # -Inf next to -Inf
      if (length(d) && any(d < -1e-12 * (if (lg) pmax(abs(v[-1]), 1) else abs(v[-1]))))
        return(sprintf("not monotone in q with %s", variant(lt, lg)))
      res[[paste(lt, lg)]] <- v
    }
    s <- res[["TRUE FALSE"]] + res[["FALSE FALSE"]]
    if (any(abs(s - 1) > 1e-15)) return(sprintf("lower + upper = 1 %+.3g", (s - 1)[which.max(abs(s - 1))]))
    for (lt in c("TRUE", "FALSE")) {
      p <- res[[paste(lt, "FALSE")]]; l <- res[[paste(lt, "TRUE")]]
      ok <- p > 1e-300
      if (any(ok & abs(exp(l) - p) > 1e-9 * p))
        return(sprintf("log.p is not the log of the probability (lower.tail = %s)", lt))
    }
    NULL
  }
  cost <- 4 * (if (vec) 1 else 2) * sum(vapply(q, function(x) boundary_pair_cost(n, x), 0))
  list(code = code, model = list(expect = "value", cost = cost, check = check, limit = 10))
}

# ---- running -----------------------------------------------------------------

fixed_cases <- function() {
  k <- function(code, model) list(code = code, model = model)
  list(
    k(".Call(vemdar:::C_pvemdar, c(0.5, 0.5, 0.2), c(2L, 3L, 5L), 3L)",
      model_call("pvemdar", list(c(0.5, 0.5, 0.2), c(2L, 3L, 5L), 3L))),
    k(".Call(vemdar:::C_pvemdar2x, 0.0025, 400L)", model_call("pvemdar2x", list(0.0025, 400L))),
    k(".Call(vemdar:::C_pKolmogorov2x, 0.0025, 400L)", model_call("pKolmogorov2x", list(0.0025, 400L))),
    k(".Call(vemdar:::C_pvemdar2x, 0.1, 100L)", model_call("pvemdar2x", list(0.1, 100L))))
}

# The arguments as the case's code reads back, for the model to judge by.
# Natively that is the generated value itself; under valgrind, which does R's
# long-double number parsing in double precision, a 17-digit number can read
# back as its neighbour.
as_parsed <- function(codes, values) {
  out <- suppressWarnings(lapply(codes, function(s) eval(parse(text = s)[[1]], globalenv())))
  names(out) <- names(values)
  out
}

outcome <- function(code_text) {
  expr <- parse(text = code_text)[[1]]
  warn <- character()
  res <- withCallingHandlers(
    tryCatch(list(value = eval(expr, globalenv())),
             error = function(e) list(error = conditionMessage(e))),
    warning = function(w) { warn <<- c(warn, conditionMessage(w)); invokeRestart("muffleWarning") })
  res$warnings <- warn
  res
}

# The arguments are evaluated first and the torture covers only the call
# itself: a collection at every allocation costs milliseconds, and what
# matters is the allocations made inside the routine.
tortured_outcome <- function(code_text) {
  expr <- as.list(parse(text = code_text)[[1]])
  vals <- lapply(expr, eval, globalenv())
  vals[-1] <- lapply(vals[-1], function(v) if (is.language(v)) call("quote", v) else v)
  call <- as.call(vals)
  suppressWarnings(tryCatch({
    gctorture(TRUE)
    value <- eval(call)
    gctorture(FALSE)
    list(value = value)
  }, error = function(e) {
    gctorture(FALSE)
    list(error = conditionMessage(e))
  }))
}

judge <- function(case, res) {
  m <- case$model
  if (!is.null(res$error)) {
    if (grepl("time limit", res$error)) return("hang: reached the time limit")
    if (!nzchar(res$error)) return("an R error without a message")
    if (m$expect == "value") return(paste("unexpected error:", res$error))
    if (!is.null(m$pattern) && !grepl(m$pattern, res$error))
      return(paste("error does not say", m$pattern, "but:", res$error))
    return(NULL)
  }
  if (m$expect == "error") return(sprintf("returned a value where an error (%s) was due", m$pattern))
  if (!is.null(m$check)) {
    pr <- tryCatch(m$check(res$value), error = function(e) paste("checking failed:", conditionMessage(e)))
    if (!is.null(pr)) return(pr)
  } else if (!(is.double(res$value) && all(is.na(res$value) | (res$value >= 0 & res$value <= 1))))
    return("not a probability")
  NULL
}

run_case <- function(case) {
  if (nzchar(opt$last_case)) writeLines(case$code, opt$last_case)
  if (opt$gctorture) {
    # both runs from the same random numbers, for rvemdar()
    seed <- get(".Random.seed", globalenv())
    plain <- outcome(case$code)
    assign(".Random.seed", seed, globalenv())
    tortured <- tortured_outcome(case$code)
    if (!identical(plain$value, tortured$value) || is.null(plain$error) != is.null(tortured$error))
      return("differs under gctorture")
    return(judge(case, tortured))
  }
  # boundary cases are meant to answer in a second or so: 10 s is a hang
  limit <- (if (is.null(case$model$limit)) 30 else case$model$limit) + case$model$cost / 1e7
  setTimeLimit(elapsed = limit, transient = TRUE)
  on.exit(setTimeLimit())
  judge(case, outcome(case$code))
}

if (opt$gctorture) opt$max_cost <- min(opt$max_cost, 2e5)
cat(sprintf("fuzz: seed %g, %g s, max cost %g%s%s; R functions: %s\n", opt$seed, opt$seconds,
            opt$max_cost, if (opt$gctorture) ", under gctorture" else "",
            if (opt$mode != "default") paste0(", ", opt$mode, " cases") else "",
            if (length(r_functions)) paste(r_functions, collapse = ", ") else "none exported yet"))
start <- Sys.time()
queue <- if (opt$mode == "boundary") list() else fixed_cases()
cases <- failed <- skipped <- 0
seen <- character()
while (cases < opt$max_cases && as.double(Sys.time() - start, units = "secs") < opt$seconds) {
  case <- if (length(queue)) { q <- queue[[1]]; queue <- queue[-1]; q } else
    if (opt$mode == "boundary" || opt$mode == "mixed" && coin(1 / 3)) boundary_case() else
      if (length(r_functions) && coin(0.3)) r_case() else call_case()
  if (!is.finite(case$model$cost) || case$model$cost > opt$max_cost) {
    skipped <- skipped + 1
    next
  }
  cases <- cases + 1
  problem <- run_case(case)
  if (!is.null(problem)) {
    failed <- failed + 1
    if (!case$code %in% seen && length(seen) < 50) {
      seen <- c(seen, case$code)
      cat(sprintf("## FAIL: %s\n%s\n", problem, case$code))
    }
  }
  if (cases %% 200 == 0 && !identical(.Call(ns$C_pvemdar2x, 0.5, 2L), 0.5)) {
    failed <- failed + 1
    cat("## FAIL: the package gives wrong values after case", cases, "\n")
  }
}
if (nzchar(opt$last_case)) unlink(opt$last_case)
cat(sprintf("fuzz: %d cases, %d failed (%d skipped as too costly, %.0f s)\n", cases, failed,
            skipped, as.double(Sys.time() - start, units = "secs")))
quit(status = if (failed > 0) 1 else 0)
