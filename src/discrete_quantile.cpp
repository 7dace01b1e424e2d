// qvemdar(cdf = ): the quantiles of a law with atoms, as those of
// qbinom(): the smallest q with P(D <= q) >= p (lower tail) or P(D > q) <=
// p (upper tail), by a search over the values D can take, with the
// evaluations of discrete_pair.cpp.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "discrete.h"
#include "pair_driver.h"
#include "progress.h"
#include "quantile.h"

// A probability within this relative distance below the one asked for (or
// above, for an upper tail) counts as reaching it where the distribution
// function jumps, so that p equal to an attained probability gives its own
// support point despite rounding (the fuzz of R's quantile functions of
// discrete laws).
static const double q_fuzz = 64 * DBL_EPSILON;

// The values D can take with positive probability, in counts c = n q:
// those of D^+ at the tops of the atoms, i - n F(s), and of D^- at their
// bottoms, n F(s-) - j. All are c = m + f for a whole m and f the
// fractional part of -n F(s) or n F(s-); the grid of every m + f in
// [0, n), for all those fractions and 0, holds them (and more, which
// costs only a few steps of the search). Candidate k (from 0) is
// m = floor(k / P) plus the (k - m P)-th fraction, P the fractions' count.
struct grid {
    double n, N;
    int P;
    double *f, *t, *side;  // each fraction once, increasing; its t and side
};

static grid support_grid(const discrete_atoms *at, double n, int alt)
{
    const int K = at->K;
    int up = alt != alt_less ? K : 0, down = alt != alt_greater ? K : 0;
    int len = 1 + up + down;
    double *f = (double *) R_alloc((size_t) len, sizeof(double));
    double *t = (double *) R_alloc((size_t) len, sizeof(double));
    double *side = (double *) R_alloc((size_t) len, sizeof(double));
    f[0] = 0;
    t[0] = 0;
    side[0] = 1;
    // n F as the evaluator takes it
    for (int j = 0; j < up; j++) {
        double x = n * at->right[j];
        f[1 + j] = std::ceil(x) - x;
        t[1 + j] = at->right[j];
        side[1 + j] = 1;
    }
    for (int j = 0; j < down; j++) {
        double x = n * at->left[j];
        f[1 + up + j] = x - std::floor(x);
        t[1 + up + j] = at->left[j];
        side[1 + up + j] = -1;
    }
    int *o = (int *) R_alloc((size_t) len, sizeof(int));
    for (int i = 0; i < len; i++)
        o[i] = i;
    std::stable_sort(o, o + len, [f](int a, int b) { return f[a] < f[b]; });
    grid g;
    g.n = n;
    g.f = (double *) R_alloc((size_t) len, sizeof(double));
    g.t = (double *) R_alloc((size_t) len, sizeof(double));
    g.side = (double *) R_alloc((size_t) len, sizeof(double));
    int m = 0;
    for (int i = 0; i < len; i++) {
        if (i > 0 && f[o[i]] == f[o[i - 1]])
            continue;
        g.f[m] = f[o[i]];
        g.t[m] = t[o[i]];
        g.side[m] = side[o[i]];
        m++;
    }
    g.P = m;
    g.N = n * m;
    return g;
}

// Count c of candidate k.
static double grid_count(const grid *g, double k)
{
    if (k >= g->N) return g->n;
    double m = std::floor(k / g->P);
    return m + g->f[(int) (k - m * g->P)];
}

// The first candidate k with count at least c (N past them all).
static double grid_index(const grid *g, double c)
{
    double m = std::floor(c);
    int below = 0;
    for (int i = 0; i < g->P; i++)
        below += g->f[i] < c - m;
    double k = m * g->P + below;
    return k < g->N ? k : g->N;
}

// The statistic's value at candidate k, in the statistic's own formula
// (i/n - F(s) or F(s-) - j/n), as vemdar.test() computes it.
static double grid_value(const grid *g, double k)
{
    double m = std::floor(k / g->P);
    int i = (int) (k - m * g->P);
    double t = g->t[i], x = g->n * t;
    return g->side[i] > 0 ? (m + std::ceil(x)) / g->n - t : t - (std::floor(x) - m) / g->n;
}

// pvemdar() counts values of the statistic within eq_tol (1 + n q) counts
// below q as q itself, so candidates closer than a few times that are one
// value to it. From candidate k: the last candidate of its cluster and a
// point q between that cluster and the next, where pvemdar(q) gives
// P(D <= last) and P(D > last) exactly (q = 1 past the largest candidate).
struct gap {
    double last, q;
};

