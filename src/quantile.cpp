// The quantile function behind qvemdar(): per pair, the closed forms at the
// ends of the support inverted directly, and elsewhere a search on the log
// of the tail whose probability is at most 1/2, with pvemdar()'s own values
// (p_pair()) or the one-sided tail; the two-sided search starts from the
// root of a model of the tail that costs far less than a value. The
// bracketed searches are Brent's zero finder with the arithmetic of R's
// uniroot(), so that a quantile is the same double whether R or this file
// drives the search.
//
// Nothing here owns memory: an evaluation, and the check for an interrupt
// before each, may longjmp (an interrupt, a time limit, an evaluator's
// error) out of any frame below the entry point.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "choose.h"
#include "cost_model.h"
#include "density.h"
#include "density_function.h"
#include "distribution.h"
#include "double_double.h"
#include "expansion.h"
#include "onesided.h"
#include "progress.h"
#include "pair_driver.h"
#include "quantile.h"
#include "r_arith.h"
#include "r_vectors.h"
#include "refusal.h"


// While a worker thread answers a pair (pair_split), where to mark it for
// the main thread: whatever would call R (an evaluator, a warning, a
// refusal) marks it instead, and the search ends as after a refusal. NULL
// on the main thread.
static thread_local int *off_main_defer = NULL;

// ---- the zero finder -----------------------------------------------------------

typedef double (*root_fn)(double x, void *info);

// A value as R's zero finder takes it from the function: -Inf as the most
// negative double, NaN and Inf as the largest.
static double finite_value(double v)
{
    if (std::isfinite(v))
        return v;
    return v == -INFINITY ? -DBL_MAX : DBL_MAX;
}

// Brent's method on [a, b] with f(a) = fa, f(b) = fb of opposite signs:
// interpolation (secant or inverse quadratic) where it stays inside the
// bracket and shrinks it fast enough, bisection otherwise, until the
// bracket is within 2 eps |b| + tol / 2. *maxit: iterations on entry, -1 on
// return if they did not suffice.
static double brent_zero(double a, double b, double fa, double fb, root_fn f, void *info,
                         double tol, int *maxit)
{
    double c = a, fc = fa;
    int left = *maxit + 1;
    if (fa == 0) {
        *maxit = 0;
        return a;
    }
    if (fb == 0) {
        *maxit = 0;
        return b;
    }
    while (left--) {
        double prev_step = b - a;
        if (std::fabs(fc) < std::fabs(fb)) {
            // b is the best approximation
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        double tol_act = 2 * DBL_EPSILON * std::fabs(b) + tol / 2;
        double new_step = (c - b) / 2;
        if (std::fabs(new_step) <= tol_act || fb == 0) {
            *maxit -= left;
            return b;
        }
        if (std::fabs(prev_step) >= tol_act && std::fabs(fa) > std::fabs(fb)) {
            double p, q, cb = c - b;
            if (a == c) {
                double t1 = fb / fa;
                p = cb * t1;
                q = 1.0 - t1;
            } else {
                double t1, t2;
                q = fa / fc;
                t1 = fb / fc;
                t2 = fb / fa;
                p = t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1.0));
                q = (q - 1.0) * (t1 - 1.0) * (t2 - 1.0);
            }
            if (p > 0)
                q = -q;
            else
                p = -p;
            if (p < (0.75 * cb * q - std::fabs(tol_act * q) / 2) &&
                p < std::fabs(prev_step * q / 2))
                new_step = p / q;
        }
        if (std::fabs(new_step) < tol_act)
            new_step = new_step > 0 ? tol_act : -tol_act;
        a = b;
        fa = fb;
        b += new_step;
        fb = finite_value(f(b, info));
        if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
            c = a;
            fc = fa;
        }
    }
    *maxit = -1;
    return b;
}

static double sign_of(double x) { return x > 0 ? 1 : x < 0 ? -1 : x; }

