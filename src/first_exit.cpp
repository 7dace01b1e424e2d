// The two-sided upper tail Q = P(D_n >= d) as a sum of positive terms, for
// the pairs where 1 - P from an evaluator would lose Q's digits.
//
// The counts N(s) of n uniform points on the scale s = n t are those of a
// Poisson process of rate 1 conditioned on N(n) = n; given N(i) = c, the
// arrivals in (i, i + 1] are binomial(n - c, 1 / (n - i)) and, given their
// number, uniform in it. D_n < d holds iff s - n d < N(s) < s + n d for all
// s. With n d = k - h (k whole, 0 < h <= 1), the state r = N(i) - i + k - 1
// at the whole times i lies in 0 .. m - 1, m = 2k - 1, from r = k - 1 at
// i = 0 to r = k - 1 at i = n. A step of a arrivals from r lands on
// r + a - 1, and the path also leaves the band inside the step where
//   r = 0 (the lower edge overtakes N unless an arrival comes within the
//     first 1 - h of the step): all a arrivals in the last h, chance h^a;
//   r + a - 1 = m - 1 (the last arrival comes before the upper edge has
//     risen to it): all a in the first h, chance h^a;
//   both at once: 2 h^m - max(0, 2h - 1)^m.
// Q is the sum, over the steps and states, of the chance of being in the
// band there times the chance of leaving it in the next step: every term is
// positive, so Q keeps its digits however close P is to 1. The in-band
// chances evolve by the same binomial steps, in double (all terms
// positive, so their relative error grows only with the count of
// roundings); the exits are summed in double-double.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/BLAS.h>
#include <climits>
#include <cmath>

#include "double_double.h"
#include "first_exit.h"
#include "progress.h"
#include "recurrence_step.h"
#include "upper_tail.h"

// Past the largest jump that lands in the band, the binomial's mean is
// below 2 wherever the jump is possible at all (that needs n - i > k), so
// 30 more terms take the tail below 2^30 / 32! ~ 1e-26 of its first.
static const int tail_terms = 30;
static const int jump_max = 64;

// The relative error this form keeps to (measured: within 3e-15 for
// n <= 3000, bench/upper_tail.R): where the one-sided form's bound is
// below it, that form answers.
static const double exits_target = 1e-15;

// The largest n it answers for: its cost grows as n^2 q (16 ms at n = 1000,
// sqrt(n) q = 2, one thread), where 1 - P keeps 1e-13 or better.
static const double exits_max_n = 1000;

double first_exit_work(int n, double d)
{
    double m = 2 * std::trunc(n * d) + 1;
    return (double) n * (0.5 * m * m + (tail_terms + 4) * m);
}

// Arrays of one evaluation (m the largest order among the pairs).
struct exit_work {
    double *w, *nw, *nl, *pa, *tot, *tl, *tail, *cnt, *keep, *kill;
};

static void carve(double *buf, int m, exit_work *x)
{
    int len = m + tail_terms + 2;
    x->w = buf;
    x->nw = x->w + m;
    x->nl = x->nw + m;
    x->pa = x->nl + m;
    x->tot = x->pa + m;
    x->tl = x->tot + m;
    x->tail = x->tl + m;
    x->cnt = x->tail + m;
    x->keep = x->cnt + m;
    x->kill = x->keep + len;
}

static size_t exit_size(int m)
{
    return 8 * (size_t) m + 2 * ((size_t) m + tail_terms + 2);
}

// The order m that exit_size() was given.
static int exit_order(size_t size)
{
    return (int) ((size - 2 * (size_t) (tail_terms + 2)) / 10);
}

static inline void dd_acc(dd *s, double v)
{
    *s = dd_add_d(*s, v);
}

// *hi + *lo += v, the rounding error of the sum kept in *lo (the band's
// sums would otherwise lose an ulp or so a step, which compounds over n).
static inline void add2(double *hi, double *lo, double v)
{
    double s = *hi + v, bb = s - *hi;
    *lo += (*hi - (s - bb)) + (v - bb);
    *hi = s;
}