static gap grid_gap(const grid *g, double k, double eq_tol)
{
    for (;;) {
        if (k >= g->N - 1) return gap{k, 1};
        double a = grid_count(g, k), b = grid_count(g, k + 1);
        if (b - a > 4 * eq_tol * (1 + b))
            return gap{k, (a + b) / (2 * g->n)};
        k = k + 1;
    }
}

// One pair's search: the tail it compares, log of the target (of P(D <= q)
// or of P(D > q), whichever is at most 1/2).
struct search {
    const discrete_atoms *at;
    double n, eq_tol, target;
    int lower, alt;
};

static double tail_log(const search *s, double q)
{
    const void *vmax = vmaxget();
    double v = discrete_log_tail(s->at, q, s->n, s->lower, s->alt, s->eq_tol);
    vmaxset(vmax);
    // between the search's evaluations, which poll only after much work
    progress_poll();
    return v;
}

// Whether q reaches the target: P(D <= q) >= p(1 - fuzz) or P(D > q) <=
// p(1 + fuzz), p = 0 asking for P(D <= q) > 0.
static bool reached(const search *s, double q, double fuzz)
{
    double l = tail_log(s, q);
    if (!s->lower) return l <= s->target + std::log1p(fuzz);
    if (s->target == R_NegInf) return l > R_NegInf;
    return l >= s->target + std::log1p(-fuzz);
}

// By how much, in the log of the tail, where the target is a probability
// in (0, 1); otherwise only whether.
static double excess(const search *s, double q)
{
    if (!std::isfinite(s->target)) return reached(s, q, 0) ? R_PosInf : R_NegInf;
    double l = tail_log(s, q);
    return s->lower ? l - s->target : s->target - l;
}

// Smallest double in (lo, hi] where excess >= 0, given excess(lo) < 0 <=
// excess(hi), to adjacent doubles. False position, each step followed by
// a probe across the root at twice the step's own error estimate (|f|
// over the slope), which closes the bracket to about that width where f is
// smooth even though f is then flat to rounding; a bisection step wherever
// two steps did not halve the bracket.
static double root_double(const search *s, double lo, double hi)
{
    double flo = excess(s, lo), fhi = excess(s, hi);
    auto take = [&](double x, double fx) {
        if (fx >= 0) {
            hi = x;
            fhi = fx;
        } else {
            lo = x;
            flo = fx;
        }
    };
    int steps = 0;
    bool bisect = false;
    double w0 = hi - lo;
    for (;;) {
        double x = lo + (hi - lo) / 2;
        if (x <= lo || x >= hi) return hi;
        double slope = (fhi - flo) / (hi - lo);
        bool falsi = !bisect && std::isfinite(slope);
        if (falsi) {
            double y = hi - fhi / slope;
            if (y > lo && y < hi) x = y;
        }
        double fx = excess(s, x);
        take(x, fx);
        if (falsi && std::isfinite(fx)) {
            double z = x + (fx >= 0 ? -1 : 1) *
                (2 * std::fabs(fx) / slope + 4 * std::fabs(x) * DBL_EPSILON);
            if (z > lo && z < hi) take(z, excess(s, z));
        }
        steps++;
        if (bisect || steps == 2) {
            bisect = !bisect && hi - lo > w0 / 2;
            steps = 0;
            w0 = hi - lo;
        }
    }
}

