// The density behind dvemdar(): for each pair, the derivative of the formula
// pvemdar() takes there (density_region()), and the R entry point over the
// pairs of run_pairs(). Sums of many terms accumulate in double-double, so
// that their rounding does not reach the density's digits.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "choose.h"
#include "cost_model.h"
#include "density.h"
#include "density_function.h"
#include "distribution.h"
#include "double_double.h"
#include "expansion.h"
#include "options.h"
#include "onesided.h"
#include "order_one.h"
#include "pair_driver.h"
#include "perron.h"
#include "progress.h"
#include "r_arith.h"
#include "r_vectors.h"
#include "refusal.h"
#include "upper_tail.h"

// 2^-56 as a log: the relative tolerance of the sums
static const double log_tol = 56 * log_two;


// ---- the derivative of the one-sided sum -------------------------------------
//
// With t_j the terms of P+ (src/onesided.cpp), p = q + j/n,
//   d log t_j / dq = 1/q + (j - 1)/p - (n - j)/(1 - p) = j/(n q p) - n q/(p (1 - p)),
// so -dP+/dq = B - A with the positive sums
//   B = sum_j t_j n q / (p (1 - p)),   A = sum_j t_j j / (n q p),
// over j with p < 1 (a term with p = 1 belongs to the piece on the left).
// The sums run over a window around the peak of the terms, widened until the
// bound on the terms outside (outside_log_bound(), for sum t_j) times a bound
// on the weights is below 2^-56 (B - A). The weights are at most n^2 + 1/q
// except at j = J, where 1 - p may be tiny: that term is always summed.

// Windows up to this many terms keep their terms' logs on the stack.
static const int stack_terms = 4097;
// Up to this many terms the upper sum is taken whole: fast, and accurate
// to rounding.
static const double whole_terms = 4096;

// The logs of the parts of B (lb) and A (la) of the terms j = from, from +
// step, .., then j = J if last, each at weight step (J at weight 1).
static void dplus_terms(double q, double n, double from, double step, double cnt, bool last,
                        double J, double *lb, double *la)
{
    for (R_xlen_t k = 0; k < (R_xlen_t) cnt + last; k++) {
        double j = k < cnt ? from + step * (double) k : J;
        double wt = k < cnt ? step : 1;
        double p = q + j / n;
        double lt = (plus_log_term(q, n, j) - std::log(p)) + std::log(wt);
        lb[k] = (lt + std::log(n * q)) - std::log1p(-p);
        la[k] = lt + std::log(j / (n * q));
    }
}

// max() of a double vector as R takes it: NaN propagates, an NA wins over
// NaN.
static double r_max(const double *x, R_xlen_t len)
{
    double s = 0;
    bool updated = false;
    for (R_xlen_t i = 0; i < len; i++) {
        if (std::isnan(x[i])) {
            if (!R_IsNA(s))
                s = x[i];
            updated = true;
        } else if (x[i] > s || !updated) {
            s = x[i];
            updated = true;
        }
    }
    return updated ? s : -INFINITY;
}

// log(B - A) over j = from, from + step, .., to (times step), and j = J.
static double dplus_window(double q, double n, double from, double to, double J, double step)
{
    double cnt = to >= from ? std::floor((to - from) / step) + 1 : 0;
    bool last = to < J;
    R_xlen_t len = (R_xlen_t) cnt + last;
    // malloc, not R: any thread may take a density; NaN where memory fails
    double buf[2 * stack_terms];
    double *heap = len <= stack_terms ? NULL : (double *) std::malloc(2 * sizeof(double) * len);
    if (len > stack_terms && !heap)
        return NAN;
    double *lb = heap ? heap : buf;
    double *la = lb + len;
    dplus_terms(q, n, from, step, cnt, last, J, lb, la);
    double top = r_max(lb, len);
    dd sb = {0, 0}, sa = {0, 0};
    for (R_xlen_t k = 0; k < len; k++)
        sb = dd_add_d(sb, std::exp(lb[k] - top));
    for (R_xlen_t k = 0; k < len; k++)
        sa = dd_add_d(sa, std::exp(la[k] - top));
    std::free(heap);
    double s = (sb.hi + sb.lo) - (sa.hi + sa.lo);
    return top + std::log(s);
}

