// The one-sided statistic D_n^+ = sup_x (F_n(x) - F(x)) (D_n^- has the same
// distribution): its upper tail is the Smirnov-Birnbaum-Tingey sum P+, its
// lower tail either the complement of that or, where it is small, the
// alternating sum over the other terms of Abel's identity.
//
// Sums of terms accumulate in double-double, whose digits are the same on
// every platform. The short strided grids and the far tails' values take
// their terms' logs in double-double as well: few terms leave a log's
// rounding in double no room to average out.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cfloat>
#include <cmath>

#include "double_double.h"
#include "factorial_ratio.h"
#include "onesided.h"
#include "r_arith.h"
#include "r_vectors.h"



// log of a value a constant may be: kept from being folded at compile time,
// which could round differently from the run-time libm.
static inline double runtime_log(double x)
{
    volatile double v = x;
    return std::log(v);
}

double log1m_exp(double x)
{
    if (x > -log_two)
        return std::log(-std::expm1(x));
    return std::log1p(-std::exp(x));
}

// A lower bound on log P+: P(D_n^+ >= q) is at least the chance that at
// least n/2 + n q of the n points fall below 1/2, a binomial tail (the count
// taken one higher than its rounded value, so rounding cannot raise it).
double plus_log_low(double q, double n)
{
    return Rf_pbinom(std::ceil(n * (0.5 + q)), n, 0.5, 0, 1);
}

// ---- the one-sided sum -------------------------------------------------------
//
// P+ = P(D_n^+ >= q) = sum_{j=0}^{J} t_j, J = floor(n (1 - q)), with
//   t_j = q / p_j * b(j; n, p_j),  p_j = q + j/n,
// b the binomial probability. The terms are not log-concave (for small n q
// the tail beyond j ~ (n q)^2 is log-convex), so the stopping rule rests on
// an envelope instead. With a = j/n = p_j - q, b(j; n, p) = b(j; n, a) *
// exp(-n D(a || p)) (D the Kullback-Leibler divergence of two Bernoulli
// laws), and b(j; n, a) <= 1, so t_j <= exp(-E(j)) with
//   E(j) = n phi(p_j),  phi(p) = D(p - q || p),
//   phi''(p) = q^2 (1 / (p^2 (p - q)) + 1 / ((1 - p)^2 (1 - p + q))) > 0.
// E is convex in j, so beyond any j1 right of its minimum,
// E(j) >= E(j1) + E'(j1) (j - j1) with E'(j1) = phi'(p_j1) > 0 and the terms
// from j1 on add up to at most exp(-E(j1)) / (1 - exp(-E'(j1))); left of the
// minimum the same holds with the slope's sign turned. Robbins's bounds on
// factorials tighten b(j; n, a) to sqrt(n / (2 pi j (n - j))) exp(1/(12 n))
// for 0 < j < n, which is largest at an end of each tail's range; j = 0 is
// bounded on its own (t_0 = (1 - q)^n <= exp(-E(0))). The sum is taken over
// a window around the minimum of E, widened until these bounds on what lies
// outside are below the tolerance times the window's sum: for fixed q the
// window holds O(sqrt(n)) terms (about sqrt(n) / q: the curvature of E at
// its minimum is of order q^2 / n).

static double phi(double p, double q)
{
    double a = (p - q) * std::log1p(-q / p);
    if (p <= q)
        a = 0;
    return a + ((1 - p) + q) * std::log1p(q / (1 - p));
}

static double dphi(double p, double q)
{
    return ((std::log1p(-q / p) - std::log1p(q / (1 - p))) + q / p) + q / (1 - p);
}

double d2phi(double p, double q)
{
    return (q * q) * (1 / ((p * p) * (p - q)) + 1 / (((1 - p) * (1 - p)) * ((1 - p) + q)));
}

// The minimum of phi on (q, 1), where dphi (increasing) changes sign.
double phi_min(double q)
{
    double lo = q, hi = 1;
    for (int i = 0; i < 60; i++) {
        double mid = (lo + hi) / 2;
        double d = dphi(mid, q);
        if (std::isnan(d))
            continue;
        if (d > 0)
            hi = mid;
        else
            lo = mid;
    }
    return (lo + hi) / 2;
}

// log of the Robbins bound on b(j; n, j/n), 0 < j < n (0 where it exceeds 1).
static double robbins(double j, double n)
{
    return rmin(0, 0.5 * std::log(n / ((dd_two_pi.hi * j) * (n - j))) + 1 / (12 * n));
}

// Pairs with at most this many terms are summed whole.
static const double whole_sum_terms = 256;
// Strided grids of fewer than 2^12 points take their terms' logs in
// double-double (below), so that windows wider than stride_terms may be
// summed at a stride (larger grids average the double terms' rounding out).
// Where the window holds at least bell_strides first strides, the terms'
// width sd = sqrt(n / phi'') at the minimum of phi describes them, and the
// first stride is sd / first_stride_ratio() (below).
// Elsewhere only windows wider than wide_terms are strided, from the
// smaller of sd / 16 and the window over grid_points, or from the bell's
// first stride where the window holds at least wide_bell_strides of them:
// the grids' check holds the sum to its tolerance at any first stride, and
// at n = 1e4, sqrt(n) q = 2.15 (8.4 first strides) the bell's first stride
// fails once and its quarter passes on a quarter of the terms that stride
// 38 takes. Clipped windows longer than graded_terms are summed on graded
// grids.
static const double stride_terms = 256;
static const double bell_strides = 16, wide_bell_strides = 8;
static const double wide_terms = 4096;
static const double grid_points = 256;
// The first stride of a bell's strided sums is sd / r. For a Gaussian bell
// r = 1.5 would do (grids interleaved at it differ by about
// 4 exp(-2 pi^2 1.5^2) < 1e-18 of the sum), but for x = sqrt(n) q below
// about 4.5 the terms spread over most of 0..J and are far from Gaussian:
// the grids' difference falls only about exponentially in x r (measured for
// n = 1e3 .. 1e7: near 1e-11 at x r = 8, 1e-14 at x r = 10 for x = 2.6 ..
// 3.8), so a stride that fails and is quartered costs five times the terms
// of one that passes the first time. From x = bell_x on, r = 30 / x^2
// (at least 1.5) passed the first time (x = 2.4 .. 6, n = 1e3 .. 1e7); below,
// where the strides fail down to much finer ones, r stays 1.5.
static const double bell_x = 2.4;
static double first_stride_ratio(double q, double n)
{
    double x2 = n * (q * q);
    return x2 < bell_x * bell_x ? 1.5 : rmax(1.5, 30 / x2);
}
// The agreement asked of the two grids of plus_log_fine(), and how far below
// the largest term (in logs) its sums stop and its strided sums need the
// terms at both ends (the end terms' share of the trapezoidal rule's error,
// at most about e^-48 h / sd, is then below 1e-21).
static const double fine_agree = 0x1p-40;
static const double fine_cut = 48;
static const double graded_terms = 262144;
// Sums longer than this many terms are taken in chunks of it, whose
// fallback scaling is decided chunk by chunk.
static const double chunk_terms = 1048576;

