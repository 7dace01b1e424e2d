# The one-sided statistic D_n^+ = sup_x (F_n(x) - F(x)) (D_n^- has the same
# distribution): its upper tail is the Smirnov-Birnbaum-Tingey sum P+, its
# lower tail either the complement of that or, where it is small, the
# alternating sum over the other terms of Abel's identity.

# log P(D_n^+ < q) or log P(D_n^+ >= q) for valid pairs (q not NA, n a sample
# size); log.p decides only the final exp().
p_onesided <- function(q, n, lower.tail, log.p) {
  len <- length(q)
  out <- rep(NA_real_, len)
  below <- q <= 0
  above <- q >= 1
  out[below] <- if (lower.tail) -Inf else 0
  out[above] <- if (lower.tail) 0 else -Inf
  inner <- which(!below & !above)
  if (length(inner)) {
    qi <- q[inner]
    ni <- n[inner]
    if (lower.tail) {
      lo <- log_lower_plus(qi, ni)
      need <- is.na(lo)
      if (any(need))
        lo[need] <- log1mexp(log_plus(qi[need], ni[need]))
      out[inner] <- lo
    } else {
      # where the lower tail is small and its alternating sum accurate,
      # the upper tail is its complement, whose log keeps the digits the
      # sum (rounded near 1) loses; the sum only runs elsewhere
      lo <- log_lower_plus(qi, ni)
      use <- !is.na(lo) & lo < -0.6931471805599453
      up <- rep(NA_real_, length(qi))
      up[use] <- log1mexp(lo[use])
      if (any(!use))
        up[!use] <- log_plus(qi[!use], ni[!use])
      out[inner] <- up
    }
  }
  if (log.p) out else exp(out)
}

# Largest ceiling(n q) for which the alternating lower-tail sum is tried: it
# only wins where q Σ|a_k| stays below about 1, which needs n q of the order
# of log(n) at most.
lower_plus_terms <- 64

# log P(D_n^+ < q) for 0 < q < 1 from Abel's identity
#   q Σ_{j=0}^{n} C(n,j) (q + j/n)^(j-1) (1 - q - j/n)^(n-j) = 1,
# which leaves for the terms j > n(1 - q), with k = n - j < n q,
#   P(D_n^+ < q) = q Σ_{k < nq} (-1)^k C(n,k) (1 + q - k/n)^(n-k-1) (q - k/n)^k.
# The terms alternate, so the sum is accurate to about eps q Σ|a_k| in
# absolute terms; NA where that is worse than the complement 1 - P+, whose
# absolute error is about eps.
log_lower_plus <- function(q, n) {
  out <- rep(NA_real_, length(q))
  kk <- ceiling(n * q)
  try_it <- which(kk <= lower_plus_terms)
  if (!length(try_it))
    return(out)
  cnt <- kk[try_it]
  el <- rep(seq_along(try_it), cnt)
  k <- sequence(cnt) - 1
  qe <- q[try_it][el]
  ne <- n[try_it][el]
  la <- lchoose(ne, k) + (ne - k - 1) * log1p(qe - k / ne) +
    k * log(qe - k / ne)
  top <- tapply(la, el, max)
  w <- exp(la - top[el])
  s <- rowsum((-1)^k * w, el)[, 1]
  a <- rowsum(w, el)[, 1]
  lq <- log(q[try_it])
  # absolute error bound of the sum relative to 1, in logs
  lerr <- lq + top + log(a) + log(4 * cnt)
  ok <- s > 0 & lerr < 0
  out[try_it[ok]] <- lq[ok] + top[ok] + log(s[ok])
  out
}