// dplus_window() at a stride where the window is wide: accepted where the
// two interleaved grids of the stride agree to 2^-36, or 2^-40 of |log| far
// below 1 (the terms' own rounding, as in log_plus()), divided by 4
// otherwise.
static double dplus_strided(double q, double n, double from, double to, double J, double step)
{
    while (step > 1) {
        double h = 2 * std::floor(step / 2);
        double a = dplus_window(q, n, from, to, J, h);
        double b = dplus_window(q, n, from + h / 2, to, J, h);
        double d = std::fabs(a - b);
        if (std::isfinite(a) && std::isfinite(b) && d <= rmax(0x1p-36, 0x1p-40 * std::fabs(a)))
            return (rmax(a, b) + std::log1p(std::exp(-d))) - log_two;
        step = std::floor(step / 4);
    }
    return dplus_window(q, n, from, to, J, 1);
}

// log(-dP+/dq) for 0 < q < 1 (-Inf where no term has p < 1).
static double log_dplus(double q, double n)
{
    double J = std::floor(n * (1 - q));
    J = rmin(J - (q + J / n >= 1 ? 1 : 0), n - 1);
    if (J < 0)
        return -INFINITY;
    if (J + 1 <= whole_terms)
        return dplus_window(q, n, 0, J, J, 1);
    double ps = phi_min(q);
    double js = n * (ps - q);
    double cur = d2phi(ps, q);
    double delta = ((log_tol + 0.5 * std::log((2 * M_PI) * n)) + 2 * std::log(n)) + 4;
    double half = std::sqrt(((2 * n) * delta) / cur);
    if (std::isnan(half) || half < 1)
        half = 1;
    double from = rmax(0, std::floor(js - half));
    double to = rmin(J, std::ceil(js + half));
    double sd = std::sqrt(n / cur);
    for (;;) {
        double step = (to - from) + 1 > 65536 && std::isfinite(sd) ? rmax(1, std::floor(sd / 16)) : 1;
        double val = dplus_strided(q, n, from, to, J, step);
        if (from == 0 && to >= J - 1)
            return val;
        double lb = outside_log_bound(q, n, from, to, J) + std::log(n * n + 1 / q);
        if (!std::isnan(lb) && lb <= val - log_tol)
            return val;
        double w = (to - from) / 4 + 1;
        from = rmax(0, std::floor(from - w));
        to = rmin(J, std::ceil(to + w));
    }
}

// log(-dP+/dq) as hi + lo: where the window would be long, or where
// pvemdar()'s upper tail takes the bell's strided sum, the derivative of the
// double-double sum that gives that tail (dplus_log_fine_parts()), tens to
// a few hundred terms on strided grids where log_dplus() takes each of
// hundreds to thousands (*fine = 1); log_dplus() elsewhere (lo = 0, *fine =
// 0).
static dd log_dplus_dd(double q, double n, int *fine)
{
    double hi = NAN, lo = 0;
    if (std::floor(n * (1 - q)) + 1 > whole_terms || plus_bell_applies(q, n))
        dplus_log_fine_parts(q, n, &hi, &lo);
    *fine = !std::isnan(hi);
    if (!*fine)
        return dd{log_dplus(q, n), 0};
    return dd{hi, lo};
}

// ---- the derivative of the asymptotic expansion ------------------------------
//
// The log of the expansion's smaller tail l(q) is smooth (analytic) in q, and
// its value is known to about a unit in the last place of |l|, so an
// eighth-order centred difference with step q/200 gives l' to about 1e-14
// relative (the truncation, of order (1/200)^8 times l's ninth derivative
// scaled by q^9, is far below that). The density is exp(l) |l'|, whichever
// tail l belongs to.
static double expansion_log_density(double q, double n)
{
    static const double w[9] = {1.0 / 280, -4.0 / 105, 1.0 / 5, -4.0 / 5, 0,
                                4.0 / 5, -1.0 / 5, 4.0 / 105, -1.0 / 280};
    int lower = std::sqrt(n) * q < asym_switch;
    double h = q / 200;
    double l[9];
    dd s = {0, 0};
    for (int k = 0; k < 9; k++) {
        l[k] = asymptotic_log_tail(q + h * (double) (k - 4), n, lower);
        s = dd_add_d(s, l[k] * w[k]);
    }
    return l[4] + std::log(std::fabs((s.hi + s.lo) / h));
}