// log t_j. Up to n = 256 from a table of log binomial coefficients,
// lchoose(n, j) + (j - 1) log(p) + (n - j) log(1 - p): a quarter of
// dbinom()'s cost, with rounding errors of order n units in the last place,
// no more than the terms' own sensitivity to q (about n q units) brings.
// Beyond, dbinom(), whose saddle-point form keeps its relative error
// independent of n.
static const int small_table_n = 256;
struct lchoose_rows {
    double v[(small_table_n + 1) * (small_table_n + 2) / 2];
    lchoose_rows()
    {
        int k = 0;
        for (int n = 0; n <= small_table_n; n++)
            for (int j = 0; j <= n; j++)
                v[k++] = Rf_lchoose((double) n, (double) j);
    }
};

// lchoose(n, j) for 0 <= j <= n <= small_table_n, row n from n (n + 1) / 2;
// made at the first call, which is on the main thread (onesided_tables()
// before any split of pairs).
static const double *lchoose_table()
{
    static const lchoose_rows tab;
    return tab.v;
}

void onesided_tables(void)
{
    lchoose_table();
}

static inline double log_term(double q, double n, double j)
{
    double pr = q + j / n;
    if (1 < pr)
        pr = 1;
    if (n <= small_table_n) {
        const double *tab = lchoose_table();
        return std::log(q) + tab[(long) (n * (n + 1) / 2 + j)] + (j - 1) * std::log(pr) +
            (n - j) * std::log1p(-pr);
    }
    return std::log(q / pr) + Rf_dbinom(j, n, pr, 1);
}

double plus_log_term(double q, double n, double j)
{
    return log_term(q, n, j);
}

// ---- terms in double-double, for the strided sums and far tails -----------
//
// A stride leaves few terms to average out their rounding, which in double
// is up to about 1e-13 relative (the logs, of size up to 745, and p = q + j/n
// rounded, n q 1e-16 more): so the strided sums take log t_j in
// double-double, from the saddle-point form of the binomial probability
// (Stirling's formula with its remainder
// S(k) = log k! - (k + 1/2) log k + k - log(2 pi) / 2)
//   log b(j; n, p) = S(n) - S(j) - S(n - j) - B(j, n p) - B(n - j, n (1 - p))
//                    - log(2 pi j (n - j) / n) / 2,
//   B(x, M) = x log(x / M) + M - x,
// with n p = j + n q and n (1 - p) = (n - j) - n q exact in double-double,
// so that p is never rounded; then log t_j = log q - log p + log b(j; n, p).
// B's plain form cancels near x = M, but only by what double-double's
// 1e-32 leaves below 1e-22 in absolute terms (x, M < 2^32).

// B(x, M) for x > 0, M > 0.
static dd bd0_dd(double x, dd M)
{
    dd d = dd_sub(dd{x, 0}, M);
    return dd_sub(dd_mul_d(dd_log(dd_div(dd{x, 0}, M)), x), d);
}

// What stays fixed along a sum: n, n q, and log q + S(n).
struct fine_frame {
    double n;
    dd nq, base;
};

static fine_frame fine_frame_of(double q, double n)
{
    fine_frame f;
    f.n = n;
    f.nq = two_prod(n, q);
    f.base = dd_add_d(dd_log(dd{q, 0}), stirling_rest(n));
    return f;
}

// log t_j - top, for n > small_table_n and 0 <= j <= J
static dd fine_log_term(const fine_frame &f, double j, double top)
{
    if (j == 0) // t_0 = (1 - q)^n
        return dd_add_d(dd_mul_d(dd_log(dd_sub(dd{1, 0}, dd_div_d(f.nq, f.n))), f.n), -top);
    double k = f.n - j;
    dd m2 = dd_sub(dd{k, 0}, f.nq); // n (1 - p)
    if (!(m2.hi > 0))
        return dd{-INFINITY, 0}; // p = 1: (1 - p)^(n - j) = 0
    dd m1 = dd_add_d(f.nq, j); // n p
    // 2 pi j (n - j) / n times p^2
    dd a = dd_mul_d(dd_mul_d(dd_mul(dd_two_pi, dd_mul(m1, m1)), j), k);
    a = dd_div_d(dd_div_d(dd_div_d(a, f.n), f.n), f.n);
    dd l = dd_add_d(f.base, -(stirling_rest(j) + stirling_rest(k)));
    l = dd_sub(dd_sub(l, bd0_dd(j, m1)), bd0_dd(k, m2));
    dd half = dd_log(a);
    l = dd_sub(l, dd{0.5 * half.hi, 0.5 * half.lo});
    return dd_add_d(l, -top);
}