# Quantile of D_n^+ for one pair from the log of a probability of the given
# tail; the closed forms at the ends of the support are inverted directly.
q_onesided <- function(lp, n, lower.tail) {
  if (lp > -log(2)) {
    lp <- log1mexp(lp)
    lower.tail <- !lower.tail
  }
  if (lp == -Inf)
    return(if (lower.tail) 0 else 1)
  if (lower.tail) {
    # q (1 + q)^(n-1) on (0, 1/n], solved for log q
    lmax <- -log(n) + (n - 1) * log1p(1 / n)
    if (lp <= lmax) {
      g <- function(t) t + (n - 1) * log1p(exp(t)) - lp
      t <- stats::uniroot(g, c(lp - 1 - (n - 1) * log1p(1 / n), -log(n)),
                          tol = 1e-300, maxiter = 2000)$root
      return(exp(t))
    }
    lo <- 1 / n
    hi <- 1
    flo <- lmax - lp
    fhi <- -lp
  } else {
    # (1 - q)^n on [1 - 1/n, 1)
    lmax <- -n * log(n)
    if (lp <= lmax)
      return(-expm1(lp / n))
    lo <- 0
    hi <- 1 - 1 / n
    flo <- -lp
    fhi <- lmax - lp
  }
  f <- function(q) {
    v <- p_onesided(q, n, lower.tail, log.p = TRUE) - lp
    if (v == -Inf) -.Machine$double.xmax else v
  }
  # start near the limit law's quantile, P(D_n^+ >= q) ~ exp(-2 n q^2)
  lup <- if (lower.tail) log1mexp(lp) else lp
  x <- sqrt(-lup / (2 * n))
  br <- c(max(lo, x * 0.5), min(hi, x * 1.5))
  if (br[1] < br[2]) {
    fl <- f(br[1])
    fu <- f(br[2])
    # f decreases in q for the upper tail and increases for the lower
    if (if (lower.tail) fl <= 0 && fu >= 0 else fl >= 0 && fu <= 0)
      return(stats::uniroot(f, br, f.lower = fl, f.upper = fu,
                            tol = 2 * .Machine$double.eps * br[1], maxiter = 200)$root)
  }
  stats::uniroot(f, c(lo, hi), f.lower = flo, f.upper = fhi,
                 tol = 2 * .Machine$double.eps * max(lo, 1 / n), maxiter = 2000)$root
}

# ---- the one-sided sum -------------------------------------------------------
#
# P+ = P(D_n^+ >= q) = sum_{j=0}^{J} t_j, J = floor(n (1 - q)), with
#   t_j = q / p_j * b(j; n, p_j),  p_j = q + j/n,
# b the binomial probability. The terms are not log-concave (for small n q
# the tail beyond j ~ (n q)^2 is log-convex), so the stopping rule rests on
# an envelope instead. With a = j/n = p_j - q, b(j; n, p) = b(j; n, a) *
# exp(-n D(a || p)) (D the Kullback-Leibler divergence of two Bernoulli
# laws), and b(j; n, a) <= 1, so t_j <= exp(-E(j)) with
#   E(j) = n phi(p_j),  phi(p) = D(p - q || p),
#   phi''(p) = q^2 (1 / (p^2 (p - q)) + 1 / ((1 - p)^2 (1 - p + q))) > 0.
# E is convex in j, so beyond any j1 right of its minimum,
# E(j) >= E(j1) + E'(j1) (j - j1) with E'(j1) = phi'(p_j1) > 0 and the terms
# from j1 on add up to at most exp(-E(j1)) / (1 - exp(-E'(j1))); left of the
# minimum the same holds with the slope's sign turned. Robbins's bounds on
# factorials tighten b(j; n, a) to sqrt(n / (2 pi j (n - j))) exp(1/(12 n))
# for 0 < j < n, which is largest at an end of each tail's range; j = 0 is
# bounded on its own (t_0 = (1 - q)^n <= exp(-E(0))). The sum is taken over
# a window around the minimum of E, widened until these bounds on what lies
# outside are below the tolerance times the window's sum: for fixed q the
# window holds O(sqrt(n)) terms (about sqrt(n) / q: the curvature of E at
# its minimum is of order q^2 / n).

phi <- function(p, q) {
  a <- (p - q) * log1p(-q / p)
  a[p <= q] <- 0
  a + (1 - p + q) * log1p(q / (1 - p))
}
dphi <- function(p, q) log1p(-q / p) - log1p(q / (1 - p)) + q / p + q / (1 - p)
d2phi <- function(p, q) q^2 * (1 / (p^2 * (p - q)) + 1 / ((1 - p)^2 * (1 - p + q)))

# The minimum of phi on (q, 1), where dphi (increasing) changes sign.
phi_min <- function(q) {
  lo <- q
  hi <- rep(1, length(q))
  for (i in 1:60) {
    mid <- (lo + hi) / 2
    up <- dphi(mid, q) > 0
    hi[up] <- mid[up]
    lo[!up] <- mid[!up]
  }
  (lo + hi) / 2
}

# Pairs with at most this many terms are summed whole.
whole_sum_terms <- 256