// Q for 1/n < d < 1/2 (m >= 3); base: the work done before, for the bar.
static double exit_sum(int n, double d, const exit_work *x, double base)
{
    double nd = d * (double) n;
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    double h = (double) k - nd;   // exact (Sterbenz)
    int top = m + tail_terms;
    double lh = std::log(h);
    double *w = x->w, *nw = x->nw, *nl = x->nl, *pa = x->pa, *tot = x->tot, *tl = x->tl, *tail = x->tail, *cnt = x->cnt;
    double *keep = x->keep, *kill = x->kill;
    for (int a = 1; a <= top; a++) {
        kill[a] = std::exp(a * lh);
        keep[a] = -std::expm1(a * lh);
    }
    double hm = std::exp(m * lh), r2 = h > 0.5 ? std::pow(2 * h - 1, m) : 0;
    double kill_c = 2 * hm - r2, keep_c = (1 - 2 * hm) + r2;
    for (int r = 0; r < m; r++)
        w[r] = 0;
    w[k - 1] = 1;
    dd ex = {0, 0};
    const double step = 0.5 * (double) m * (double) m + (tail_terms + 4) * (double) m;
    double steps = poll_work / step;
    int poll = steps >= n ? 0 : (steps < 1 ? 1 : (int) steps);

    for (int i = 0; i < n - 1; i++) {
        if (poll && i % poll == 0) {
            progress_at(base + (double) i * step);
            progress_poll();
        }
        double tau = (double) (n - i), p = 1 / tau, odds = 1 / (tau - 1);
        double l1p = std::log1p(-p);
        int hi = m;   // states above hi - 1 hold no chance (count above n)
        for (int r = 0; r < m; r++) {
            // the points still to come, n - N(i)
            double c = tau + (double) (k - 1 - r);
            cnt[r] = c + 1;
            bool live = c >= 0 && w[r] > 0;
            pa[r] = live ? std::exp(c * l1p) : 0;
            // each state's binomial terms, summed in double-double: see below
            tot[r] = pa[r];
            tl[r] = tail[r] = nw[r] = nl[r] = 0;
            if (c < 0 && hi == m)
                hi = r;
        }
        // Jumps beyond jump_max have chance below 1e-38 where every mean
        // (c / tau <= 1 + (k - 1) / tau) is at most 6.
        int amax = 1 + (k - 1) / tau <= 6 && top > jump_max ? jump_max : top;
        // a = 0: one state down; from r = 0 out of the band
        dd_acc(&ex, w[0] * pa[0]);
        for (int r = 1; r < hi; r++)
            nw[r - 1] = w[r] * pa[r];
        for (int a = 1; a <= amax; a++) {
            // pa[r] becomes binomial(cnt - 1, p) at a, for the states whose
            // jump of a still matters
            double f = odds / a;
            int rmax = m - a + tail_terms;
            rmax = rmax < hi - 1 ? rmax : hi - 1;
            for (int r = 0; r <= rmax; r++) {
                double g = cnt[r] - a;
                pa[r] *= (g > 0 ? g : 0) * f;
                add2(tot + r, tl + r, pa[r]);
            }
            if (a < m) {
                double v = w[0] * pa[0];
                add2(nw + a - 1, nl + a - 1, v * keep[a]);
                dd_acc(&ex, v * kill[a]);
            } else if (a == m) {
                double v = w[0] * pa[0];
                add2(nw + m - 1, nl + m - 1, v * keep_c);
                dd_acc(&ex, v * kill_c);
            } else {
                tail[0] += pa[0];
            }
            int rb = m - a - 1;   // last state that lands below the top
            rb = rb < hi - 1 ? rb : hi - 1;
            for (int r = 1; r <= rb; r++)
                add2(nw + r + a - 1, nl + r + a - 1, w[r] * pa[r]);
            int rt = m - a;       // lands on the top state
            if (rt >= 1 && rt < hi) {
                double v = w[rt] * pa[rt];
                add2(nw + m - 1, nl + m - 1, v * keep[a]);
                dd_acc(&ex, v * kill[a]);
            }
            int rs = rt + 1 > 1 ? rt + 1 : 1;
            for (int r = rs; r <= rmax; r++)
                tail[r] += pa[r];
        }
        for (int r = 0; r < hi; r++)
            if (tail[r] > 0)
                dd_acc(&ex, w[r] * tail[r]);
        // The terms from a ratio each lose or gain a little mass, in the
        // same direction step after step (the factors' roundings recur),
        // which would compound over the n steps: each state's excess
        // w (total - 1), 1e-16 of it or less, is taken back from where its
        // likeliest jump (one arrival) lands. The totals are kept in
        // double-double: they differ from 1 by less than an ulp of it.
        for (int r = 0; r < hi; r++)
            if (w[r] > 0) {
                dd e = dd_add_d(fast_two_sum(tot[r], tl[r]), -1);
                add2(nw + r, nl + r, -w[r] * (e.hi + e.lo));
            }
        for (int r = 0; r < m; r++)
            nw[r] += nl[r];
        double *tmp = w;
        w = nw;
        nw = tmp;
    }
    // the last step: all n - N(n - 1) points still to come arrive, which
    // leaves the band only from r = 0 (k of them, all in its last h)
    dd_acc(&ex, w[0] * kill[k]);
    return ex.hi + ex.lo;
}