// sum of exp(log t_j - top) over cnt terms from j = from at stride step, in
// double-double; fine: the terms' logs in double-double (n > small_table_n).
static double term_sum(double q, double n, double from, double step, double cnt, double top,
                       int fine = 0)
{
    dd s = {0, 0};
    if (fine) {
        fine_frame f = fine_frame_of(q, n);
        for (double k = 0; k < cnt; k++) {
            dd l = fine_log_term(f, from + k * step, top);
            s = dd_add_d(s, std::exp(l.hi + l.lo));
        }
        return s.hi + s.lo;
    }
    for (double k = 0; k < cnt; k++)
        s = dd_add_d(s, std::exp(log_term(q, n, from + k * step) - top));
    return s.hi + s.lo;
}

// log of that sum, scaled by top (a bound on the terms' logs, not the
// largest term, so that the result is the same whichever way it is
// reached), or by the largest term where the sum lies far below top.
static double scaled_log_sum(double q, double n, double from, double step, double cnt,
                             double top, int fine = 0)
{
    double s = term_sum(q, n, from, step, cnt, top, fine);
    if (std::isnan(s) || s <= 0x1p-900) {
        double m = -INFINITY;
        fine_frame f = fine_frame_of(q, n);
        for (double k = 0; k < cnt; k++) {
            dd l = fine ? fine_log_term(f, from + k * step, 0) : dd{0, 0};
            m = rmax(m, fine ? l.hi + l.lo : log_term(q, n, from + k * step));
        }
        top = m;
        s = term_sum(q, n, from, step, cnt, top, fine);
    }
    return top + std::log(s);
}

// log of step times the sum over every step-th j from `from` to `to`, chunk
// by chunk: no memory grows with the window.
static double chunked_log_sum(double q, double n, double from, double to, double top,
                              double step, int fine = 0)
{
    double acc = -INFINITY;
    while (from <= to) {
        double last = rmin(to, from + (chunk_terms - 1) * step);
        double ls = scaled_log_sum(q, n, from, step, std::floor((last - from) / step) + 1, top,
                                   fine);
        double m = rmax(acc, ls);
        if (std::isfinite(m))
            acc = m + std::log(std::exp(acc - m) + std::exp(ls - m));
        from = last + step;
    }
    return acc + std::log(step);
}

// log of sum_{j = from}^{to} t_j, or of step times the sum over every step-th
// j from `from`.
static double window_log_sum(double q, double n, double from, double to, double top,
                             double step, int fine = 0)
{
    double cnt = std::floor((to - from) / step) + 1;
    if (cnt > chunk_terms)
        return chunked_log_sum(q, n, from, to, top, step, fine);
    return scaled_log_sum(q, n, from, step, cnt, top, fine) + std::log(step);
}

// sum of exp(log t_j - top) for j = from .. to - 1
static double exact_part(double q, double n, double from, double to, double top)
{
    return term_sum(q, n, from, 1, to - from, top);
}

// The polynomial in the squared stride through the first k points
// (us[i], tr[i]), at 1 (Lagrange's form, summed in double-double).
static dd stride_extrapolation(const double *us, const double *tr, int k)
{
    dd t = {0, 0};
    for (int i = 0; i < k; i++) {
        double w = 1;
        for (int j = 0; j < k; j++)
            if (j != i)
                w *= (1 - us[j]) / (us[i] - us[j]);
        t = dd_add_d(t, w * tr[i]);
    }
    return t;
}

// log of sum_{j = from}^{to} t_j for one long window whose end terms are not
// negligible (the terms near j = 0 where n q is small): the first and last
// 2^16 terms exactly, and between them segments whose length doubles with
// the distance from the nearer end, each summed by the trapezoidal rule at
// strides H, 2H, .., 16H extrapolated to stride 1 (the rule's error is a
// series in even powers of the stride, by the Euler-Maclaurin formula, for
// terms as smooth as these are on a scale of 1000 H, H about the distance
// to the nearer end over 1000). A segment whose extrapolations from four
// and from five strides differ by more than 2^-54 of the sum is summed
// whole.
static double graded_log_sum(double q, double n, double from, double to, double top)
{
    const double edge = 65536;
    if (to - from + 1 <= 4 * edge)
        return window_log_sum(q, n, from, to, top, 1);
    double lo = from + edge;   // [from, lo) and (hi, to] exactly
    double hi = to - edge;
    double total = std::exp(window_log_sum(q, n, from, lo - 1, top, 1) - top) +
        std::exp(window_log_sum(q, n, hi + 1, to, top, 1) - top);
    // segment boundaries: doubling from each end towards the middle (a few
    // dozen at most for n below 2^31)
    double left[80], right[80], cuts[160];
    int nl = 0, nr = 0, nc = 0;
    left[nl++] = lo;
    while (nl < 80 && 2 * left[nl - 1] - from < (lo + hi) / 2) {
        left[nl] = 2 * left[nl - 1] - from;
        nl++;
    }
    // built from the top down, read in reverse
    right[nr++] = hi + 1;
    while (nr < 80 && 2 * right[nr - 1] - to - 1 > left[nl - 1]) {
        right[nr] = 2 * right[nr - 1] - to - 1;
        nr++;
    }
    for (int i = 0; i < nl + nr; i++) {
        double c = i < nl ? left[i] : right[nr - 1 - (i - nl)];
        bool seen = false;
        for (int k = 0; k < nc && !seen; k++)
            seen = cuts[k] == c;
        if (!seen)
            cuts[nc++] = c;
    }
    for (int k = 0; k + 1 < nc; k++) {
        double x = cuts[k];
        double y = cuts[k + 1];
        double H = std::floor((y - x) / 1024);
        if (H < 1) {
            total = total + exact_part(q, n, x, y, top);
            continue;
        }
        double L = 1024 * H;
        double f[1025];
        for (int i = 0; i <= 1024; i++)
            f[i] = std::exp(log_term(q, n, x + H * i) - top);
        double tr[5], us[5];
        for (int e = 0; e < 5; e++) {
            int s = 1 << e;
            dd g = {0, 0};
            for (int i = 0; i <= 1024; i += s)
                g = dd_add_d(g, f[i]);
            tr[e] = (H * s) * ((g.hi + g.lo) - (f[0] + f[1024]) / 2);
            us[e] = (H * s) * (H * s);
        }
        dd t5 = stride_extrapolation(us, tr, 5), t4 = stride_extrapolation(us, tr, 4);
        double t5d = t5.hi + t5.lo, t4d = t4.hi + t4.lo;
        double seg = std::fabs(t5d - t4d) <= 0x1p-54 * (total + t5d) ?
            t5d + (f[0] - f[1024]) / 2 :
            std::exp(chunked_log_sum(q, n, x, x + L - 1, top, 1) - top);
        if (x + L < y)
            seg = seg + exact_part(q, n, x + L, y, top);
        total = total + seg;
    }
    return top + std::log(total);
}

