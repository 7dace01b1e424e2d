# qvemdar() for a null with jumps: the quantiles of a law with atoms, as
# those of qbinom(): the smallest q with P(D <= q) >= p (lower tail) or
# P(D > q) <= p (upper tail).

# A probability within this relative distance below the one asked for (or
# above, for an upper tail) counts as reaching it where the distribution
# function jumps, so that p equal to an attained probability gives its own
# support point despite rounding (the fuzz of R's quantile functions of
# discrete laws).
q_fuzz <- 64 * .Machine$double.eps

# The values D can take with positive probability, in counts c = n q:
# those of D^+ at the tops of the atoms, i - n F(s), and of D^- at their
# bottoms, n F(s-) - j. All are c = m + f for a whole m and f the
# fractional part of -n F(s) or n F(s-); the grid of every m + f in
# [0, n), for all those fractions and 0, holds them (and more, which
# costs only a few steps of the search). Candidate k (from 0) is
# m = k %/% length(f) plus the (k %% length(f) + 1)-th fraction.
support_grid <- function(atoms, n, alternative) {
  up <- if (alternative != "less") atoms$right else numeric()
  down <- if (alternative != "greater") atoms$left else numeric()
  # n F as pvemdar()'s evaluator takes it
  xu <- n * up
  xd <- n * down
  f <- c(0, ceiling(xu) - xu, xd - floor(xd))
  t <- c(0, up, down)
  side <- c(1, rep(1, length(up)), rep(-1, length(down)))
  o <- order(f)
  o <- o[!duplicated(f[o])]
  list(n = n, f = f[o], t = t[o], side = side[o], N = n * length(o))
}

# Count c of candidate k.
grid_count <- function(g, k) {
  if (k >= g$N) return(g$n)
  P <- length(g$f)
  m <- floor(k / P)
  m + g$f[k - m * P + 1]
}

# The first candidate k with count at least c (N past them all).
grid_index <- function(g, c) {
  m <- floor(c)
  min(m * length(g$f) + sum(g$f < c - m), g$N)
}

# The statistic's value at candidate k, in the statistic's own formula
# (i/n - F(s) or F(s-) - j/n), as vemdar.test() computes it.
grid_value <- function(g, k) {
  P <- length(g$f)
  m <- floor(k / P)
  i <- k - m * P + 1
  t <- g$t[i]
  x <- g$n * t
  if (g$side[i] > 0) (m + ceiling(x)) / g$n - t else t - (floor(x) - m) / g$n
}

# pvemdar() counts values of the statistic within eq_tol (1 + n q) counts
# below q as q itself, so candidates closer than a few times that are one
# value to it. From candidate k: the last candidate of its cluster and a
# point q between that cluster and the next, where pvemdar(q) gives
# P(D <= last) and P(D > last) exactly (q = 1 past the largest candidate).
grid_gap <- function(g, k) {
  repeat {
    if (k >= g$N - 1) return(list(last = k, q = 1))
    a <- grid_count(g, k)
    b <- grid_count(g, k + 1)
    if (b - a > 4 * eq_tol * (1 + b))
      return(list(last = k, q = (a + b) / (2 * g$n)))
    k <- k + 1
  }
}

# log(p) for P(D <= q) or for P(D > q), whichever is at most 1/2, with the
# tail it is of (TRUE: P(D <= q)).
quantile_target <- function(p, lower.tail, log.p) {
  lp <- if (log.p) p else log(p)
  lq <- if (!log.p) {
    if (p > 0.5) log(1 - p) else log1p(-p)
  } else if (p > -log(2)) log(-expm1(p)) else log1p(-exp(p))
  le <- if (lower.tail) lp else lq
  if (le <= log(0.5)) list(lower = TRUE, at = le)
  else list(lower = FALSE, at = if (lower.tail) lq else lp)
}

# Smallest double in (lo, hi] where f >= 0, given f(lo) < 0 <= f(hi), to
# adjacent doubles. False position, each step followed by a probe across
# the root at twice the step's own error estimate (|f| over the slope),
# which closes the bracket to about that width where f is smooth even
# though f is then flat to rounding; a bisection step wherever two steps
# did not halve the bracket.
root_double <- function(lo, hi, f) {
  flo <- f(lo)
  fhi <- f(hi)
  take <- function(x, fx) {
    if (fx >= 0) {
      hi <<- x
      fhi <<- fx
    } else {
      lo <<- x
      flo <<- fx
    }
  }
  steps <- 0
  bisect <- FALSE
  w0 <- hi - lo
  repeat {
    x <- lo + (hi - lo) / 2
    if (x <= lo || x >= hi) return(hi)
    slope <- (fhi - flo) / (hi - lo)
    falsi <- !bisect && is.finite(slope)
    if (falsi) {
      y <- hi - fhi / slope
      if (y > lo && y < hi) x <- y
    }
    fx <- f(x)
    take(x, fx)
    if (falsi && is.finite(fx)) {
      z <- x + (if (fx >= 0) -1 else 1) *
        (2 * abs(fx) / slope + 4 * abs(x) * .Machine$double.eps)
      if (z > lo && z < hi) take(z, f(z))
    }
    steps <- steps + 1
    if (bisect || steps == 2) {
      bisect <- !bisect && hi - lo > w0 / 2
      steps <- 0
      w0 <- hi - lo
    }
  }
}