// ---- the density for one pair ------------------------------------------------

// The log density from an evaluator's three numbers (P, density, log
// density): the log of the density where it is a normal double, else the
// log the routine kept apart from its exponent (whose exponent times log(2)
// costs a few more roundings).
static double evaluator_log(const double *res)
{
    double d = res[1];
    if (std::isnan(d))
        return NA_REAL;
    return d > 1e-300 ? std::log(d) : res[2];
}

// The order of the matrix power's density for a pair, as a double.
static double density_order(double q, double n)
{
    return 2 * std::trunc(n * q) + 1;
}

// Where the matrix power's density for (q, n) would exceed the memory budget.
static bool over_memory(double q, double n, double *need)
{
    *need = density_matrix_memory((int) n, (int) density_order(q, n));
    return *need > max_memory();
}

// The density on (1/(2n), 1/n), 2n n! (2q - 1/n)^(n-1) = 2 n^2 (n!/n^n)
// (2nq - 1)^(n-1), and its log in *lg.
static double closed_density(double q, double n, double *lg)
{
    double v = order_one(q, n, n - 1, lg);
    *lg += log_two + 2 * std::log(n);
    return v * (2 * n * n);
}

// The log density from the one-sided sum, as hi + lo: on region_half 2 D(q)
// with D = -dP+/dq; on region_sum the derivative of the form the upper tail
// takes (upper_tail.cpp), 2 P+(q) - 2 (1 - 4q/3) P+(2q), where its second
// term can reach the result,
//   2 D(q) - 4 (1 - 4q/3) D(2q) - (8/3) P+(2q),
// else 2 D(q) (1 - 4 (P+)^3), whose factor is then below rounding. (At n =
// 1e4, sqrt(n) q = 2.15 the plain form's 1 - 4 (P+)^3 leaves the density
// 3e-14 off a high-precision reference, the refined one 2e-15; at n = 30 ..
// 100, sqrt(n) q = 2.3 .. 2.5, up to 1e-14 and 3e-15 off exact rationals.) *fine:
// whether D came from the double-double sum, whose log keeps its low part
// (elsewhere lo = 0).
static dd sum_log_density(int region, double q, double n, double lp, int *fine)
{
    dd ld = log_dplus_dd(q, n, fine);
    double f = 0;
    if (region == region_sum) {
        if (std::isnan(lp))
            lp = log_plus(q, n, plus_rel, 0);
        double corr = upper_sum_correction(lp, q, n);
        if (corr == 0) {
            f = std::log1p(-4 * std::exp(3 * lp));
        } else {
            // corr = log(1 - (1 - 4q/3) P+(2q) / P+(q))
            int fine2;
            double l0 = ld.hi + ld.lo, a = 1 - 4 * q / 3;
            double c = (2 * a) * std::exp(log_dplus_dd(2 * q, n, &fine2).hi - l0) +
                (4.0 / 3) * (-std::expm1(corr) / a) * std::exp(lp - l0);
            f = std::log1p(-c);
        }
    }
    if (!*fine)
        return dd{region == region_half ? log_two + ld.hi : (log_two + ld.hi) + f, 0};
    return dd_add_d(dd_add(ld, dd_ln2), f);
}

// The log density by the formulas that need no evaluator, for the pair's
// region (density_region()); region_vector and region_matrix are left to
// the caller.
static double closed_log_density(int region, double q, double n, double lp)
{
    switch (region) {
    case region_closed: {
        double l;
        closed_density(q, n, &l);
        return l;
    }
    case region_half:
    case region_sum: {
        int fine;
        dd l = sum_log_density(region, q, n, lp, &fine);
        return l.hi + l.lo;
    }
    case region_asymptotic:
        return expansion_log_density(q, n);
    }
    return -INFINITY;
}