// window_log_sum() at stride `step` where step > 1, accepted where the sums
// over the two interleaved grids of that stride (offsets 0 and step / 2)
// agree to 2^-36: for a smooth sum the error of their mean is then far
// smaller still. Elsewhere the stride is divided by 4, down to the whole sum.
// step 0: graded_log_sum().
static double strided_log_sum(double q, double n, double from, double to, double top,
                              double step, double slack)
{
    if (step == 0)
        return graded_log_sum(q, n, from, to, top);
    for (;;) {
        if (step <= 1)
            return window_log_sum(q, n, from, to, top, 1);
        double h = 2 * std::floor(step / 2);
        // grids of 2^12 points or more average the double terms' rounding
        // out, at a fraction of the cost of the double-double ones
        int fine = std::floor((to - from) / h) + 1 < 4096;
        double a = window_log_sum(q, n, from, to, top, h, fine);
        double b = window_log_sum(q, n, from + h / 2, to, top, h, fine);
        // Aliasing falls faster than exponentially as the stride shrinks, so
        // grids that agree to 2^-36 leave their mean far closer still; a
        // closer test would stall on the terms' own rounding, which at n
        // near 2^31 is up to about 1e-12 and does not shrink with the stride
        // (or to a quarter of the relative error the sum may have, where a
        // window cut to an absolute tolerance leaves its ends far above
        // 2^-36). Where the sum is far below 1, its terms' logs are large
        // and round in proportion (about 1e-14 of |log| at n near 2^31):
        // 2^-40 |log| is the floor there.
        double d = std::fabs(a - b);
        double lim = rmax(rmax(0x1p-36, std::exp(slack) / 4), 0x1p-40 * std::fabs(a));
        if (std::isfinite(a) && std::isfinite(b) && d <= lim)
            return (rmax(a, b) + std::log1p(std::exp(-d))) - log_two;
        step = std::floor(step / 4);
    }
}

// log of a bound on the terms outside from..to (see above).
double outside_log_bound(double q, double n, double from, double to, double J)
{
    double b = -INFINITY;
    if (to < J) {
        double j1 = to + 1;
        double p1 = q + j1 / n;
        double slope = dphi(p1, q);
        double cj = rmax(robbins(j1, n), robbins(J, n));
        b = INFINITY;
        if (slope > 0)
            b = ((std::log(q / p1) + cj) - n * phi(p1, q)) - std::log(-std::expm1(-slope));
    }
    if (from > 0) {
        double j0 = from - 1;
        double p0 = q + j0 / n;
        double slope = dphi(p0, q);
        double e0 = -n * phi(p0, q);
        double cj = rmax(robbins(rmax(j0, 1), n), robbins(1, n));
        // j = 0 alone is t_0 <= exp(-E(0)); beyond, below
        // exp(-E(j0) + slope * j0) and a geometric rest, where the slope is
        // negative: one that is not means the window misses the minimum of E
        double left = e0;
        if (j0 > 0 && !std::isnan(slope)) {
            if (!(slope < 0))
                left = INFINITY;
            else
                left = e0 + std::log(std::exp(cj) / -std::expm1(slope) + std::exp(slope * j0));
        }
        double m = rmax(b, left);
        b = std::isfinite(m) ? m + std::log(std::exp(b - m) + std::exp(left - m)) : m;
    }
    return b;
}

// Where the sum underflows the double range only its logarithm can be
// returned, and the tolerance becomes 2^-56 |log P+|, which keeps the
// logarithm's own relative error below its rounding.
// The last term's index J = floor(n (1 - q)): rounding in n * (1 - q) may
// put it one off; p_J must not exceed 1, and J < n (1 - q) < n for q > 0
// even where 1 - q rounds to 1.
static double last_term(double q, double n)
{
    double J = std::floor(n * (1 - q));
    return rmin(J - (q + J / n > 1 ? 1 : 0), n - 1);
}

// An upper bound on log P+ from the envelope alone: the terms within 4 sd of
// the minimum of E are each at most exp(-E) times the Robbins bound at the
// nearer end of that stretch, the rest at most outside_log_bound(). For
// deciding that P+ is negligible without summing it.
double plus_log_high(double q, double n)
{
    double J = last_term(q, n);
    if (!(q > 0 && q < 1 && J >= 0))
        return NAN;
    double ps = phi_min(q);
    double js = n * (ps - q), w = 4 * std::sqrt(n / d2phi(ps, q));
    if (!std::isfinite(w))
        return 0;
    double from = rmax(0, std::floor(js - w)), to = rmin(J, std::ceil(js + w));
    // phi(ps) is within rounding of the minimum: allow 2^-40 of it
    double emin = n * phi(ps, q);
    emin -= 0x1p-40 * emin;
    double cj = from < 1 ? 0 : rmax(robbins(from, n), robbins(to, n));
    double in = (std::log(to - from + 1) + cj) - emin;
    double out = outside_log_bound(q, n, from, to, J);
    double m = rmax(in, out);
    return std::isfinite(m) ? m + std::log(std::exp(in - m) + std::exp(out - m)) : m;
}

static dd plus_log_bell(double q, double n);