# log P+ for 0 < q < 1, each element summed until what is left out is at most
# rel times the sum, or abs in absolute terms (abs = 0: relative only). Where
# the sum underflows the double range only its logarithm can be returned,
# and the tolerance becomes 2^-56 |log P+|, which keeps the logarithm's own
# relative error below its rounding.
log_plus <- function(q, n, rel = 2^-56, abs = 0) {
  len <- length(q)
  if (!len)
    return(numeric(0))
  J <- floor(n * (1 - q))
  # rounding in n * (1 - q) may put J one off; p_J must not exceed 1, and
  # J < n (1 - q) < n for q > 0 even where 1 - q rounds to 1
  J <- if (len == 1L) min(J - (q + J / n > 1), n - 1) else vmin(J - (q + J / n > 1), n - 1)
  # a single short sum, as below but without the bookkeeping; the same
  # expressions as log_terms() and scaled_log_sum() (p_j <= 1 holds here)
  if (len == 1L && J + 1 <= whole_sum_terms) {
    top <- -2 * n * q^2 + 1
    j <- 0:J
    if (n <= small_table_n) {
      pr <- q + j / n
      lt <- log(q) + lchoose_table()[n * (n + 1) / 2 + j + 1] + (j - 1) * log(pr) +
        (n - j) * log1p(-pr)
      s <- sum(exp(lt - top))
      if (!is.na(s) && s > 2^-900)
        return(top + log(s))
      return(scaled_log_sum(lt, top))
    }
    return(scaled_log_sum(log_terms(q, n, j), top))
  }
  out <- rep(NA_real_, len)
  from <- rep(0, len)
  to <- J
  step <- rep(1, len)
  # every term is at most exp(-2 n q^2) (phi(p) >= 2 q^2 by Pinsker's
  # inequality), and at most exp(-n min phi) where that minimum is known
  ub <- -2 * n * q^2 + 1
  # log of the relative error each sum may have
  slack <- rep(log(rel), len)
  wide <- which(J + 1 > whole_sum_terms)
  if (length(wide)) {
    qw <- q[wide]
    nw <- n[wide]
    ps <- phi_min(qw)
    js <- nw * (ps - qw)
    ub[wide] <- -nw * phi(ps, qw) + 1
    lrel <- log(rel) + 0 * qw
    # the sum is about the peak term times sqrt(2 pi n / phi''), the peak
    # term about exp(-n phi) / sqrt(2 pi n ps (1 - ps))
    lest <- -nw * phi(ps, qw) + log(qw / ps) + 0.5 * log(1 / (ps * (1 - ps) * d2phi(ps, qw)))
    if (abs > 0)
      lrel <- pmax(lrel, log(abs) - lest)
    lrel <- ifelse(lest < -745, pmax(lrel, log(2^-56 * -lest)), lrel)
    slack[wide] <- lrel
    # at least 0: where the whole sum is below the tolerance, no half-width
    delta <- pmax(-lrel + 0.5 * log(2 * pi * nw) + 2, 0)
    half <- sqrt(2 * nw * delta / d2phi(ps, qw))
    # a minimum at the very start (q near 1) has a curvature that overflows
    half[is.na(half) | half < 1] <- 1
    from[wide] <- pmax(0, floor(js - half))
    to[wide] <- pmin(J[wide], ceiling(js + half))
    # Very wide windows (large n) may be summed at a stride, times the
    # stride: the terms are a smooth, analytic function of j, negligible at
    # both ends of the window, so such a trapezoidal sum differs from the
    # whole one only by aliasing, which falls exponentially as the stride
    # shrinks. strided_log_sum() checks each stride against the one
    # interleaved with it. The first try is a sixteenth of the terms' width
    # sqrt(n / phi'') at the minimum of phi.
    sd <- sqrt(nw / d2phi(ps, qw))
    width <- to[wide] - from[wide] + 1
    strided <- width > stride_terms & is.finite(sd)
    # a stride is only sound where the terms at both ends of the window are
    # negligible against the tolerance; a long sum clipped at j = 0 or J
    # with sizeable end terms is summed on graded grids instead (step 0)
    graded <- logical(length(wide))
    if (any(strided)) {
      sw <- which(strided)
      iw <- wide[sw]
      ends <- pmax(log_terms(qw[sw], nw[sw], from[iw]), log_terms(qw[sw], nw[sw], to[iw]))
      small <- ends + log(width[sw]) < lest[sw] + lrel[sw] - 8
      strided[sw] <- small
      graded[sw] <- !small & width[sw] > graded_terms
    }
    # at least 2^12 points a grid, so that each grid holds the window
    step[wide[strided]] <- pmax(1, pmin(floor(sd[strided] / 16),
                                        floor(width[strided] / 2^12)))
    step[wide[graded]] <- 0
  }
  todo <- seq_len(len)
  repeat {
    ls <- strided_log_sum(q[todo], n[todo], from[todo], to[todo], ub[todo], step[todo],
                          slack[todo])
    out[todo] <- ls
    check <- todo[from[todo] > 0 | to[todo] < J[todo]]
    if (!length(check))
      break
    lb <- outside_log_bound(q[check], n[check], from[check], to[check], J[check])
    ltol <- log(rel) + out[check]
    if (abs > 0)
      ltol <- pmax(ltol, log(abs))
    ltol <- ifelse(out[check] < -745, pmax(ltol, log(2^-56 * -out[check]) + out[check]), ltol)
    short <- is.na(lb) | is.na(ltol) | lb > ltol
    if (!any(short))
      break
    todo <- check[short]
    # widen by half again on each side
    w <- (to[todo] - from[todo]) / 4 + 1
    from[todo] <- pmax(0, floor(from[todo] - w))
    to[todo] <- pmin(J[todo], ceiling(to[todo] + w))
  }
  out
}