// uniroot(f, c(lower, upper), f.lower = fl, f.upper = fu, tol = tol,
// maxiter = maxit)$root, NaN where uniroot() stops with an error (no
// bracket, an NA end value).
static double uniroot(root_fn f, void *info, double lower, double upper, double fl, double fu,
                      double tol, int maxit)
{
    if (!(lower < upper) || std::isnan(fl) || std::isnan(fu) || !(sign_of(fl) * sign_of(fu) <= 0))
        return NAN;
    int it = maxit;
    double r = brent_zero(lower, upper, fl, fu, f, info, tol, &it);
    if (it < 0 && off_main_defer)
        *off_main_defer = 1;
    else if (it < 0)
        Rf_warningcall(R_NilValue, "_NOT_ converged in %d iterations", maxit);
    return r;
}

// The same with the end values from f.
static double uniroot_ends(root_fn f, void *info, double lower, double upper, double tol,
                           int maxit)
{
    return uniroot(f, info, lower, upper, f(lower, info), f(upper, info), tol, maxit);
}

// ---- the equation ----------------------------------------------------------------

// One pair's equation log P(tail) - lp = 0, and why it stopped if an
// evaluation was refused.
struct search {
    double n, lp;
    int lower, two_sided;
    int refused;        // p_pair()'s or density_pair()'s code, 0 if none
    double refused_q;
};

static void refuse(search *s, int code, double q)
{
    s->refused = code;
    s->refused_q = q;
    if (off_main_defer)
        *off_main_defer = 1;
}

// log P(tail) - lp at q; an evaluator's value that underflowed still orders
// the search. After a refusal 0, which ends a bracketed search at once.
static double gap(double q, void *info)
{
    search *s = (search *) info;
    if (s->refused)
        return 0;
    // an interrupt or a time limit is honoured between evaluations (off the
    // main thread, between chunks): the one-sided sum does not poll
    if (!off_main_defer)
        progress_poll();
    double v;
    if (s->two_sided) {
        int r = p_pair(q, s->n, s->lower, 1, method_auto, &v, off_main_defer != NULL);
        if (r) {
            refuse(s, r, q);
            return 0;
        }
    } else {
        if (off_main_defer && onesided_needs_main(q, s->n, 0)) {
            refuse(s, needs_main, q);
            return 0;
        }
        v = onesided_log_tail(q, s->n, s->lower);
    }
    v -= s->lp;
    return v == -INFINITY ? -DBL_MAX : v;
}

static double max2(double a, double b) { return b > a ? b : a; }
static double min2(double a, double b) { return b < a ? b : a; }

// ---- Newton steps in a bracket --------------------------------------------------

// The slope of the gap at q, r = gap(q), from the density, d/dq log P(tail)
// = +-density / P(tail), where the density costs far less than a value:
// the closed forms, the one-sided sum's lower tail by its few alternating
// terms. Elsewhere (the evaluators or the dominant eigenvalue, the
// one-sided upper sum) it costs one to a thousand values, and a secant step, which
// converges about as fast per value, is taken instead. 0 if not taken, -1
// after a refused density (recorded in s), 1 with the slope in *slope.
static int density_slope(search *s, double q, double r, double *slope)
{
    double n = s->n, ld;
    if (s->two_sided) {
        double lp;
        int region = density_region(q, n, &lp);
        if (region == region_vector || region == region_matrix)
            return 0;
        int code = density_pair(q, n, 1, &ld, off_main_defer != NULL);
        if (code) {
            refuse(s, -code, q);
            return -1;
        }
    } else {
        if (n * q < 1)
            ld = (n - 2) * std::log1p(q) + std::log1p(n * q);
        else if (off_main_defer && onesided_needs_main(q, n, 1)) {
            refuse(s, needs_main, q);
            return -1;
        } else
            ld = log_lower_dplus(q, n);
        if (std::isnan(ld))
            return 0;
    }
    double v = std::exp(ld - (r + s->lp));
    *slope = s->lower ? v : -v;
    return 1;
}

// The limit law's slope of the gap, for a first step without a density:
// log P(tail) of Kolmogorov's law at sqrt(n) q (two-sided), of exp(-2 x^2)
// and its complement (one-sided), differentiated.
static double limit_slope(const search *s, double q)
{
    double rn = std::sqrt(s->n), x = rn * q;
    if (s->two_sided) {
        double h = 1e-5 * x;
        return rn * (kolmogorov_log_tail(x + h, s->lower) - kolmogorov_log_tail(x - h, s->lower)) /
            (2 * h);
    }
    double g = 2 * x * x, dg = 4 * x * rn;
    return s->lower ? dg * std::exp(-g) / -std::expm1(-g) : -dg;
}

