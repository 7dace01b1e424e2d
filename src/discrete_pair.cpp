// pvemdar(cdf = ) for one pair (q, n) under a null with atoms: the points
// of the probability scale where the count is checked, the passes of the
// evaluator (discrete.cpp) that answer the tail asked for, and the entry
// point over the recycled pairs.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "discrete.h"
#include "pair_driver.h"
#include "progress.h"
#include "r_arith.h"
#include "r_vectors.h"

struct points {
    int len;
    double *xi, *xf, *lo, *hi;
};

// The points n t = xi + xf where the count process is checked, with the
// range [lo, hi] it must keep at each: the ends of the atoms and, in each
// continuous stretch, the times where an edge of the band (n t - n q,
// n t + n q) passes a whole number. n t is kept as a whole part and a
// fraction: the edges' times are whole numbers -+ the one fraction r of
// n q, which the evaluator's step lengths keep. eq_tol: values of the
// statistic within this relative distance of q count as equal to it.
// The arrays are R_alloc'ed.
static points discrete_points(const discrete_atoms *at, double n, double q, int alt, double eq_tol)
{
    const int K = at->K;
    const double nq = n * q;
    const double fl = std::floor(nq), r = nq - fl;
    // the continuous stretches (b, a) between the atoms: b = 0 or F(s),
    // a = F(s-) of the next or 1; whole m with m + shift strictly inside
    // (n b, n a) for each edge
    const int nedge = (alt != alt_less) + (alt != alt_greater);
    double total = 2.0 * K + 1;
    for (int j = 0; j <= K; j++) {
        double b = j == 0 ? 0 : at->right[j - 1], a = j == K ? 1 : at->left[j];
        if (a > b)
            total += nedge * (std::ceil(n * a + nq) - std::floor(n * b - nq) + 1);
    }
    if (total > INT_MAX)
        Rf_error("too many points for the discrete evaluator");
    const int cap = (int) total;
    double *xi = (double *) R_alloc((size_t) cap, sizeof(double));
    double *xf = (double *) R_alloc((size_t) cap, sizeof(double));
    int len = 0;
    for (int j = 0; j < K; j++) {
        double x = n * at->left[j];
        xi[len] = std::floor(x);
        xf[len] = x - xi[len];
        len++;
    }
    for (int j = 0; j < K; j++) {
        double x = n * at->right[j];
        xi[len] = std::floor(x);
        xf[len] = x - xi[len];
        len++;
    }
    xi[len] = n;
    xf[len] = 0;
    len++;
    // the top edge's times first, then the bottom's
    for (int e = 0; e < 2; e++) {
        if (e == 0 ? alt == alt_less : alt == alt_greater)
            continue;
        double shift = e == 0 ? -nq : nq;
        for (int j = 0; j <= K; j++) {
            double b = j == 0 ? 0 : at->right[j - 1], a = j == K ? 1 : at->left[j];
            if (!(a > b))
                continue;
            double lo = std::floor(n * b - shift) + 1;
            double hi = std::ceil(n * a - shift) - 1;
            double cnt = hi - lo + 1;
            for (double k = 1; k <= cnt; k++) {
                double m = lo + k - 1;
                xi[len] = e == 0 ? m - fl : m + fl;
                xf[len] = e == 0 ? -r : r;
                len++;
            }
        }
    }
    // in increasing order, ties in the order above; each point once, in (0, n]
    double *X = (double *) R_alloc((size_t) len, sizeof(double));
    int *o = (int *) R_alloc((size_t) len, sizeof(int));
    for (int i = 0; i < len; i++) {
        X[i] = xi[i] + xf[i];
        o[i] = i;
    }
    std::stable_sort(o, o + len, [X](int a, int b) { return X[a] < X[b]; });
    points pt;
    pt.xi = (double *) R_alloc((size_t) len, sizeof(double));
    pt.xf = (double *) R_alloc((size_t) len, sizeof(double));
    pt.lo = (double *) R_alloc((size_t) len, sizeof(double));
    pt.hi = (double *) R_alloc((size_t) len, sizeof(double));
    // at most half of n q: a tiny q > 0 must not cut the band below the
    // atoms' own counts (which would make P(D < q) neither P(D = 0) nor 0)
    double tol1 = eq_tol * (1 + nq), tol2 = nq / 2;
    double tol = tol2 < tol1 ? tol2 : tol1;
    int m = 0;
    for (int i = 0; i < len; i++) {
        double x = X[o[i]];
        if (!(x > 0 && x <= n) || (i > 0 && x == X[o[i - 1]]))
            continue;
        double a = xi[o[i]], f = xf[o[i]];
        double h = alt == alt_less ? n : a + std::ceil(f + nq - tol) - 1;
        double l = alt == alt_greater ? 0 : a + std::floor(f - nq + tol) + 1;
        pt.xi[m] = a;
        pt.xf[m] = f;
        pt.lo[m] = l < -1 ? -1 : l;
        pt.hi[m] = h > n + 1 ? n + 1 : h;
        m++;
    }
    pt.len = m;
    return pt;
}