# Windows wider than this many terms may be summed at a stride; clipped
# ones longer than graded_terms, on graded grids.
graded_terms <- 2^18

# log of sum_{j = from}^{to} t_j for one long window whose end terms are not
# negligible (the terms near j = 0 where n q is small): the first and last
# 2^16 terms exactly, and between them segments whose length doubles with
# the distance from the nearer end, each summed by the trapezoidal rule at
# strides H, 2H, .., 16H extrapolated to stride 1 (the rule's error is a
# series in even powers of the stride, by the Euler-Maclaurin formula, for
# terms as smooth as these are on a scale of 1000 H, H about the distance
# to the nearer end over 1000). A segment whose extrapolations from four
# and from five strides differ by more than 2^-54 of the sum is summed
# whole.
graded_log_sum <- function(q, n, from, to, top) {
  edge <- 2^16
  if (to - from + 1 <= 4 * edge)
    return(window_log_sum(q, n, from, to, top))
  ft <- function(j) exp(log_terms(q, n, j) - top)
  lo <- from + edge            # [from, lo) and (hi, to] exactly
  hi <- to - edge
  total <- exp(window_log_sum(q, n, from, lo - 1, top) - top) +
    exp(window_log_sum(q, n, hi + 1, to, top) - top)
  # segment boundaries: doubling from each end towards the middle
  left <- lo
  while (2 * left[length(left)] - from < (lo + hi) / 2) left <- c(left, 2 * left[length(left)] - from)
  right <- hi + 1
  while (2 * right[1] - to - 1 > left[length(left)]) right <- c(2 * right[1] - to - 1, right)
  cuts <- unique(c(left, right))
  for (k in seq_len(length(cuts) - 1)) {
    x <- cuts[k]
    y <- cuts[k + 1]
    H <- floor((y - x) / 1024)
    if (H < 1) {
      total <- total + sum(ft(x:(y - 1)))
      next
    }
    L <- 1024 * H
    f <- ft(x + H * (0:1024))
    tr <- vapply(0:4, function(e) {
      g <- f[seq(1, 1025, by = 2^e)]
      H * 2^e * (sum(g) - (g[1] + g[length(g)]) / 2)
    }, 0)
    # the polynomial in the squared stride through the five points, at 1
    us <- (H * 2^(0:4))^2
    w5 <- vapply(1:5, function(i) prod((1 - us[-i]) / (us[i] - us[-i])), 0)
    w4 <- vapply(1:4, function(i) prod((1 - us[1:4][-i]) / (us[i] - us[1:4][-i])), 0)
    t5 <- sum(w5 * tr)
    t4 <- sum(w4 * tr[1:4])
    seg <- if (abs(t5 - t4) <= 2^-54 * (total + t5)) t5 + (f[1] - f[1025]) / 2 else
      exp(chunked_log_sum(q, n, x, x + L - 1, top, 1) - top)
    if (x + L < y)
      seg <- seg + sum(ft((x + L):(y - 1)))
    total <- total + seg
  }
  top + log(total)
}
stride_terms <- 2^16