// Root of the gap in [a, b] (fa = gap(a), fb = gap(b) of opposite signs)
// by Newton steps from q (with dens, the density's slope where cheap; else
// the secant through the last two values, at the first slope0, or the
// limit law's slope where slope0 is NaN), each kept inside the bracket the
// values so far leave, else the bracket halved (in log q where it spans
// more than a factor 4). Accepted once a step would move q by at most 4
// ulps (inside the bracket, or anywhere with tol > 0) or the gap is within
// tol (the step then taken if it stays in the bracket and is short,
// without a value more), the gap is 0, the bracket is within 4 ulps, or
// the residual stalls at the values' rounding.
// The gap is monotone and smooth between the lattice points k/(2n), so near
// the root the steps converge superlinearly: a few values from a start of
// a few digits. NaN after a refusal or 100 steps.
static double newton_root(search *s, double q, double a, double b, double fa, double fb,
                          double slope0, double tol, int dens)
{
    if (!(fa * fb <= 0) || std::isnan(fa) || std::isnan(fb))
        return NAN;
    // a root at an end (such as the lattice point 1/n, where the slope
    // jumps) is taken there: steps towards it would only halve the bracket
    if (std::fabs(fa) <= tol)
        return a;
    if (std::fabs(fb) <= tol)
        return b;
    if (!(q > a && q < b))
        q = a > 0 && b > 4 * a ? std::sqrt(a * b) : a + (b - a) / 2;
    double q_prev = NAN, r_prev = NAN, best = NAN, r_best = INFINITY;
    bool stepped = false;
    for (int it = 0; it < 100; it++) {
        double r = gap(q, s);
        if (s->refused)
            return NAN;
        if (r == 0)
            return q;
        bool close = std::fabs(r) <= tol;
        // a short Newton or secant step that does not reduce the residual
        // has reached the values' own rounding (up to 1e-10 of log P at n
        // near 2^31, where the lower tail is the complement of a sum near 1):
        // the best so far. (Halving steps near a kink reduce it by half.)
        if (stepped && std::fabs(q - q_prev) <= 1e-8 * q && std::fabs(r) >= std::fabs(r_prev))
            return std::fabs(r) < r_best ? q : best;
        if (std::fabs(r) < r_best) {
            best = q;
            r_best = std::fabs(r);
        }
        if ((r > 0) == (fa > 0)) {
            a = q;
            fa = r;
        } else {
            b = q;
            fb = r;
        }
        if (b - a <= 4 * DBL_EPSILON * b)
            return std::fabs(fa) < std::fabs(fb) ? a : b;
        double slope;
        int got = dens ? density_slope(s, q, r, &slope) : 0;
        if (got < 0)
            return NAN;
        if (!got && !std::isnan(q_prev))
            slope = (r - r_prev) / (q - q_prev);
        else if (!got)
            slope = std::isnan(slope0) ? limit_slope(s, q) : slope0;
        q_prev = q;
        r_prev = r;
        double next = q - r / slope;
        bool inside = std::isfinite(next) && next > a && next < b;
        bool tiny = std::isfinite(next) && std::fabs(next - q) <= 4 * DBL_EPSILON * q;
        // a tiny step out of the bracket is the values' rounding where the
        // caller knows it (tol > 0); without, the bracket is halved
        if (close || (tiny && (inside || tol > 0)))
            return inside && std::fabs(next - q) <= 1e-8 * q ? next : q;
        if (inside) {
            q = next;
            stepped = true;
        } else {
            q = a > 0 && b > 4 * a ? std::sqrt(a * b) : a + (b - a) / 2;
            stepped = false;
        }
    }
    return NAN;
}

// ---- the Kolmogorov limit ---------------------------------------------------------

static double kolmogorov_gap(double x, void *info)
{
    const search *s = (const search *) info;
    return kolmogorov_log_tail(x, s->lower) - s->lp;
}