// The pairs' job (recurrence_step.h): its work array is this form's.
static SEXP exit_run(void *data)
{
    pair_job *job = (pair_job *) data;
    job->work = (double *) R_chk_calloc(job->size, sizeof(double));
    exit_work x;
    carve(job->work, exit_order(job->size), &x);
    double base = 0;
    for (int i = 0; i < job->count; i++) {
        job->res[i] = exit_sum(job->n[i], job->d[i], &x, base);
        base += first_exit_work(job->n[i], job->d[i]);
        progress_at(base);
        progress_poll();
    }
    return R_NilValue;
}

void first_exit_pairs(const double *d, const int *n, int cnt, double *q)
{
    int mmax = 3;
    double total = 0;
    for (int i = 0; i < cnt; i++) {
        int m = 2 * (int) (d[i] * (double) n[i]) + 1;
        mmax = m > mmax ? m : mmax;
        total += first_exit_work(n[i], d[i]);
    }
    pair_job job = {d, n, q, cnt, exit_size(mmax), NULL, NULL, NULL};
    progress_run(total, "upper tail", exit_run, &job, pair_job_free, &job);
}

// first_exit_pairs() for R (tests and benchmarks; found by symbol): Q for
// pairs with 1/n < d < 1/2.
extern "C" SEXP vemdar_first_exit(SEXP d, SEXP n)
{
    R_xlen_t len = XLENGTH(d);
    if (TYPEOF(d) != REALSXP || TYPEOF(n) != INTSXP || XLENGTH(n) != len || len > INT_MAX)
        Rf_error("vemdar_first_exit: d and n must be double and integer of one length");
    for (R_xlen_t i = 0; i < len; i++) {
        double nd = REAL(d)[i] * (double) INTEGER(n)[i];
        if (INTEGER(n)[i] == NA_INTEGER || !(nd > 1) || !(REAL(d)[i] < 0.5))
            Rf_error("vemdar_first_exit: needs 1/n < d < 1/2 (pair %lld)", (long long) i + 1);
    }
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    first_exit_pairs(REAL(d), INTEGER(n), (int) len, REAL(res));
    Rf_unprotect(1);
    return res;
}

// Whether the upper tail of a pair of method "auto" comes from here: for
// n <= exits_max_n, where an evaluator or the one-sided form would
// answer (not the expansion), where Q is below about
// 0.09 (sqrt(n) q >= 1.25, Kolmogorov's limit 2 e^(-2 x^2) there), so that
// 1 - P would lose a digit or more, and where the one-sided sum's form
// (upper_tail.cpp) would answer only where its bound exceeds exits_target.
// The spectral sum's P is within about 1.2e-16 absolute, so its 1 - P keeps
// 1e-14 while Q >= 0.012 (sqrt(n) q <= 1.6 in the limit).
// evaluator: whether an evaluator would answer; spectral: whether that is
// the spectral sum; lu: log Q from the sum's form where it would (NaN
// elsewhere).
int first_exit_applies(double q, double n, int evaluator, int spectral, double lu)
{
    return n <= exits_max_n && upper_needs_more(q, n, evaluator, spectral, lu);
}

int upper_needs_more(double q, double n, int evaluator, int spectral, double lu)
{
    double x = std::sqrt(n) * q;
    if (!(n * q > 1 && q < 0.5 && x >= (spectral ? 1.6 : 1.25)))
        return 0;
    if (evaluator)
        return 1;
    return std::isfinite(lu) && upper_sum_error(std::exp(lu) / 2, n) > exits_target;
}