# window_log_sum() at stride `step` where step > 1, accepted where the sums
# over the two interleaved grids of that stride (offsets 0 and step / 2)
# agree to 2^-36: for a smooth sum the error of their mean is then far
# smaller still. Elsewhere the stride is divided by 4, down to the whole sum.
strided_log_sum <- function(q, n, from, to, top, step, slack = rep(-Inf, length(q))) {
  out <- numeric(length(q))
  todo <- seq_along(q)
  for (i in which(step == 0))
    out[i] <- graded_log_sum(q[i], n[i], from[i], to[i], top[i])
  todo <- todo[step != 0]
  repeat {
    whole <- todo[step[todo] <= 1]
    if (length(whole))
      out[whole] <- window_log_sum(q[whole], n[whole], from[whole], to[whole], top[whole])
    todo <- todo[step[todo] > 1]
    if (!length(todo))
      return(out)
    h <- 2 * floor(step[todo] / 2)
    a <- window_log_sum(q[todo], n[todo], from[todo], to[todo], top[todo], h)
    b <- window_log_sum(q[todo], n[todo], from[todo] + h / 2, to[todo], top[todo], h)
    # Aliasing falls faster than exponentially as the stride shrinks, so
    # grids that agree to 2^-36 leave their mean far closer still; a closer
    # test would stall on the terms' own rounding, which at n near 2^31 is
    # up to about 1e-12 and does not shrink with the stride.
    # (or to a quarter of the relative error the sum may have, where a
    # window cut to an absolute tolerance leaves its ends far above 2^-36)
    # Where the sum is far below 1, its terms' logs are large and round in
    # proportion (about 1e-14 of |log| at n near 2^31): 2^-40 |log| is the
    # floor there.
    ok <- is.finite(a) & is.finite(b) &
      abs(a - b) <= pmax(2^-36, exp(slack[todo]) / 4, 2^-40 * abs(a))
    m <- pmax(a, b)
    out[todo[ok]] <- (m + log1p(exp(-abs(a - b))) - log(2))[ok]
    todo <- todo[!ok]
    step[todo] <- floor(step[todo] / 4)
  }
}

# log of sum_{j = from}^{to} t_j for each element, or of step times the sum
# over every step-th j from `from`.
window_log_sum <- function(q, n, from, to, top, step = rep(1, length(q))) {
  cnt <- floor((to - from) / step) + 1
  if (length(q) == 1L) {
    if (cnt > chunk_terms)
      return(chunked_log_sum(q, n, from, to, top, step))
    j <- seq(from, to, by = step)
    return(scaled_log_sum(log_terms(q, n, j), top) + log(step))
  }
  out <- numeric(length(q))
  # very long sums one by one, in chunks, so that memory stays bounded
  long <- which(cnt > chunk_terms)
  for (i in long)
    out[i] <- chunked_log_sum(q[i], n[i], from[i], to[i], top[i], step[i])
  if (length(long)) {
    rest <- setdiff(seq_along(q), long)
    if (length(rest))
      out[rest] <- window_log_sum(q[rest], n[rest], from[rest], to[rest], top[rest], step[rest])
    return(out)
  }
  # Columns of a matrix, one per element, padded with zeros: .colSums()
  # adds each column as sum() adds a vector (the zeros change nothing), so
  # an element's value does not depend on the others it comes with. The
  # elements go in buckets of similar counts to bound the padding.
  k <- ceiling(log2(cnt))
  for (b in unique(k)) {
    g <- which(k == b)
    len <- 2^b
    off <- rep.int(0:(len - 1), length(g))
    col <- rep(seq_along(g), each = len)
    used <- off < cnt[g][col]
    el <- g[col[used]]
    j <- from[el] + step[el] * off[used]
    lt <- rep(-Inf, length(off))
    lt[used] <- log_terms(q[el], n[el], j) - top[el]
    s <- .colSums(exp(lt), len, length(g))
    out[g] <- top[g] + log(s) + log(step[g])
    # where the largest term lies far below the bound, by that term
    for (i in g[which(is.na(s) | s <= 2^-900)])
      out[i] <- window_log_sum(q[i], n[i], from[i], to[i], top[i], step[i])
  }
  out
}

# Sums longer than this many terms are taken in chunks of it.
chunk_terms <- 2^20