// x with log P(K < x) (or log P(K > x)) = lp for the Kolmogorov limit K,
// NaN where there is no bracket in [0.05, 40].
static double kolmogorov_quantile(double lp, int lower)
{
    search s = {0, lp, lower, 0, 0, 0};
    return uniroot_ends(kolmogorov_gap, &s, 0.05, 40, 1e-10, 1000);
}

// log(2 sum_{k=1}^{20} (-1)^(k-1) exp(-2 k^2 x^2)) - lp, the sum accumulated
// in double-double.
static double limit_upper_gap(double x, void *info)
{
    double lp = *(const double *) info;
    double x2 = x * x;
    dd s = {0, 0};
    for (int k = 1; k <= 20; k++) {
        double t = std::exp(-2.0 * (double) (k * k) * x2);
        s = dd_add_d(s, k % 2 ? t : -t);
    }
    return std::log(2 * (s.hi + s.lo)) - lp;
}

// x with P(K > x) = exp(lp) for the Kolmogorov limit.
static double kolmogorov_upper_quantile(double lp)
{
    // below about 1e-8 the first term alone has the digits needed
    if (lp < -18)
        return std::sqrt((log_two - lp) / 2);
    return uniroot_ends(limit_upper_gap, &lp, 0.3, 6, 1e-10, 1000);
}

// ---- a model of the tail, for the start ---------------------------------------------

// The two-sided models, each cheap beside an evaluation: the expansion
// (near the bulk), the one-sided sum's largest term (the upper tail far
// out) and Kolmogorov's limit with its first correction, K0(x + 1/(6
// sqrt(n))) (where the expansion is not a probability).
enum { model_expansion, model_peak, model_limit };

// log P(D_n >= q) from the one-sided sum's largest term: the terms t_j of P+
// follow a Gaussian in j about the peak p* = q + j/n of exp(-n phi) (width
// sqrt(n / phi''(p*))), so P+ is about the peak term times
// sqrt(2 pi n / phi''(p*)), times exp(1/(4n)), the next order measured
// (n = 20 .. 3e4, sqrt(n) q = 1 .. 7); then 2 P+ (1 - (P+)^3) as in
// model_gap(). From sqrt(n) q = 1.5 on it is off by 5e-6 .. 5e-5 in the
// log at n = 1000 (falling about as 1/n^2), its slope by under 1e-6
// relative.
static double peak_log_upper(double q, double n)
{
    double ps = phi_min(q);
    double j = n * (ps - q);
    double lb = (Rf_lgammafn(n + 1) - Rf_lgammafn(j + 1) - Rf_lgammafn(n - j + 1)) +
        (j * std::log(ps) + (n - j) * std::log1p(-ps));
    double l = std::log(q / ps) + lb + 0.5 * std::log(2 * M_PI * n / d2phi(ps, q)) + 1 / (4 * n);
    return log_two + l + std::log1p(-std::exp(3 * l));
}

static double model_log_tail(const search *s, int model, double q)
{
    double n = s->n;
    if (model == model_expansion)
        return asymptotic_log_tail(q, n, s->lower);
    if (model == model_peak)
        return peak_log_upper(q, n);
    double rn = std::sqrt(n);
    return kolmogorov_log_tail(rn * q + 1 / (6 * rn), s->lower);
}

// The root of model - lp near q in (lo, hi) by secant steps (the first on
// the limit law's slope) to about 1e-11 relative, and the model's slope
// there (a central difference) in *slope; NaN if the steps leave (lo, hi),
// the model is not finite or they do not settle in 30.
static double model_root(const search *s, int model, double q, double lo, double hi,
                         double *slope)
{
    double f = model_log_tail(s, model, q) - s->lp;
    double d = limit_slope(s, q);
    for (int it = 0; it < 30; it++) {
        if (!std::isfinite(f) || !std::isfinite(d) || d == 0)
            return NAN;
        double next = q - f / d;
        if (!(next > lo && next < hi))
            return NAN;
        double fn = model_log_tail(s, model, next) - s->lp;
        double step = next - q;
        if (next != q)
            d = (fn - f) / step;
        q = next;
        f = fn;
        if (std::fabs(step) <= 1e-11 * q) {
            // the last secants span too little for the slope's digits
            double h = 1e-5 * q;
            *slope = (model_log_tail(s, model, q + h) - model_log_tail(s, model, q - h)) / (2 * h);
            return q;
        }
    }
    return NAN;
}