// The quantile for one pair, p in range. Under a discrete null D takes
// only candidate values: bisection over the candidates, testing P(D <= c)
// between clusters. Under a mixed one the answer lies between the gaps
// around the cluster found this way; between clusters D is continuous, and
// the search in q goes to adjacent doubles there.
static double discrete_quantile(const discrete_atoms *at, int mixed, double p, double n,
                                int lower_tail, int log_p, int alt, double eq_tol)
{
    // log(p) for P(D <= q) or for P(D > q), whichever is at most 1/2
    double lp = log_p ? p : std::log(p);
    double lq = !log_p ? (p > 0.5 ? std::log(1 - p) : std::log1p(-p))
        : (p > -std::log(2.0) ? std::log(-std::expm1(p)) : std::log1p(-std::exp(p)));
    double le = lower_tail ? lp : lq;
    search s;
    s.at = at;
    s.n = n;
    s.eq_tol = eq_tol;
    s.alt = alt;
    if (le <= std::log(0.5)) {
        s.lower = 1;
        s.target = le;
    } else {
        s.lower = 0;
        s.target = lower_tail ? lq : lp;
    }
    grid g = support_grid(at, n, alt);
    double fuzz = mixed ? 0 : q_fuzz;
    // the first cluster whose right side reaches; the last candidate, at q
    // = 1 past every candidate, always does. With jumps the statistic is at
    // most the continuous one (it is the sup over part of the same range),
    // so the continuous quantile bounds the search from above, where
    // evaluations cost most.
    double lo = -1, hi = g.N - 1;
    double qc = quantile_value(p, n, lower_tail, log_p, alt == alt_two_sided);
    double k = grid_index(&g, n * qc * (1 + 1e-6));
    if (k < hi && reached(&s, grid_gap(&g, k, eq_tol).q, fuzz))
        hi = k;
    while (hi - lo > 1) {
        double mid = std::floor((lo + hi) / 2);
        if (reached(&s, grid_gap(&g, mid, eq_tol).q, fuzz)) hi = mid; else lo = mid;
    }
    gap gp = grid_gap(&g, hi, eq_tol);
    double atom = grid_value(&g, gp.last);
    if (!mixed)
        return atom;
    // The answer lies between the gaps around the cluster: in the continuous
    // stretch below it, on its atom or in the stretch above.
    double c1 = grid_count(&g, hi) / n;
    if (hi > 0 && reached(&s, c1, q_fuzz)) {
        double q = root_double(&s, (grid_count(&g, hi - 1) / n + c1) / 2, c1);
        return q == c1 ? atom : q;
    }
    // pvemdar() counts the atom from about tol counts above it; past twice
    // that, the stretch above
    double c0 = grid_count(&g, gp.last);
    double tol = eq_tol * (1 + grid_count(&g, gp.last + 1));
    double sq = (c0 + 2 * tol) / n;
    if (!reached(&s, sq, q_fuzz))
        return root_double(&s, sq, gp.q);
    // p is reached within that tolerance: on the atom, unless D has none there
    // (the candidates include values it does not take); then D is continuous
    // there and the search goes on. The rise from below the cluster to sq,
    // against the continuous mass over the next tol, tells them apart.
    double l[3] = {tail_log(&s, c1), tail_log(&s, sq), tail_log(&s, (c0 + 3 * tol) / n)};
    double lm = std::max(std::max(l[0], l[1]), l[2]);
    double v[3];
    for (int i = 0; i < 3; i++)
        v[i] = std::exp(l[i] - lm);
    if (std::fabs(v[1] - v[0]) > 10 * std::fabs(v[2] - v[1]) + 1e-12)
        return atom;
    return root_double(&s, c1, sq);
}

struct quantile_call {
    discrete_args a;
    int mixed;
};

// A pair's quantile; p outside [0, 1] (log.p: above 0) gives NaN and the
// warning, one for it and invalid n together.
static void quantile_each(pairs *pp, R_xlen_t i, double p, double n, void *ctx)
{
    const quantile_call *c = (const quantile_call *) ctx;
    const discrete_args *a = &c->a;
    if (!(a->logp ? p <= 0 : p >= 0 && p <= 1)) {
        pp->out[i] = R_NaN;
        pp->nan = 1;
        return;
    }
    const void *vmax = vmaxget();
    pp->out[i] = discrete_quantile(&a->at, c->mixed, p, n, a->lower, a->logp, a->alt,
                                   a->eq_tol);
    vmaxset(vmax);
}

// qvemdar(p, n, lower.tail, log.p, alternative = , cdf = ) for the atoms
// (left, right] of the null on the probability scale (mixed: whether it is
// continuous between them), checked by the R caller, which reads the
// options before it takes the atoms.
extern "C" SEXP vemdar_qdiscrete(SEXP p, SEXP n, SEXP lower_tail, SEXP log_p,
                                 SEXP alternative, SEXP left, SEXP right, SEXP mixed,
                                 SEXP eq_tol)
{
    quantile_call c;
    c.a = discrete_args_read(p, "p", n, lower_tail, log_p, alternative, left, right, eq_tol);
    c.mixed = Rf_asLogical(mixed) == TRUE;
    return run_pairs(p, n, 0, quantile_each, NULL, &c);
}