// The exits at one edge (side 1: the top, -1: the bottom) from a pass
// under an exponential change of measure (constant in t) that makes the
// likeliest crossing of it the typical path: rates (count/n) / t at the
// point whose binomial tail bound is least. p = 1 (all n at or below t,
// the likeliest way past a top edge at n - 1) has the finite tilt
// log(1 / t), with 0 log 0 = 0; a crossing down to 0 is taken as one to
// 1/2, which keeps the tilt finite.
static double tilted_exits(const points *pt, double n, double L, int side)
{
    int best = -1;
    double best_kl = 0, best_p = 0, best_t = 0;
    for (int j = 0; j < pt->len; j++) {
        double t = (pt->xi[j] + pt->xf[j]) / n, p;
        if (side > 0) {
            if (!(pt->hi[j] < n)) continue;
            p = (pt->hi[j] + 1) / n;
        } else {
            if (!(pt->lo[j] >= 1)) continue;
            double c = pt->lo[j] - 1;
            p = (c < 0.5 ? 0.5 : c) / n;
        }
        if (!(t > 0 && t < 1 && p > 0 && p <= 1 && (p - t) * side > 0))
            continue;
        double kl = p * std::log(p / t) + (p < 1 ? (1 - p) * std::log((1 - p) / (1 - t)) : 0);
        if (best < 0 || kl < best_kl) {
            best = j;
            best_kl = kl;
            best_p = p;
            best_t = t;
        }
    }
    if (best < 0)
        return R_NegInf;
    double r[5];
    discrete_pass((int) n, pt->len, pt->xi, pt->xf, pt->lo, pt->hi, L, L, 2,
                  std::log(best_p / best_t), r);
    return r[side > 0 ? 1 : 2];
}

// log P(D < q) (lower) or log P(D >= q), computed directly. Far from n t
// only exits matter that are rarer than the tail asked for, so a band of
// half-width about 6 sqrt(n) around n t replaces a missing or wider edge;
// what leaves through it is summed apart and the band is widened until
// that is below e^-40 of the tail.
double discrete_log_tail(const discrete_atoms *at, double q, double n, int lower, int alt,
                         double eq_tol)
{
    if (q <= 0) return lower ? R_NegInf : 0;
    if (q >= 1) return lower ? 0 : R_NegInf;
    points pt = discrete_points(at, n, q, alt, eq_tol);
    double r[5], L, up, tail;
    double c0 = 6;
    for (;;) {
        L = c0 * std::sqrt(n) + 8;
        if (L >= n) L = R_PosInf;
        discrete_pass((int) n, pt.len, pt.xi, pt.xf, pt.lo, pt.hi, L, L, 0, 0, r);
        up = log_add(r[1], r[2]);
        tail = lower ? r[0] : up;
        if (std::isinf(L) || r[3] == R_NegInf || r[3] <= tail - 40)
            break;
        c0 = 2 * c0;
    }
    if (lower)
        return r[0];
    // Where the band's entries spread beyond the range of doubles, each
    // edge's exits come again from a tilted pass. (Entries fall out of
    // range only below 1e-290 of the largest, so the mass they could carry
    // is below 1e-270 of the whole: only a far smaller tail needs the
    // passes.)
    if (r[4] == 1 && up < -500) {
        double hi = alt != alt_less ? tilted_exits(&pt, n, L, 1) : R_NegInf;
        double lo = alt != alt_greater ? tilted_exits(&pt, n, L, -1) : R_NegInf;
        up = log_add(hi, lo);
    }
    return up;
}

discrete_args discrete_args_read(SEXP x, const char *name, SEXP n, SEXP lower_tail,
                                 SEXP log_p, SEXP alternative, SEXP left, SEXP right,
                                 SEXP eq_tol)
{
    check_numeric_arg(x, name);
    check_numeric_arg(n, "n");
    discrete_args a;
    a.lower = flag_arg(lower_tail, "lower.tail");
    a.logp = flag_arg(log_p, "log.p");
    if (TYPEOF(alternative) != STRSXP || XLENGTH(alternative) != 1)
        Rf_error("alternative must be one string");
    const char *alt = CHAR(STRING_ELT(alternative, 0));
    a.alt = !std::strcmp(alt, "less") ? alt_less
        : !std::strcmp(alt, "greater") ? alt_greater : alt_two_sided;
    SEXP v[] = {left, right};
    R_xlen_t K = common_length("the atoms", 2, v);
    if (K > INT_MAX / 4)
        Rf_error("too many atoms");
    a.at.K = (int) K;
    a.at.left = REAL(left);
    a.at.right = REAL(right);
    a.eq_tol = Rf_asReal(eq_tol);
    return a;
}

static void discrete_each(pairs *pp, R_xlen_t i, double q, double n, void *ctx)
{
    const discrete_args *c = (const discrete_args *) ctx;
    // the pair's points and passes' buffers go when it is done
    const void *vmax = vmaxget();
    double v = discrete_log_tail(&c->at, q, n, c->lower, c->alt, c->eq_tol);
    vmaxset(vmax);
    pp->out[i] = c->logp ? v : std::exp(v);
    // a pass polls only after much work: many short pairs are interruptible
    // here
    progress_poll();
}

// pvemdar(q, n, lower.tail, log.p, alternative = , cdf = ) for the atoms
// (left, right] of the null on the probability scale, checked by the R
// caller, which reads the options before it takes the atoms.
extern "C" SEXP vemdar_pdiscrete(SEXP q, SEXP n, SEXP lower_tail, SEXP log_p,
                                 SEXP alternative, SEXP left, SEXP right, SEXP eq_tol)
{
    discrete_args c = discrete_args_read(q, "q", n, lower_tail, log_p, alternative, left,
                                         right, eq_tol);
    return run_pairs(q, n, 0, discrete_each, NULL, &c);
}