// The model for (s, q) near the limit law's quantile q: in the upper tail
// from sqrt(n) q = 1.5 on, the largest term unless the expansion's bound
// is within 1e-9 of the tail; else the expansion where it is a
// probability, else the limit law.
static int choose_model(const search *s, double q)
{
    double n = s->n, x = std::sqrt(n) * q;
    if (!s->lower && x >= 1.5 && q < 1 && !(asymptotic_error(q, n) <= 1e-9 * std::exp(s->lp)))
        return model_peak;
    if (std::isfinite(asymptotic_log_tail(q, n, s->lower)))
        return model_expansion;
    return model_limit;
}

// Root of the gap from a model's root and slope: the first step on the
// model's slope, then secant steps on the values (newton_root()). A model
// within e of the log and its slope within d relative leave after the
// first step a residual of about e d, so that two or three values suffice.
// Accepted once the residual is within tol or as newton_root() accepts.
// NaN where the model has no root there, or the steps fail.
static double model_search(search *s, double lo, double hi, double flo, double fhi,
                           double tol)
{
    double n = s->n, lp = s->lp;
    double x = s->lower ? kolmogorov_quantile(lp, 1) : kolmogorov_upper_quantile(lp);
    if (std::isnan(x))
        return NAN;
    double rn = std::sqrt(n);
    // far out in the upper tail below n = 300 the one-sided sum is cheap
    // beside the largest term's model, and its own model closer
    // (upper_root())
    if (!s->lower && x >= 1.5 && n < 300)
        return NAN;
    double q = (x - 1 / (6 * rn)) / rn;
    if (!(q > lo && q < hi))
        q = x / rn;
    int model = choose_model(s, q);
    double slope;
    double q0 = model_root(s, model, q, lo, hi, &slope);
    if (std::isnan(q0) && model != model_limit) {
        model = model_limit;
        q0 = model_root(s, model, q, lo, hi, &slope);
    }
    if (std::isnan(q0))
        return NAN;
    return newton_root(s, q0, lo, hi, flo, fhi, slope, tol, 0);
}

// ---- the two-sided search ------------------------------------------------------------

// A root of the gap near q0 by secant steps, accepted once a step moves q
// by less than 4 ulps or the gap is 0; NaN if the steps leave (lo, hi),
// stall or take more than 12 values.
static double secant_root(search *s, double q0, double lo, double hi)
{
    if (!(q0 > lo && q0 < hi))
        return NAN;
    double q1 = q0 * (1 + 1e-4);
    double f0 = gap(q0, s), f1 = gap(q1, s);
    for (int i = 0; i < 10; i++) {
        if (s->refused)
            return NAN;
        if (f1 == 0)
            return q1;
        if (!std::isfinite(f0) || !std::isfinite(f1) || f1 == f0)
            return NAN;
        double q2 = q1 - f1 * (q1 - q0) / (f1 - f0);
        if (!std::isfinite(q2) || q2 <= lo || q2 >= hi)
            return NAN;
        if (std::fabs(q2 - q1) <= 4 * DBL_EPSILON * q2)
            return q2;
        q0 = q1;
        f0 = f1;
        q1 = q2;
        f1 = gap(q2, s);
    }
    return NAN;
}

// The one-sided sum's model of the upper tail and its proven bounds, each
// as log(...) - lp at q.
static double model_gap(double q, void *info)
{
    const search *s = (const search *) info;
    double l = log_plus(q, s->n, plus_rel, 0);
    return log_two + l + std::log1p(-std::exp(3 * l)) - s->lp;
}

static double bound_hi_gap(double q, void *info)            // of 2P+
{
    const search *s = (const search *) info;
    return log_two + log_plus(q, s->n, plus_rel, 0) - s->lp;
}