// log density of D_n^+ (and D_n^-): (1 + q)^(n-2) (1 + n q) from the closed
// form q (1 + q)^(n-1) of the lower tail on [0, 1/n), -dP+/dq beyond; as hi
// + lo, *fine as for log_dplus_dd() (0 elsewhere).
static dd onesided_log_density_dd(double q, double n, int *fine)
{
    *fine = 0;
    if (q >= 0 && n * q < 1 && q < 1)
        return dd{(n - 2) * std::log1p(q) + std::log1p(n * q), 0};
    if (n * q >= 1 && q < 1) {
        // where n q is small the alternating sum's derivative has few terms,
        // while the upper sum, beyond whole_terms terms, is long and its
        // B - A cancels to the small lower tail's slope
        double l = n > whole_terms ? log_lower_dplus(q, n) : NAN;
        if (!std::isnan(l))
            return dd{l, 0};
        return log_dplus_dd(q, n, fine);
    }
    return dd{-INFINITY, 0};
}

static double onesided_log_density(double q, double n)
{
    int fine;
    dd l = onesided_log_density_dd(q, n, &fine);
    return l.hi + l.lo;
}

// Where onesided_log_density() takes the alternating sum, which needs the
// main thread.
static int density_needs_main(double q, double n)
{
    return n > whole_terms && onesided_needs_main(q, n, 1);
}

// The log density where an evaluator would give it, from the eigenpairs as
// the distribution function takes them (eigen_density_form()): the dominant
// one where the others' share is below rounding, the spectral sum where its
// time beats the evaluators' (O(m) time and memory); NaN elsewhere, or
// where the iteration or the sum's bound declined, which leaves the pair to
// the evaluator. Where value is given, the spectral sum's density itself
// goes there where it is a normal double (exp() of its log would cost |log|
// ulps), else NaN.
static double perron_log_density(int region, double q, double n, double *value = nullptr)
{
    if (value)
        *value = NAN;
    int form = region == region_vector || region == region_matrix ? eigen_density_form(q, n) : 0;
    if (!form)
        return NAN;
    double res[3];
    if (form == 1)
        perron_density((int) n, q, res);
    else
        spectral_density((int) n, q, res);
    if (std::isnan(res[1]))
        return NAN;
    if (value && form == 2 && res[1] > 1e-300)
        *value = res[1];
    return evaluator_log(res);
}

int density_pair(double q, double n, int two_sided, double *out, int off_main)
{
    if (!two_sided) {
        if (off_main && density_needs_main(q, n))
            return needs_main;
        *out = onesided_log_density(q, n);
        return 0;
    }
    double lp;
    int r = density_region(q, n, &lp);
    double pv = perron_log_density(r, q, n);
    if (!std::isnan(pv)) {
        *out = pv;
        return 0;
    }
    if (r == region_vector || r == region_matrix) {
        if (off_main)
            return needs_main;
        int ni = (int) n;
        double res[3], need;
        if (r == region_matrix) {
            if (over_memory(q, n, &need))
                return refused_memory;
            density_matrix(q, ni, res);
        } else {
            density_vector(&q, &ni, 1, res);
        }
        *out = evaluator_log(res);
        return 0;
    }
    *out = closed_log_density(r, q, n, lp);
    return 0;
}

// ---- the R entry points ------------------------------------------------------

// One call of dvemdar(): its flags, the count of pairs for the vector
// recurrence and the first pair of largest order for the matrix power (-1
// if none).
struct d_call {
    int lg, two;
    R_xlen_t nvec, big;
};