double log_plus(double q, double n, double rel, double abs)
{
    // at the default tolerance, where the terms form a bell, from their
    // double-double sum: as many terms as in double, and closer
    if (rel == plus_rel && abs == 0) {
        dd l = plus_log_bell(q, n);
        if (!std::isnan(l.hi))
            return l.hi + l.lo;
    }
    double J = last_term(q, n);
    // every term is at most exp(-2 n q^2) (phi(p) >= 2 q^2 by Pinsker's
    // inequality), and at most exp(-n min phi) where that minimum is known
    if (J + 1 <= whole_sum_terms) {
        double top = (-2 * n) * (q * q) + 1;
        return scaled_log_sum(q, n, 0, 1, J + 1, top);
    }
    double lrel0 = runtime_log(rel);
    double ps = phi_min(q);
    double js = n * (ps - q);
    double ub = -n * phi(ps, q) + 1;
    double d2 = d2phi(ps, q);
    // log of the relative error the sum may have. The sum is about the peak
    // term times sqrt(2 pi n / phi''), the peak term about
    // exp(-n phi) / sqrt(2 pi n ps (1 - ps))
    double lrel = lrel0;
    double lest = (-n * phi(ps, q) + std::log(q / ps)) +
        0.5 * std::log(1 / ((ps * (1 - ps)) * d2));
    if (abs > 0)
        lrel = rmax(lrel, runtime_log(abs) - lest);
    if (std::isnan(lest))
        lrel = NA_REAL;
    else if (lest < -745)
        lrel = rmax(lrel, std::log(plus_rel * -lest));
    double slack = lrel;
    // at least 0: where the whole sum is below the tolerance, no half-width
    double delta = rmax((-lrel + 0.5 * std::log(dd_two_pi.hi * n)) + 2, 0);
    double half = std::sqrt((2 * n) * delta / d2);
    // a minimum at the very start (q near 1) has a curvature that overflows
    if (std::isnan(half) || half < 1)
        half = 1;
    double from = rmax(0, std::floor(js - half));
    double to = rmin(J, std::ceil(js + half));
    // Very wide windows (large n) may be summed at a stride, times the
    // stride: the terms are a smooth, analytic function of j, negligible at
    // both ends of the window, so such a trapezoidal sum differs from the
    // whole one only by aliasing, which falls exponentially as the stride
    // shrinks. strided_log_sum() checks each stride against the one
    // interleaved with it, from a first try as above.
    double sd = std::sqrt(n / d2);
    double width = to - from + 1;
    double step = 1;
    if (width > stride_terms && std::isfinite(sd)) {
        // a stride is only sound where the terms at both ends of the window
        // are negligible against the tolerance; a long sum clipped at j = 0
        // or J with sizeable end terms is summed on graded grids instead, and
        // so is a long one whose terms vary near j = 0 on a scale, (n q)^2,
        // below the first stride: the strides fail the grids' check down to
        // that scale (at n = 1e9, n q = 70: 1.9e8 terms, 8 s)
        double ends = rmax(log_term(q, n, from), log_term(q, n, to));
        double lhs = ends + std::log(width), rhs = (lest + lrel) - 8;
        double r = first_stride_ratio(q, n);
        if (lhs < rhs && bell_strides * sd <= r * width)
            step = rmax(1, std::floor(sd / r));
        else if (lhs < rhs && width > wide_terms &&
                 !(width > graded_terms && (n * q) * (n * q) < width / grid_points))
            step = rmax(1, wide_bell_strides * sd <= r * width ?
                               std::floor(sd / r) :
                               rmin(std::floor(sd / 16), std::floor(width / grid_points)));
        else if (!std::isnan(lhs) && !std::isnan(rhs) && width > graded_terms)
            step = 0;
    }
    for (;;) {
        double out = strided_log_sum(q, n, from, to, ub, step, slack);
        if (!(from > 0 || to < J))
            return out;
        double lb = outside_log_bound(q, n, from, to, J);
        double ltol = lrel0 + out;
        if (abs > 0)
            ltol = rmax(ltol, runtime_log(abs));
        if (std::isnan(out))
            ltol = NA_REAL;
        else if (out < -745)
            ltol = rmax(ltol, std::log(plus_rel * -out) + out);
        if (!(std::isnan(lb) || std::isnan(ltol) || lb > ltol))
            return out;
        // widen by half again on each side
        double w = (to - from) / 4 + 1;
        from = rmax(0, std::floor(from - w));
        to = rmin(J, std::ceil(to + w));
    }
}

// Largest ceiling(n q) for which the alternating lower-tail sum is tried: it
// only wins where q sum |a_k| stays below about 1, which needs n q of the
// order of log(n) at most.
static const double lower_plus_terms = 64;

// log P(D_n^+ < q) for 0 < q < 1 from Abel's identity
//   q sum_{j=0}^{n} C(n,j) (q + j/n)^(j-1) (1 - q - j/n)^(n-j) = 1,
// which leaves for the terms j > n(1 - q), with k = n - j < n q,
//   P(D_n^+ < q) = q sum_{k < nq} (-1)^k C(n,k) (1 + q - k/n)^(n-k-1) (q - k/n)^k.
// The terms alternate, so the sum is accurate to about eps q sum |a_k| in
// absolute terms; NA where that is worse than the complement 1 - P+, whose
// absolute error is about eps.
static inline double lower_term(double q, double n, double k)
{
    return (Rf_lchoose(n, k) + ((n - k) - 1) * std::log1p(q - k / n)) +
        k * std::log(q - k / n);
}

static int lower_plus_tried(double q, double n)
{
    double cnt = std::ceil(n * q);
    return cnt <= lower_plus_terms && cnt >= 1;
}