static double bound_lo_gap(double q, void *info)            // of 2P+ - P+^2
{
    const search *s = (const search *) info;
    double l = log_plus(q, s->n, plus_rel, 0);
    return log_two + l + std::log1p(-std::exp(l) / 2) - s->lp;
}

// Root of a decreasing g, searched first in [near_lo, near_hi], then in
// [lo, hi], on a bracket only; NaN if neither is one.
static double signed_root(root_fn g, void *info, double near_lo, double near_hi, double lo,
                          double hi)
{
    double br[2][2] = {{near_lo, near_hi}, {lo, hi}};
    for (int k = 0; k < 2; k++) {
        double a = br[k][0], b = br[k][1];
        if (!(a < b))
            continue;
        double gl = g(a, info), gu = g(b, info);
        if (std::isfinite(gl) && std::isfinite(gu) && gl >= 0 && gu <= 0)
            return uniroot(g, info, a, b, gl, gu, 1e-13 * a, 200);
    }
    return NAN;
}

// Root of the gap of log P(D_n >= q) (decreasing) from the one-sided sums,
// which locate it closely without an evaluator: the root qc of the model
// log(2P+(1 - (P+)^3)) - lp, whose relative error is below
// upper_sum_error(P+, n), is searched near the Kolmogorov limit's quantile,
// then the gap is evaluated there and corrected by Newton steps (on the
// slope from the density, or the model's) until the residual is within the
// evaluators' accuracy: one to three evaluations. The proven bounds
// 2P+ - (P+)^2 <= P(D_n >= q) <= 2P+ bracket the root if that fails. NaN if
// no bracket holds (the caller then searches the whole range).
static double upper_root(search *s, double lo, double hi)
{
    double n = s->n, lp = s->lp;
    double x = kolmogorov_upper_quantile(lp) / std::sqrt(n);
    double near_lo = max2(lo, x * 0.7), near_hi = min2(hi, x * 1.4);
    double qc = signed_root(model_gap, s, near_lo, near_hi, lo, hi);
    if (std::isnan(qc))
        return NAN;
    // accuracy of log P(D_n >= q) from the evaluators near the root
    double tol = max2(evaluator_error(n, 1) / std::exp(lp), 8 * DBL_EPSILON);
    double q = qc;
    // The exact slope, d/dq log P(D_n >= q) = -density / P(D_n >= q), where
    // the density is cheap; where it takes the matrix power or the
    // recurrence it costs more than the step it may save (about 1.5 times
    // the search's time at n = 100 and 1e4), and the model's slope is close
    // enough.
    double lpd;
    int region = density_region(qc, n, &lpd);
    int exact = !(region == region_matrix || region == region_vector);
    double h = 1e-6 * q;
    for (int step = 0; step < 3; step++) {
        double r = gap(q, s);
        if (s->refused)
            return NAN;
        if (std::fabs(r) <= tol)
            return q;
        double slope;
        if (exact) {
            double ld;
            int code = density_pair(q, n, 1, &ld, off_main_defer != NULL);
            if (code) {
                refuse(s, -code, q);
                return NAN;
            }
            slope = -std::exp(ld - (r + lp));
        } else {
            slope = (model_gap(q + h, s) - model_gap(q - h, s)) / (2 * h);
        }
        double q_new = q - r / slope;
        if (!std::isfinite(q_new) || q_new <= lo || q_new >= hi)
            break;
        if (std::fabs(q_new - q) <= 4 * DBL_EPSILON * q)
            return q_new;
        q = q_new;
    }
    // the proven bracket, searched with the evaluators
    double qa = signed_root(bound_hi_gap, s, near_lo, near_hi, lo, hi);
    double qb = signed_root(bound_lo_gap, s, near_lo, near_hi, lo, hi);
    if (std::isnan(qa) || std::isnan(qb))
        return NAN;
    double a = max2(lo, qb * (1 - 1e-9)), b = min2(hi, qa * (1 + 1e-9));
    double fl = gap(a, s), fu = gap(b, s);
    if (s->refused || !(fl >= 0 && fu <= 0))
        return NAN;
    return uniroot(gap, s, a, b, fl, fu, 1e-14 * a, 2000);
}