# window_log_sum() for one element, chunk by chunk: memory independent of
# the window's length.
chunked_log_sum <- function(q, n, from, to, top, step) {
  acc <- -Inf
  while (from <= to) {
    last <- min(to, from + (chunk_terms - 1) * step)
    ls <- scaled_log_sum(log_terms(q, n, seq(from, last, by = step)), top)
    m <- max(acc, ls)
    if (is.finite(m))
      acc <- m + log(exp(acc - m) + exp(ls - m))
    from <- last + step
  }
  acc + log(step)
}

# log t_j, elementwise. Up to n = 256 from a table of log binomial
# coefficients, lchoose(n, j) + (j - 1) log(p) + (n - j) log(1 - p): a
# quarter of dbinom()'s cost, with rounding errors of order n units in the
# last place, no more than the terms' own sensitivity to q (about n q units)
# brings. Beyond, dbinom(), whose saddle-point form keeps its relative
# error independent of n.
log_terms <- function(q, n, j) {
  pr <- vmin(q + j / n, 1)
  small <- n <= small_table_n
  if (all(small))
    return(log(q) + lchoose_table()[n * (n + 1) / 2 + j + 1] + (j - 1) * log(pr) +
             (n - j) * log1p(-pr))
  out <- log(q / pr) + dbinom(j, n, pr, log = TRUE)
  if (any(small)) {
    ns <- n[small]
    js <- j[small]
    out[small] <- log(q[small]) + lchoose_table()[ns * (ns + 1) / 2 + js + 1] +
      (js - 1) * log(pr[small]) + (ns - js) * log1p(-pr[small])
  }
  out
}

small_table_n <- 256
table_cache <- new.env(parent = emptyenv())

# lchoose(n, j) for 0 <= j <= n <= small_table_n, row n from n (n + 1) / 2 + 1.
lchoose_table <- function() {
  tab <- table_cache$lchoose
  if (is.null(tab)) {
    n <- rep(0:small_table_n, 1:(small_table_n + 1))
    tab <- lchoose(n, sequence(1:(small_table_n + 1)) - 1)
    table_cache$lchoose <- tab
  }
  tab
}

# log(sum(exp(lt))), scaled by top (a bound on lt, not the largest term,
# so that the result is the same whichever way it is reached), or by the
# largest term where that lies far below top.
scaled_log_sum <- function(lt, top) {
  s <- sum(exp(lt - top))
  if (is.na(s) || s <= 2^-900) {
    top <- max(lt)
    s <- sum(exp(lt - top))
  }
  top + log(s)
}

# log of a bound on the terms outside from..to (see above).
outside_log_bound <- function(q, n, from, to, J) {
  b <- rep(-Inf, length(q))
  r <- to < J
  if (any(r)) {
    j1 <- to[r] + 1
    p1 <- q[r] + j1 / n[r]
    slope <- dphi(p1, q[r])
    cj <- pmax(robbins(j1, n[r]), robbins(J[r], n[r]))
    up <- slope > 0 & !is.na(slope)
    br <- rep(Inf, length(j1))
    br[up] <- (log(q[r] / p1) + cj - n[r] * phi(p1, q[r]))[up] - log(-expm1(-slope[up]))
    b[r] <- br
  }
  l <- from > 0
  if (any(l)) {
    j0 <- from[l] - 1
    p0 <- q[l] + j0 / n[l]
    slope <- dphi(p0, q[l])
    e0 <- -n[l] * phi(p0, q[l])
    cj <- pmax(robbins(pmax(j0, 1), n[l]), robbins(1, n[l]))
    # j = 0 on its own, below exp(-E(j0) + slope * j0), the rest geometric
    # j = 0 alone is t_0 <= exp(-E(0)); a slope that is not negative
    # means the window misses the minimum of E
    left <- e0
    g <- j0 > 0
    left[g & !(slope < 0)] <- Inf
    g <- g & slope < 0
    left[g] <- e0[g] + log(exp(cj[g]) / -expm1(slope[g]) + exp(slope[g] * j0[g]))
    m <- pmax(b[l], left)
    b[l] <- ifelse(is.finite(m), m + log(exp(b[l] - m) + exp(left - m)), m)
  }
  b
}

# log of the Robbins bound on b(j; n, j/n), 0 < j < n (0 where it exceeds 1).
robbins <- function(j, n) {
  pmin(0, 0.5 * log(n / (2 * pi * j * (n - j))) + 1 / (12 * n))
}