# The quantile for one pair. Under a discrete null D takes only candidate
# values: bisection over the candidates, testing P(D <= c) between
# clusters. Under a mixed one the answer lies between the gaps around the
# cluster found this way; between clusters D is continuous, and the
# search in q goes to adjacent doubles there. qc: the pair's quantile under
# a continuous null.
q_discrete_pair <- function(p, n, lower.tail, log.p, alternative, atoms, qc) {
  target <- quantile_target(p, lower.tail, log.p)
  tail_log <- function(q) discrete_log_p(q, n, target$lower, alternative, atoms)
  # whether q reaches the target: P(D <= q) >= p(1 - fuzz) or
  # P(D > q) <= p(1 + fuzz), p = 0 asking for P(D <= q) > 0
  reached <- function(q, fuzz = 0) {
    l <- tail_log(q)
    if (!target$lower) return(l <= target$at + log1p(fuzz))
    if (target$at == -Inf) l > -Inf else l >= target$at + log1p(-fuzz)
  }
  # by how much, in the log of the tail, where the target is a probability
  # in (0, 1); otherwise only whether
  excess <- function(q) {
    if (!is.finite(target$at)) return(if (reached(q)) Inf else -Inf)
    l <- tail_log(q)
    if (target$lower) l - target$at else target$at - l
  }
  g <- support_grid(atoms, n, alternative)
  mixed <- identical(atoms$kind, "mixed")
  fuzz <- if (mixed) 0 else q_fuzz
  # the first cluster whose right side reaches; the last candidate, at q
  # = 1 past every candidate, always does. With jumps the statistic is at
  # most the continuous one (it is the sup over part of the same range),
  # so the continuous quantile bounds the search from above, where
  # evaluations cost most.
  lo <- -1
  hi <- g$N - 1
  k <- grid_index(g, n * qc * (1 + 1e-6))
  if (k < hi && reached(grid_gap(g, k)$q, fuzz))
    hi <- k
  while (hi - lo > 1) {
    mid <- floor((lo + hi) / 2)
    if (reached(grid_gap(g, mid)$q, fuzz)) hi <- mid else lo <- mid
  }
  gap <- grid_gap(g, hi)
  atom <- grid_value(g, gap$last)
  if (!mixed)
    return(atom)
  # The answer lies between the gaps around the cluster: in the continuous
  # stretch below it, on its atom or in the stretch above.
  c1 <- grid_count(g, hi) / n
  if (hi > 0 && reached(c1, q_fuzz)) {
    q <- root_double((grid_count(g, hi - 1) / n + c1) / 2, c1, excess)
    return(if (q == c1) atom else q)
  }
  # pvemdar() counts the atom from about tol counts above it; past twice
  # that, the stretch above
  c0 <- grid_count(g, gap$last)
  tol <- eq_tol * (1 + grid_count(g, gap$last + 1))
  s <- (c0 + 2 * tol) / n
  if (!reached(s, q_fuzz))
    return(root_double(s, gap$q, excess))
  # p is reached within that tolerance: on the atom, unless D has none there
  # (the candidates include values it does not take); then D is continuous
  # there and the search goes on. The rise from below the cluster to s,
  # against the continuous mass over the next tol, tells them apart.
  l <- c(tail_log(c1), tail_log(s), tail_log((c0 + 3 * tol) / n))
  v <- exp(l - max(l))
  if (abs(v[2L] - v[1L]) > 10 * abs(v[3L] - v[2L]) + 1e-12)
    return(atom)
  root_double(c1, s, excess)
}

# qvemdar() for a null with jumps.
q_discrete <- function(p, n, lower.tail, log.p, alternative, cdf) {
  check_options()
  atoms <- cdf_atoms(cdf)
  if (!length(atoms$left))
    return(qvemdar(p, n, lower.tail, log.p, alternative))
  check_args(p, "p", n, lower.tail, log.p)
  # probabilities outside [0, 1] give NaN, with one warning for them and
  # invalid n together
  pd <- as.double(p)
  bad <- !is.na(pd) & (if (log.p) pd > 0 else pd < 0 | pd > 1)
  len <- if (length(p) && length(n)) max(length(p), length(n)) else 0L
  warn <- any(rep_len(bad, len) & !is.na(rep_len(as.double(n), len)))
  pd[bad] <- NaN
  attributes(pd) <- attributes(p)
  res <- withCallingHandlers(
    with_recycling(pd, n, function(p, n) {
      # the continuous quantiles, each an upper bound (see q_discrete_pair())
      qc <- .Call(native$vemdar_q, p, n, lower.tail, log.p, alternative)
      vapply(seq_along(p), function(i)
        q_discrete_pair(p[i], n[i], lower.tail, log.p, alternative, atoms, qc[i]), 0)
    }),
    warning = function(w) {
      if (identical(conditionMessage(w), "NaNs produced")) {
        warn <<- TRUE
        invokeRestart("muffleWarning")
      }
    })
  if (warn)
    warning("NaNs produced", call. = FALSE)
  res
}