// Quantile of D_n from the log lp of a probability of the given tail.
static double q_two_sided(search *s, double lp, double n, int lower)
{
    // work on the tail whose probability is at most 1/2, where its log is
    // well conditioned
    if (lp > -log_two) {
        lp = log1m_exp(lp);
        lower = !lower;
    }
    if (lp == -INFINITY)
        return lower ? 1 / (2 * n) : 1;
    double lo, hi, flo, fhi;
    if (lower) {
        // closed form on (1/(2n), 1/n]: log P = n (log(2nq - 1) - 1) - log dpois(n, n)
        double ld = Rf_dpois(n, n, 1);
        double lmax = -n - ld;
        if (lp <= lmax)
            return (1 + std::exp((lp + ld) / n + 1)) / (2 * n);
        lo = 1 / n;
        hi = 1;
        flo = lmax - lp;
        fhi = -lp;
    } else {
        double q0 = max2(0.5, 1 - 1 / n);
        double lmax = log_two + n * std::log1p(-q0);
        if (lp <= lmax)
            return -std::expm1((lp - log_two) / n);
        lo = 1 / (2 * n);
        hi = q0;
        flo = -lp;
        fhi = lmax - lp;
    }
    *s = search{n, lp, lower, 1, 0, 0};
    // the values' rounding (that of lp and log P, about an ulp of |lp|)
    double tol = 8 * DBL_EPSILON * max2(1, std::fabs(lp));
    {
        double root = model_search(s, lo, hi, flo, fhi, tol);
        if (s->refused)
            return NAN;
        if (!std::isnan(root))
            return root;
    }
    // at large n a value costs microseconds (the expansion or a sum): secant
    // steps on it from the limit law's quantile, if they settle
    if (n >= 1e5) {
        double x0 = kolmogorov_quantile(lp, lower);
        if (!std::isnan(x0)) {
            double root = secant_root(s, x0 / std::sqrt(n), lo, hi);
            if (s->refused)
                return NAN;
            if (!std::isnan(root))
                return root;
        }
    }
    if (!lower) {
        double root = upper_root(s, lo, hi);
        if (s->refused)
            return NAN;
        if (!std::isnan(root))
            return root;
    } else {
        // the lower tail: Newton steps from the limit law's quantile, which
        // keep the evaluations near the root (an evaluator's cost grows
        // with n q)
        double x0 = kolmogorov_quantile(lp, lower);
        double root = newton_root(s, x0 / std::sqrt(n), lo, hi, flo, fhi, NAN, tol, 1);
        if (s->refused)
            return NAN;
        if (!std::isnan(root))
            return root;
    }
    return uniroot(gap, s, lo, hi, flo, fhi, 1e-300, 2000);
}

// ---- the one-sided search ------------------------------------------------------------

// log q (1 + q)^(n-1) - lp at q = e^t, the closed form on (0, 1/n].
static double closed_plus_gap(double t, void *info)
{
    const search *s = (const search *) info;
    return t + (s->n - 1) * std::log1p(std::exp(t)) - s->lp;
}

// Quantile of D_n^+ from the log lp of a probability of the given tail;
// the closed forms at the ends of the support are inverted directly.
static double q_one_sided(search *s, double lp, double n, int lower)
{
    if (lp > -log_two) {
        lp = log1m_exp(lp);
        lower = !lower;
    }
    if (lp == -INFINITY)
        return lower ? 0 : 1;
    *s = search{n, lp, lower, 0, 0, 0};
    double lo, hi, flo, fhi;
    if (lower) {
        // q (1 + q)^(n-1) on (0, 1/n], solved for log q
        double lmax = -std::log(n) + (n - 1) * std::log1p(1 / n);
        if (lp <= lmax) {
            double a = lp - 1 - (n - 1) * std::log1p(1 / n), b = -std::log(n);
            return std::exp(uniroot_ends(closed_plus_gap, s, min2(a, b), max2(a, b), 1e-300, 2000));
        }
        lo = 1 / n;
        hi = 1;
        flo = lmax - lp;
        fhi = -lp;
    } else {
        // (1 - q)^n on [1 - 1/n, 1)
        double lmax = -n * std::log(n);
        if (lp <= lmax)
            return -std::expm1(lp / n);
        lo = 0;
        hi = 1 - 1 / n;
        flo = -lp;
        fhi = lmax - lp;
    }
    // start from the limit law with its first correction, P(D_n^+ >= q) ~
    // exp(-2 n q^2 - 2 q / 3), and take Newton steps on the density
    double lup = lower ? log1m_exp(lp) : lp;
    double x = (std::sqrt(4.0 / 9 - 8 * n * lup) - 2.0 / 3) / (4 * n);
    double root = newton_root(s, x, lo, hi, flo, fhi, NAN, 0, 1);
    if (!std::isnan(root) || s->refused)
        return root;
    return uniroot(gap, s, lo, hi, flo, fhi, 2 * DBL_EPSILON * max2(lo, 1 / n), 2000);
}