// A pair's density where a formula gives it; else out[i] keeps q, aux[i]
// n and state the evaluator's region (vector or matrix). Returns 1 where the
// eigenpairs answered (up to 10 ms a pair at n = 1e9). Calls no R.
static int d_answer(pairs *pp, R_xlen_t i, double q, double nr, void *ctx)
{
    d_call *c = (d_call *) ctx;
    double *out = pp->out, *sz = pp->aux;
    int lg = c->lg;
    if (!c->two) {
        // the value from a double-double log, as for the two-sided sum below
        int fine;
        dd v = onesided_log_density_dd(q, nr, &fine);
        out[i] = lg ? v.hi + v.lo : fine ? dd_exp_value(v) : std::exp(v.hi);
        return 0;
    }
    double lp, pd;
    int r = density_region(q, nr, &lp);
    double pv = perron_log_density(r, q, nr, &pd);
    if (!std::isnan(pv)) {
        out[i] = lg ? pv : !std::isnan(pd) ? pd : std::exp(pv);
        return 1;
    }
    if (r == region_vector || r == region_matrix) {
        pp->state[i] = r;
        sz[i] = nr;
        out[i] = q;      // kept for the evaluation
        if (r == region_vector)
            c->nvec++;
        else if (c->big < 0 || density_order(q, nr) > density_order(out[c->big], sz[c->big]))
            c->big = i;
        return 0;
    }
    if (r == region_closed && !lg) {
        // the value itself: exp() of its log would cost |log| ulps
        double l;
        out[i] = closed_density(q, nr, &l);
        return 0;
    }
    if ((r == region_half || r == region_sum) && !lg) {
        // likewise from a double-double log
        int fine;
        dd l = sum_log_density(r, q, nr, lp, &fine);
        out[i] = fine ? dd_exp_value(l) : std::exp(l.hi);
        return 0;
    }
    double v = closed_log_density(r, q, nr, lp);
    out[i] = lg ? v : std::exp(v);
    return 0;
}

static void d_each(pairs *pp, R_xlen_t i, double q, double nr, void *ctx)
{
    // a long vector of the eigenpairs' pairs stays interruptible
    if (d_answer(pp, i, q, nr, ctx))
        progress_poll();
}

// d_answer() off the main thread (pair_split); a NaN (memory failed) and
// the one-sided alternating sum are left to the main thread.
static int d_each_off_main(pairs *pp, R_xlen_t i, double q, double nr, void *part)
{
    if (!((const d_call *) part)->two && density_needs_main(q, nr))
        return 0;
    d_answer(pp, i, q, nr, part);
    return !(pp->state[i] == 0 && std::isnan(pp->out[i]));
}

// A chunk's context: the call's flags, nothing counted yet.
static void d_part(void *part, const void *ctx)
{
    d_call *c = (d_call *) part;
    *c = *(const d_call *) ctx;
    c->nvec = 0;
    c->big = -1;
}

// Chunks come in pair order: the first pair of largest order stays first.
static void d_merge(void *ctx, const void *part, const pairs *pp)
{
    d_call *c = (d_call *) ctx;
    const d_call *k = (const d_call *) part;
    const double *out = pp->out, *sz = pp->aux;
    c->nvec += k->nvec;
    if (k->big >= 0 &&
        (c->big < 0 || density_order(out[k->big], sz[k->big]) > density_order(out[c->big], sz[c->big])))
        c->big = k->big;
}

static const pair_split d_split = {d_each_off_main, sizeof(d_call), d_part, d_merge};

// The matrix power's refusal, judged at the first pair of largest order;
// then the vector recurrence's pairs together (one progress bar), the
// matrix power's one at a time.
static void d_after(pairs *pp, void *ctx)
{
    d_call *c = (d_call *) ctx;
    double *out = pp->out, *sz = pp->aux;
    int *st = pp->state;
    R_xlen_t len = pp->len, nvec = c->nvec, big = c->big;
    int lg = c->lg;
    double need;
    if (big >= 0 && over_memory(out[big], sz[big], &need))
        refuse_density_memory(sz[big], density_order(out[big], sz[big]), need);

    if (nvec > 0) {
        if (nvec > INT_MAX / 3)
            Rf_error("too many pairs for the vector recurrence at once");
        SEXP ed = Rf_protect(Rf_allocVector(REALSXP, nvec));
        SEXP en = Rf_protect(Rf_allocVector(INTSXP, nvec));
        SEXP ev = Rf_protect(Rf_allocVector(REALSXP, 3 * nvec));
        R_xlen_t k = 0;
        for (R_xlen_t i = 0; i < len; i++)
            if (st[i] == region_vector) {
                REAL(ed)[k] = out[i];
                INTEGER(en)[k] = (int) sz[i];
                k++;
            }
        density_vector(REAL(ed), INTEGER(en), (int) nvec, REAL(ev));
        k = 0;
        for (R_xlen_t i = 0; i < len; i++)
            if (st[i] == region_vector) {
                double v = evaluator_log(REAL(ev) + 3 * k);
                out[i] = lg ? v : std::exp(v);
                k++;
            }
        Rf_unprotect(3);
    }
    for (R_xlen_t i = 0; i < len; i++)
        if (st[i] == region_matrix) {
            double three[3];
            density_matrix(out[i], (int) sz[i], three);
            double v = evaluator_log(three);
            out[i] = lg ? v : std::exp(v);
        }
}