double log_lower_plus(double q, double n)
{
    if (!lower_plus_tried(q, n))
        return NA_REAL;
    double cnt = std::ceil(n * q);
    double top = -INFINITY;
    for (double k = 0; k < cnt; k++)
        top = rmax(top, lower_term(q, n, k));
    // plain double sums (the order of the terms), the alternating one and
    // that of the absolute values
    double s = 0, a = 0;
    for (double k = 0; k < cnt; k++) {
        double w = std::exp(lower_term(q, n, k) - top);
        s += std::fmod(k, 2) == 0 ? w : -w;
        a += w;
    }
    double lq = std::log(q);
    // absolute error bound of the sum relative to 1, in logs
    double lerr = ((lq + top) + std::log(a)) + std::log(4 * cnt);
    if (s > 0 && lerr < 0)
        return (lq + top) + std::log(s);
    return NA_REAL;
}

// d/dq P(D_n^+ < q) from the right, the alternating sum differentiated term
// by term: with u = 1 + q - k/n, v = q - k/n,
//   dP/dq = sum_{k <= nq} (-1)^k C(n,k) u^(n-k-1) v^(k-1) (v + q v (n-k-1)/u + q k),
// k = nq itself included (its term is 0 beyond k = 1, and at k = 1 the jump
// of the slope at q = 1/n). Its log, NA where the bound eps 4 cnt sum |w_k|
// on the alternating sum's error exceeds 2^-40 of the result, or where nq is
// beyond the terms tried for the value.
static inline double lower_dterm(double q, double n, double k)
{
    double v = q - k / n, u = 1 + (q - k / n);
    double lv = k == 1 ? 0 : (k - 1) * std::log(v);
    return ((Rf_lchoose(n, k) + ((n - k) - 1) * std::log1p(q - k / n)) + lv) +
        std::log(v + (q * v) * (((n - k) - 1) / u) + q * k);
}

static int lower_dplus_tried(double q, double n)
{
    return std::floor(n * q) + 1 <= lower_plus_terms + 1 && q > 0 && q < 1;
}

int onesided_needs_main(double q, double n, int density)
{
    return density ? n * q >= 1 && lower_dplus_tried(q, n) : lower_plus_tried(q, n);
}

double log_lower_dplus(double q, double n)
{
    double cnt = std::floor(n * q) + 1;
    if (!lower_dplus_tried(q, n))
        return NA_REAL;
    double top = -INFINITY;
    for (double k = 0; k < cnt; k++)
        top = rmax(top, lower_dterm(q, n, k));
    if (!std::isfinite(top))
        return NA_REAL;
    dd s = {0, 0};
    double a = 0;
    for (double k = 0; k < cnt; k++) {
        double w = std::exp(lower_dterm(q, n, k) - top);
        s = dd_add_d(s, std::fmod(k, 2) == 0 ? w : -w);
        a += w;
    }
    double v = s.hi + s.lo;
    if (v > 0 && a * (4 * cnt) * DBL_EPSILON <= 0x1p-40 * v)
        return top + std::log(v);
    return NA_REAL;
}

// log of h times the sum of the terms at j = js + off + k h (k whole, j in
// 0 .. J) in double-double, walked out from js + off (the terms are unimodal
// in j) until they fall below e^-fine_cut of the largest; NaN once *count
// passes 2^16 terms.
static dd fine_grid_log_sum(const fine_frame &f, double js, double off, double h, double J,
                            int *count)
{
    double j0 = js + off;
    if (j0 > J)
        j0 -= h;
    dd top = fine_log_term(f, j0, 0), s = {1, 0};
    for (int dir = -1; dir <= 1; dir += 2) {
        for (double j = j0 + dir * h; j >= 0 && j <= J; j += dir * h) {
            if (++*count > 65536)
                return dd{NAN, 0};
            dd l = fine_log_term(f, j, 0);
            dd d = dd_sub(l, top);
            double dl = d.hi + d.lo;
            if (dl > 0) {
                s = dd_add_d(dd_mul_d(s, std::exp(-dl)), 1);
                top = l;
            } else {
                s = dd_add_d(s, std::exp(dl));
            }
            if (dl < -fine_cut)
                break;
        }
    }
    return dd_add(top, dd_log(dd_mul_d(s, h)));
}

// Where the double-double terms of P+ at (q, n) stand: the last term J, the
// terms' frame, the largest term's index js and the bell's width sd; 0
// where q is outside (0, 1) or there is no term.
struct bell_at {
    double J, js, sd;
    fine_frame f;
};

static int bell_at_of(double q, double n, bell_at *b)
{
    b->J = last_term(q, n);
    if (!(q > 0 && q < 1 && b->J >= 0))
        return 0;
    b->f = fine_frame_of(q, n);
    double ps = phi_min(q);
    b->js = rmin(b->J, rmax(0, std::nearbyint(n * (ps - q))));
    b->sd = std::sqrt(n / d2phi(ps, q));
    return 1;
}

// A log-sum g over the grids of stride h and h/2 (offsets 0 and h/2), the
// stride cut by 4 until the two agree within fine_agree: the log of their
// mean, *settled = 1; NaN where a grid declines (*settled = 1 too), and
// *settled = 0 where they did not agree by stride 2.
typedef dd (*grid_log_sum)(const fine_frame &, double, double, double, double, int *);
static dd two_grid_log(grid_log_sum g, const fine_frame &f, double js, double h, double J,
                       int *count, int *settled)
{
    *settled = 1;
    for (; h >= 2; h = 2 * std::floor(h / 8)) {
        dd a = g(f, js, 0, h, J, count);
        dd b = g(f, js, h / 2, h, J, count);
        if (std::isnan(a.hi) || std::isnan(b.hi))
            return dd{NAN, 0};
        dd d = dd_sub(b, a);
        double dl = d.hi + d.lo;
        // log of the mean (e^a + e^b) / 2 = a + log1p(expm1(b - a) / 2)
        if (std::fabs(dl) <= fine_agree)
            return dd_add_d(a, std::log1p(std::expm1(dl) / 2));
    }
    *settled = 0;
    return dd{NAN, 0};
}