static double quantile_pair(double lp, double n, int lower, int two_sided, int *refused,
                     double *refused_q)
{
    search s = {n, lp, lower, two_sided, 0, 0};
    double q = two_sided ? q_two_sided(&s, lp, n, lower) : q_one_sided(&s, lp, n, lower);
    *refused = s.refused;
    *refused_q = s.refused_q;
    return q;
}

// ---- the R entry point ------------------------------------------------------------

// One call of qvemdar(): its flags.
struct q_call {
    int lower, logp, two;
};

double quantile_value(double x, double nr, int lower, int logp, int two)
{
    int refused;
    double rq;
    double q = quantile_pair(logp ? x : std::log(x), nr, lower, two, &refused, &rq);
    if (refused) {
        double m = 2 * std::trunc(nr * rq) + 1;
        if (refused < 0)
            refuse_density_memory(nr, m, density_matrix_memory((int) nr, (int) m));
        refuse_auto(nr, m);
    }
    return q;
}

// p outside [0, 1] (log.p: above 0) gives NaN and the warning: 0 then.
static int p_inside(const q_call *c, pairs *pp, R_xlen_t i, double x)
{
    if (c->logp ? x <= 0 : x >= 0 && x <= 1)
        return 1;
    pp->out[i] = R_NaN;
    pp->nan = 1;  // one warning for both causes, as R's q-functions give
    return 0;
}

// A pair's quantile. A refused evaluation ends the call with its error.
static void q_each(pairs *pp, R_xlen_t i, double x, double nr, void *ctx)
{
    q_call *c = (q_call *) ctx;
    int logp = c->logp;
    if (!p_inside(c, pp, i, x))
        return;
    pp->out[i] = quantile_value(x, nr, c->lower, logp, c->two);
}

// q_each() off the main thread (pair_split): a pair whose search would call
// R is left to the main thread, which searches again.
static int q_each_off_main(pairs *pp, R_xlen_t i, double x, double nr, void *part)
{
    const q_call *c = (const q_call *) part;
    if (!p_inside(c, pp, i, x))
        return 1;
    int defer = 0, refused;
    double rq;
    off_main_defer = &defer;
    double v = quantile_pair(c->logp ? x : std::log(x), nr, c->lower, c->two, &refused, &rq);
    off_main_defer = NULL;
    if (defer)
        return 0;
    pp->out[i] = v;
    return 1;
}

static void q_part(void *part, const void *ctx)
{
    *(q_call *) part = *(const q_call *) ctx;
}

static void q_merge(void *, const void *, const pairs *) {}

static const pair_split q_split = {q_each_off_main, sizeof(q_call), q_part, q_merge};

// qvemdar() for p and n, recycled as R's q-functions do (run_pairs()). The
// options are checked first, then the arguments (classed ones by the
// caller).
extern "C" SEXP vemdar_q(SEXP p, SEXP n, SEXP lower_tail, SEXP log_p, SEXP alternative)
{
    check_pair_args(p, "p", n);
    q_call c;
    c.lower = flag_arg(lower_tail, "lower.tail");
    c.logp = flag_arg(log_p, "log.p");
    if (TYPEOF(alternative) != STRSXP || XLENGTH(alternative) != 1)
        Rf_error("vemdar_q: alternative must be one string");
    c.two = two_sided_arg(alternative);
    return run_pairs(p, n, 0, q_each, NULL, &c, &q_split);
}