// dvemdar() for x and n, recycled as R's d-functions do (run_pairs()). The
// options are checked first, then the arguments (classed ones by the
// caller). Where the matrix power's density would exceed the memory
// budget, that is refused for the largest order before any evaluator runs.
extern "C" SEXP vemdar_d(SEXP x, SEXP n, SEXP log_d, SEXP alternative)
{
    check_pair_args(x, "x", n);
    d_call c;
    c.lg = flag_arg(log_d, "log");
    c.two = two_sided_arg(alternative);
    c.nvec = 0;
    c.big = -1;
    return run_pairs(x, n, 1, d_each, d_after, &c, &d_split);
}

// evaluator_log() over the columns of a 3 x k matrix, for tests and
// benchmarks that call an evaluator's density directly.
extern "C" SEXP vemdar_evaluator_log(SEXP m)
{
    options_read();
    if (TYPEOF(m) != REALSXP || XLENGTH(m) % 3 != 0)
        Rf_error("vemdar_evaluator_log: a double matrix of 3 rows is needed");
    R_xlen_t k = XLENGTH(m) / 3;
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, k));
    for (R_xlen_t i = 0; i < k; i++)
        REAL(res)[i] = evaluator_log(REAL(m) + 3 * i);
    Rf_unprotect(1);
    return res;
}

// perron_density() for tests: a 3 x length(d) matrix of P, the density and
// its log, at any pair it accepts (not only where dvemdar() takes it); the
// slope from the recurrence at every order where recurrence is TRUE.
extern "C" SEXP vemdar_dperron(SEXP d, SEXP n, SEXP recurrence)
{
    if (TYPEOF(d) != REALSXP || TYPEOF(n) != INTSXP || XLENGTH(n) != XLENGTH(d))
        Rf_error("vemdar_dperron: d and n must be double and integer of one length");
    if (TYPEOF(recurrence) != LGLSXP || XLENGTH(recurrence) != 1)
        Rf_error("vemdar_dperron: recurrence must be TRUE or FALSE");
    int by_rec = LOGICAL(recurrence)[0] == TRUE;
    R_xlen_t len = XLENGTH(d);
    SEXP res = Rf_protect(Rf_allocMatrix(REALSXP, 3, (int) len));
    for (R_xlen_t i = 0; i < len; i++)
        perron_density(INTEGER(n)[i], REAL(d)[i], REAL(res) + 3 * i, by_rec);
    Rf_unprotect(1);
    return res;
}

// spectral_density() for tests: a 4 x length(d) matrix of P, the density,
// its log and the count of modes, at the margin scale (0: the default).
extern "C" SEXP vemdar_dspectral(SEXP d, SEXP n, SEXP scale)
{
    if (TYPEOF(d) != REALSXP || TYPEOF(n) != INTSXP || XLENGTH(n) != XLENGTH(d))
        Rf_error("vemdar_dspectral: d and n must be double and integer of one length");
    if (TYPEOF(scale) != REALSXP || XLENGTH(scale) != 1)
        Rf_error("vemdar_dspectral: scale must be a number");
    R_xlen_t len = XLENGTH(d);
    SEXP res = Rf_protect(Rf_allocMatrix(REALSXP, 4, (int) len));
    for (R_xlen_t i = 0; i < len; i++) {
        double *o = REAL(res) + 4 * i;
        int modes;
        spectral_density(INTEGER(n)[i], REAL(d)[i], o, REAL(scale)[0], &modes);
        o[3] = modes;
    }
    Rf_unprotect(1);
    return res;
}