// log P+ in double-double from the terms' logs in double-double: for a value
// of P+ far in the tail, which exp() of a double log would leave up to
// |log P+| ulps off. A bell far from both ends (the terms at j = 0 and J
// below e^-fine_cut of the largest) is summed at a stride h, times h: the terms
// are analytic in j, so such a trapezoidal sum differs from the whole one
// only by aliasing, which falls at least exponentially in 1/h. The two grids
// of stride h offset by h/2 are summed; where they agree to fine_agree their
// mean, the sum at stride h/2, is taken. Their difference is the first
// harmonic's aliasing at stride h, the mean's error that of the second:
// about the square of it for terms analytic in a strip (exp(-2 pi a / h)),
// its fourth power for a Gaussian bell (exp(-2 pi^2 sd^2 / h^2)), so below
// 2^-78 of the sum either way. Where they do not agree the stride is
// quartered, down to the terms one by one. NaN where that would take over
// 2^16 terms.
static dd plus_log_fine(double q, double n, int strided_only = 0)
{
    bell_at b;
    if (!bell_at_of(q, n, &b))
        return dd{NAN, 0};
    const fine_frame &f = b.f;
    double J = b.J, js = b.js, sd = b.sd, h = 1;
    dd top = fine_log_term(f, js, 0);
    double r = first_stride_ratio(q, n);
    if (sd > 2 * r && fine_log_term(f, 0, 0).hi < top.hi - fine_cut &&
        fine_log_term(f, J, 0).hi < top.hi - fine_cut)
        h = 2 * std::floor(sd / (2 * r));
    if (strided_only && h < 2)
        return dd{NAN, 0};
    int count = 0, settled;
    dd l = two_grid_log(fine_grid_log_sum, f, js, h, J, &count, &settled);
    return settled ? l : fine_grid_log_sum(f, js, 0, 1, J, &count);
}

double plus_fine_value(double q, double n)
{
    return dd_exp_value(plus_log_fine(q, n));
}

// plus_log_fine() from sqrt(n) q = bell_x on where it strides (NaN
// elsewhere). A two-sided pair takes it for log P+ and again for the upper
// tail's value, with P+(2q) for the correction in between: while
// plus_keep() is on, each thread keeps its last two results (a pure
// function of q and n, so no result depends on the threads or on the
// order of the pairs).
struct bell_memo {
    double q, n;
    dd l;
};
static thread_local bell_memo last_bell[2];
static thread_local int keep_bell = 0;

void plus_keep(int on)
{
    keep_bell = on;
    last_bell[0].n = last_bell[1].n = NAN;
}

int plus_bell_applies(double q, double n)
{
    return n * (q * q) >= bell_x * bell_x;
}

static dd plus_log_bell(double q, double n)
{
    if (keep_bell)
        for (int i = 0; i < 2; i++)
            if (last_bell[i].q == q && last_bell[i].n == n)
                return last_bell[i].l;
    dd l = plus_bell_applies(q, n) ? plus_log_fine(q, n, 1) : dd{NAN, 0};
    if (keep_bell) {
        last_bell[1] = last_bell[0];
        last_bell[0] = bell_memo{q, n, l};
    }
    return l;
}

void plus_log_bell_parts(double q, double n, double *hi, double *lo)
{
    dd l = plus_log_bell(q, n);
    *hi = l.hi;
    *lo = l.lo;
}

// ---- the slope of P+ from the double-double terms ---------------------------
//
// -dP+/dq = B - A with B = sum_j t_j n q / (p (1 - p)) and A = sum_j t_j j /
// (n q p) (the derivative of log t_j; density_function.cpp), summed over the
// terms of fine_log_term() on the strided grids of plus_log_fine(): the
// weighted terms are as smooth in j and as negligible at both ends, so the
// same aliasing argument holds for B and A. The weights are formed from n p
// and n (1 - p) in double-double, so each product errs by a few ulps.

// The weights n q / (p (1 - p)) and j / (n q p) of t_j (p < 1).
static void slope_weights(const fine_frame &f, double j, double *wb, double *wa)
{
    double m1 = dd_add_d(f.nq, j).hi, m2 = dd_sub(dd{f.n - j, 0}, f.nq).hi;
    double nq = f.nq.hi;
    *wb = nq * ((f.n / m1) * (f.n / m2));
    *wa = (j / nq) * (f.n / m1);
}

// log h (B - A) over j = js + off + k h (k whole, j in 0 .. J), walked out
// from js + off until the weighted terms fall below e^-fine_cut of the
// largest; NaN once *count passes 2^16 terms, or where B - A is under 2^-6
// of B + A (whose terms' rounding, a few ulps each, would then show: B + A
// is at most 7 (B - A) for sqrt(n) q >= 0.3).
static dd fine_grid_log_slope(const fine_frame &f, double js, double off, double h, double J,
                              int *count)
{
    double j0 = js + off;
    if (j0 > J)
        j0 -= h;
    if (j0 < 0)
        return dd{NAN, 0};
    double wb, wa;
    slope_weights(f, j0, &wb, &wa);
    dd top = fine_log_term(f, j0, 0), sb = {wb, 0}, sa = {wa, 0};
    double cut = top.hi + std::log(rmax(wb, wa));
    for (int dir = -1; dir <= 1; dir += 2) {
        for (double j = j0 + dir * h; j >= 0 && j <= J; j += dir * h) {
            if (++*count > 65536)
                return dd{NAN, 0};
            dd l = fine_log_term(f, j, 0);
            if (!(l.hi > -INFINITY))
                break; // p = 1, and every term beyond
            slope_weights(f, j, &wb, &wa);
            dd d = dd_sub(l, top);
            double dl = d.hi + d.lo;
            if (dl > 0) {
                double e = std::exp(-dl);
                sb = dd_add_d(dd_mul_d(sb, e), wb);
                sa = dd_add_d(dd_mul_d(sa, e), wa);
                top = l;
            } else {
                double e = std::exp(dl);
                sb = dd_add_d(sb, e * wb);
                sa = dd_add_d(sa, e * wa);
            }
            double lw = l.hi + std::log(rmax(wb, wa));
            cut = rmax(cut, lw);
            if (lw < cut - fine_cut)
                break;
        }
    }
    dd s = dd_sub(sb, sa);
    if (!(s.hi > 0x1p-6 * (sb.hi + sa.hi)))
        return dd{NAN, 0};
    return dd_add(top, dd_log(dd_mul_d(s, h)));
}

// log(-dP+/dq) in double-double where plus_log_fine() strides (a bell far
// from both ends), from the grids of stride h and h/2 as there: NaN where
// it would not stride or the grids do not agree by stride 2.
static dd dplus_log_fine(double q, double n)
{
    bell_at b;
    if (!bell_at_of(q, n, &b))
        return dd{NAN, 0};
    const fine_frame &f = b.f;
    double J = b.J, js = b.js, sd = b.sd;
    // the end terms with their weights, which near p = 1 reach n^2 q
    double top = fine_log_term(f, js, 0).hi, ends = std::log(n * (n * q + 1));
    if (!(sd > 2 * first_stride_ratio(q, n) && sd < J &&
          fine_log_term(f, 0, 0).hi + ends < top - fine_cut &&
          fine_log_term(f, J, 0).hi + ends < top - fine_cut))
        return dd{NAN, 0};
    int count = 0, settled;
    double h = 2 * std::floor(sd / (2 * first_stride_ratio(q, n)));
    dd l = two_grid_log(fine_grid_log_slope, f, js, h, J, &count, &settled);
    return settled ? l : dd{NAN, 0};
}

void dplus_log_fine_parts(double q, double n, double *hi, double *lo)
{
    dd l = dplus_log_fine(q, n);
    *hi = l.hi;
    *lo = l.lo;
}

void plus_log_fine_parts(double q, double n, double *hi, double *lo)
{
    // where it strides, plus_log_fine() is the bell's sum
    dd l = plus_log_bell(q, n);
    if (std::isnan(l.hi))
        l = plus_log_fine(q, n);
    *hi = l.hi;
    *lo = l.lo;
}

// Below this log, exp() of a tail's double log would cost it over 4e-15
// relative: the value comes from the sum of double-double terms instead.
static const double log_fine_below = -36;

// From sqrt(n) q = bell_x on, where the terms form a bell whose strided sum
// in double-double takes about as many terms as the sum in double, the
// upper tail and the lower tail's log come from it: they keep the digits
// that the double terms' rounding and exp() of a double log would cost (up
// to about 1e-14 at n = 1e3 .. 1e6).
double onesided_tail(double q, double n, int lower_tail, int logp)
{
    if ((!lower_tail || logp) && q > 0 && q < 1) {
        dd l = plus_log_bell(q, n);
        // the lower tail's log log(1 - P+) from P+'s value, closer than the
        // complement of exp() of its log
        if (!std::isnan(l.hi))
            return lower_tail ? std::log1p(-dd_exp_value(l)) : logp ? l.hi + l.lo : dd_exp_value(l);
    }
    double v = onesided_log_tail(q, n, lower_tail);
    if (!lower_tail && !logp && v < log_fine_below) {
        double fv = plus_fine_value(q, n);
        if (!std::isnan(fv))
            return fv;
    }
    return logp ? v : std::exp(v);
}

double onesided_log_tail(double q, double n, int lower_tail)
{
    if (q <= 0)
        return lower_tail ? -INFINITY : 0;
    if (q >= 1)
        return lower_tail ? 0 : -INFINITY;
    double lo = log_lower_plus(q, n);
    if (lower_tail)
        return std::isnan(lo) ? log1m_exp(log_plus(q, n, plus_rel, 0)) : lo;
    // where the lower tail is small and its alternating sum accurate, the
    // upper tail is its complement, whose log keeps the digits the sum
    // (rounded near 1) loses; the sum only runs elsewhere
    if (!std::isnan(lo) && lo < -log_two)
        return log1m_exp(lo);
    return log_plus(q, n, plus_rel, 0);
}

// ---- entry points from R -----------------------------------------------------
//
// Not registered: found by symbol (R/native.R). Vectorised over double
// vectors of one length, which R recycles before the call.

static double scalar_arg(const char *what, SEXP x)
{
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1)
        Rf_error("%s: a tolerance must be one double", what);
    return REAL(x)[0];
}

extern "C" SEXP vemdar_log_plus(SEXP q, SEXP n, SEXP rel, SEXP abs)
{
    SEXP v[] = {q, n};
    R_xlen_t len = common_length("vemdar_log_plus", 2, v);
    double r = scalar_arg("vemdar_log_plus", rel), a = scalar_arg("vemdar_log_plus", abs);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    const double *qq = REAL(q), *nn = REAL(n);
    double *out = REAL(res);
    for (R_xlen_t i = 0; i < len; i++)
        out[i] = log_plus(qq[i], nn[i], r, a);
    Rf_unprotect(1);
    return res;
}

// -dP+/dq from the double-double terms on strided grids (NaN where that
// declines), for tests against exact rationals at small n.
static double dplus_fine_value(double q, double n)
{
    return dd_exp_value(dplus_log_fine(q, n));
}

extern "C" SEXP vemdar_dplus_fine(SEXP q, SEXP n)
{
    return map2("vemdar_dplus_fine", q, n, dplus_fine_value);
}

// The bound on the terms outside a window, for tests.
extern "C" SEXP vemdar_outside_log_bound(SEXP q, SEXP n, SEXP from, SEXP to, SEXP J)
{
    SEXP v[] = {q, n, from, to, J};
    R_xlen_t len = common_length("vemdar_outside_log_bound", 5, v);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    const double *qq = REAL(q), *nn = REAL(n), *aa = REAL(from), *bb = REAL(to), *cc = REAL(J);
    double *out = REAL(res);
    for (R_xlen_t i = 0; i < len; i++)
        out[i] = outside_log_bound(qq[i], nn[i], aa[i], bb[i], cc[i]);
    Rf_unprotect(1);
    return res;
}
