// Asymptotic expansion of the two-sided distribution for large n:
//
//   P(sqrt(n) D_n < x) = K0(x) + K1(x) n^-1/2 + ... + K6(x) n^-3
//                        + O(n^-7/2),
//
// K0 being Kolmogorov's (1933) limit and K1..K3 the corrections of Pelz and
// Good (1976). K4..K6 were fitted (tools/asymptotic/) to exact values at
// 400 <= n <= 51200 (30 digits, extrapolated in n^-1/2 at each x) in the
// families of the known terms: in the theta form, powers of x times the
// first theta terms exp(-pi^2 / (8 x^2)) and exp(-pi^2 / (2 x^2)), fitted on
// 0.3 <= x <= 0.85; in the Jacobi form, polynomials in x of the parity of
// the order times exp(-2 m^2 x^2), m = 1..3, fitted on 0.75 <= x <= 3.
// Their coefficients and the error bound's table are generated into
// expansion_coefficients.h. Below x = 0.8276, where P = Q = 1/2 in the
// limit, the lower tail is taken from the theta series in
// exp(-pi^2 (k + 1/2)^2 / (2 x^2)); above it the upper tail comes from the
// Poisson-summed (Jacobi) form of the same series in exp(-2 m^2 x^2). Each
// form gives the tail that is at most 1/2 directly and the other as its
// complement, so neither loses digits. Both forms are written with their
// leading exponential factored out, so the logarithm of the small tail stays
// finite where the tail underflows.
//
// The order of the operations is part of the results (x^2 as x * x, other
// powers by pow() with R's special cases): their last bits depend on it.
//
// References:
// Kolmogorov, A. N. (1933). Sulla determinazione empirica di una legge di
//   distribuzione. Giornale dell'Istituto Italiano degli Attuari, 4, 83-91.
// Pelz, W. and Good, I. J. (1976). Approximating the lower tail-areas of the
//   Kolmogorov-Smirnov one-sample statistic. Journal of the Royal
//   Statistical Society B, 38, 152-156.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

#include "double_double.h"
#include "expansion.h"
#include "r_vectors.h"
#include "expansion_coefficients.h"

// Smallest x where the fitted K4..K6 are used.
static const double asym_fit_lo = 0.3;

static const double pi2 = M_PI * M_PI;

// x^y as R forms it for y != 2: pow() but for R's own cases (0 to a
// negative power is +Inf whatever the sign of the zero, a NaN operand gives
// x + y, a negative base to an infinite or (from -Inf) non-integer power
// is NaN).
static double r_pow(double x, double y)
{
    if (y == 2.0)
        return x * x;
    if (x == 1. || y == 0.)
        return 1.;
    if (x == 0.) {
        if (y > 0.)
            return 0.;
        else if (y < 0)
            return INFINITY;
        else
            return y;
    }
    if (std::isfinite(x) && std::isfinite(y))
        return std::pow(x, y);
    if (std::isnan(x) || std::isnan(y))
        return x + y;
    if (!std::isfinite(x)) {
        if (x > 0)
            return y < 0. ? 0. : INFINITY;
        if (std::isfinite(y) && y == std::floor(y))
            return y < 0. ? 0. : (std::fmod(y, 2.) != 0 ? x : -x);
    }
    if (!std::isfinite(y) && x >= 0) {
        if (y > 0)
            return x >= 1 ? INFINITY : 0.;
        return x < 1 ? INFINITY : 0.;
    }
    return R_NaN;
}

// sum_i c[i] x^(p + 2 i) by Horner's rule in x^2.
static double x_poly(const double *c, int len, double p, double x, double x2)
{
    double v = 0;
    for (int i = len - 1; i >= 0; i--)
        v = v * x2 + c[i];
    return v * r_pow(x, p);
}

// A fitted theta-form term, scaled by exp(-pi^2 / (8 x^2)) as theta_scaled().
static double theta_term(const theta_fit &k, double x, double x2)
{
    return std::sqrt(2 * M_PI) / x *
        (x_poly(k.e, k.ne, k.pe, x, x2) +
         std::exp(-3 * pi2 / (8 * x2)) * x_poly(k.f, k.nf, k.pf, x, x2));
}

// A fitted Jacobi-form term, scaled by exp(-2 x^2) as jacobi_scaled().
static double jacobi_term(const jacobi_fit &k, double x, double x2)
{
    double p = k.p0;
    return 2 * (x_poly(k.m[0], k.len[0], p, x, x2) +
                std::exp(-6 * x2) * x_poly(k.m[1], k.len[1], p, x, x2) +
                std::exp(-16 * x2) * x_poly(k.m[2], k.len[2], p, x, x2));
}

// q^2 and n * q^2 are each split into a double and its rounding error,
// since an error in x^2 is multiplied by 2 x^2 (up to about 100) in the
// upper tail's exponent.
double n_q2(double q, double n)
{
    dd s = two_prod(q, q), t = two_prod(n, s.hi);
    return t.hi + (t.lo + n * s.lo);
}

// Theta form, scaled: P = exp(-pi^2 / (8 x^2)) * value. `rn` is 1/sqrt(n)
// (0 for the limit alone), `high` the weight of K4..K6 (0 or 1). Terms
// k = 0..N-1 of the S sums and k = 1..N of the T sums; N = 6 keeps every
// term within 2^-55 of K0 up to x = 2.
static double theta_scaled(double x2, double rn, int N, double high)
{
    double x = std::sqrt(x2);
    double a = pi2 / (2 * x2);
    double S0 = 0, S2 = 0, S4 = 0, S6 = 0, T2 = 0, T4 = 0;
    for (int k = 0; k < N; k++) {
        double u = std::exp(-a * (double) (k * (k + 1))); // e_k / e_0
        double ck = pi2 * ((k + 0.5) * (k + 0.5));
        S0 = S0 + u;
        S2 = S2 + ck * u;
        S4 = S4 + ck * ck * u;
        S6 = S6 + r_pow(ck, 3) * u;
        double v = std::exp(-a * (k + 1.0 - 0.5) * (k + 1.0 + 0.5)); // f_{k+1} / e_0
        double dk = pi2 * ((k + 1.0) * (k + 1.0));
        T2 = T2 + dk * v;
        T4 = T4 + dk * dk * v;
    }
    double r = std::sqrt(2 * M_PI);
    double x4 = x2 * x2;
    double x6 = x4 * x2;
    double x8 = x4 * x4;
    double K0 = r / x * S0;
    if (rn == 0)
        return K0;
    double K1 = r / (6 * x4) * (S2 - x2 * S0);
    double K2 = r / (72 * x6 * x) * ((6 * x6 + 2 * x4) * S0 + (2 * x4 - 5 * x2) * S2 +
                                     (1 - 2 * x2) * S4) - r / (36 * x2 * x) * T2;
    double K3 = r / (6480 * x8 * x2) * ((5 - 30 * x2) * S6 + (212 * x4 - 60 * x2) * S4 +
                                        (135 * x4 - 96 * x6) * S2 -
                                        (30 * x6 + 90 * x8) * S0) +
        r / (216 * x6) * (3 * x2 * T2 - T4);
    double hi = high == 0 ? 0 :
        high * (theta_term(theta_K4, x, x2) +
                rn * (theta_term(theta_K5, x, x2) + rn * theta_term(theta_K6, x, x2)));
    return K0 + rn * (K1 + rn * (K2 + rn * (K3 + rn * hi)));
}

// Jacobi form, scaled: Q = exp(-2 x^2) * value, terms m = 1..M; M = 9 keeps
// every term within 2^-55 of Q0 down to x = 0.5.
static double jacobi_scaled(double x2, double rn, int M, double high)
{
    double x = std::sqrt(x2);
    double Q0 = 0, Q1 = 0, Q2 = 0, Q3 = 0;
    double x3 = x2 * x;
    for (int m = 1; m <= M; m++) {
        double w = std::exp(-2 * (double) (m * m - 1) * x2); // g_m / g_1
        double s = m % 2 == 1 ? 1 : -1;
        double m2 = (double) m * m;
        double m4 = m2 * m2;
        double m6 = m4 * m2;
        Q0 = Q0 + s * w;
        Q1 = Q1 + s * (-2 * m2 * x / 3) * w;
        Q2 = Q2 + (s * (-4 * m4 * x2 * x2 / 9 + 2 * m4 * x2 / 9 + 5 * m2 * x2 / 9 -
                        m2 / 18 + 1.0 / 36) - (m2 * x2 / 9 - 1.0 / 36)) * w;
        Q3 = Q3 + (s * (8 * m6 * x3 * x2 / 27 - 4 * m6 * x3 / 81 -
                        238 * m4 * x3 / 405 + m4 * x / 27 + 29 * m2 * x / 270) -
                   (m2 * x / 18 - 2 * m4 * x3 / 27)) * w;
    }
    double hi = (rn == 0 || high == 0) ? 0 :
        high * (jacobi_term(jacobi_Q4, x, x2) +
                rn * (jacobi_term(jacobi_Q5, x, x2) + rn * jacobi_term(jacobi_Q6, x, x2)));
    return 2 * (Q0 + rn * (Q1 + rn * (Q2 + rn * Q3))) + r_pow(rn, 4) * hi;
}

// log of one tail from x^2 and 1/sqrt(n), both forms as above. A truncated
// series that is not a probability (far outside the range of the
// expansion, e.g. tiny x at small n) gives NaN; one that is not a number,
// or x^2 that is none, NA.
static double expansion_log_tail(double x2, double rn, int lower_tail, double high)
{
    if (std::isnan(x2))
        return NA_REAL;
    double out;
    if (x2 < asym_switch * asym_switch) {
        double v = theta_scaled(x2, rn, 6, high);
        if (std::isnan(v)) {
            out = NA_REAL;
        } else {
            double lp = (v > 0 ? std::log(v) : R_NaN) - pi2 / (8 * x2);
            out = lower_tail ? lp : std::log1p(-std::exp(lp));
        }
    } else {
        double v = jacobi_scaled(x2, rn, 9, high);
        if (std::isnan(v)) {
            out = NA_REAL;
        } else {
            double lq = (v > 0 ? std::log(v) : R_NaN) - 2 * x2;
            out = lower_tail ? std::log1p(-std::exp(lq)) : lq;
        }
    }
    if (x2 <= 0)
        out = lower_tail ? -INFINITY : 0;
    if (x2 == INFINITY)
        out = lower_tail ? 0 : -INFINITY;
    return out;
}

double kolmogorov_log_tail(double x, int lower_tail)
{
    if (std::isnan(x))
        return NA_REAL;
    return expansion_log_tail(x > 0 ? x * x : 0, 0, lower_tail, 0);
}

// Outside 1/(2n) < q < 1 the distribution is known exactly and that is
// returned instead.
double asymptotic_log_tail(double q, double n, int lower_tail)
{
    if (std::isnan(q) || std::isnan(n))
        return R_NaN;
    double x2 = n_q2(q, n);
    // K4..K6 from n = 1000 on and x = 0.3 up, where they were fitted and
    // checked (below, the fitted powers of 1/x would be extrapolated)
    double high = n >= asym_high_n && !std::isnan(x2) &&
        x2 >= asym_fit_lo * asym_fit_lo * (1 - 1e-12) ? 1 : 0;
    double out = expansion_log_tail(x2, 1 / std::sqrt(n), lower_tail, high);
    if (n * q <= 0.5)
        out = lower_tail ? -INFINITY : 0;
    if (q >= 1)
        out = lower_tail ? 0 : -INFINITY;
    return out;
}

// The bound below n = 1000, where the expansion stops at K3: the remainder
// C(x) n^-2 + D(x) n^-5/2, C and D fitted against exact values
// (1e3 <= n <= 3e4, 0.5 <= x <= 7.6; for large x they approach
// 0.19 x^8 e^(-2x^2) and 0.045 x^10 e^(-2x^2)); the envelope is at least 2.4
// times every error measured for 20 <= n <= 3e4 with 0.5 <= x <= 7.6 and
// x^4 <= n (the truncated upper tail turns negative near x^4 / n = 2.3).
// NA where n q^2 is not a number and n >= 20.
static double asymptotic_error_k3(double q, double n)
{
    if (!(n >= 20))
        return INFINITY;
    double x2 = n_q2(q, n);
    if (std::isnan(x2))
        return NA_REAL;
    if (!(x2 >= 0.25 * (1 - 1e-12) && x2 <= 7.6 * 7.6 * (1 + 1e-12) && x2 * x2 <= n))
        return INFINITY;
    double x8 = r_pow(x2, 4);
    return std::exp(-2 * x2) *
        ((0.3 + 0.4 * x8) / (n * n) + (0.3 + 0.1 * x8 * x2) / r_pow(n, 2.5));
}

// Bound on the absolute error of the expansion's P(D_n < q), the same for
// P(D_n >= q), from tools/asymptotic/bound.py: relative to the small tail
// T (P below asym_switch, Q above) it is
//   asym_relp[i] / n^p + asym_rel2 / n^2,  x in [asym_knots[i], asym_knots[i+1]),
// p = 3 below x = 1 and 3.5 above, 2.5 times the largest error measured in
// each interval against exact values (30 digits; 1000 <= n <= 1e6 for
// x <= 2.5, n <= 25600 above), and T is taken as the limit's
// 1.25 r/x exp(-pi^2 / (8 x^2)) or 2 exp(-2 x^2), each above the tail
// itself. The n^-2 part covers the fitted terms' own error, seen at
// n >= 1e5; a last part the rounding of the double evaluation. Inf outside
// what was measured: 0.3 <= x <= 7, n >= 1000, and x^4 <= n (the series
// diverges as x^4 / n grows); below n = 1000 it is asymptotic_error_k3().
double asymptotic_error(double q, double n)
{
    if (std::isnan(n))
        return INFINITY;
    if (n < asym_high_n)
        return asymptotic_error_k3(q, n);
    double x2 = n_q2(q, n);
    double x = std::sqrt(x2);
    if (!(x >= asym_knots[0] * (1 - 1e-12) &&
          x <= asym_knots[asym_nknots - 1] * (1 + 1e-12) && x2 * x2 <= n))
        return INFINITY;
    // the interval of x, the outer ones extended to the ends' tolerance
    int i = 0;
    while (i < asym_nknots && asym_knots[i] <= x)
        i++;
    i = i < 1 ? 1 : i > asym_nknots - 1 ? asym_nknots - 1 : i;
    bool lo = x < asym_switch;
    // the rounding of the double evaluation, 2^-51 (4 + the tail's
    // condition number in x): at most 0.42 of it seen against 100-digit
    // values of the same series at 1e3 <= n <= 1e9
    double cond = lo ? pi2 / (4 * x2) : 4 * x2;
    double p = x < 1 ? 3 : 3.5;
    double rel = asym_relp[i - 1] / r_pow(n, p) + asym_rel2 / (n * n) + 0x1p-51 * (4 + cond);
    double tail = lo ? 1.25 * std::sqrt(2 * M_PI) / x * std::exp(-pi2 / (8 * x2)) :
        2 * std::exp(-2 * x2);
    return rel * tail;
}

// ---------------------------------------------------------------------------
// Entry points for the package's R code (not registered: found by symbol),
// each over pairs of one length.
// ---------------------------------------------------------------------------

// NaN where q or n is NaN, else NA where either is NA.
static double asymptotic_tail(double q, double n, int lower)
{
    if (std::isnan(q) || std::isnan(n))
        return R_IsNaN(q) || R_IsNaN(n) ? R_NaN : NA_REAL;
    return asymptotic_log_tail(q, n, lower);
}
static double asymptotic_lower(double q, double n) { return asymptotic_tail(q, n, 1); }
static double asymptotic_upper(double q, double n) { return asymptotic_tail(q, n, 0); }

// log P(D_n < q) or log P(D_n >= q) by the expansion.
extern "C" SEXP vemdar_asymptotic(SEXP q, SEXP n, SEXP lower_tail)
{
    int lt = flag_arg(lower_tail, "lower.tail");
    return map2("vemdar_asymptotic", q, n, lt ? asymptotic_lower : asymptotic_upper);
}

extern "C" SEXP vemdar_asymptotic_error(SEXP q, SEXP n)
{
    return map2("vemdar_asymptotic_error", q, n, asymptotic_error);
}

static double kolmogorov_lower(double x) { return kolmogorov_log_tail(x, 1); }
static double kolmogorov_upper(double x) { return kolmogorov_log_tail(x, 0); }

extern "C" SEXP vemdar_kolmogorov(SEXP x, SEXP lower_tail)
{
    int lt = flag_arg(lower_tail, "lower.tail");
    return map1("vemdar_kolmogorov", x, lt ? kolmogorov_lower : kolmogorov_upper);
}

// n q^2; an NA or NaN operand is passed on, n's first.
static double n_q2_or_na(double q, double n)
{
    return std::isnan(n) ? n : std::isnan(q) ? q : n_q2(q, n);
}

extern "C" SEXP vemdar_n_q2(SEXP q, SEXP n)
{
    return map2("vemdar_n_q2", q, n, n_q2_or_na);
}

// The scaled forms themselves, over triples (x2, rn, high) of one length,
// for checks of the two forms against each other.
static SEXP scaled_form(SEXP x2, SEXP rn, SEXP terms, SEXP high, int jacobi)
{
    SEXP v[] = {x2, rn};
    R_xlen_t len = common_length(jacobi ? "vemdar_jacobi_scaled" : "vemdar_theta_scaled", 2, v);
    if (TYPEOF(high) != REALSXP || XLENGTH(high) != len)
        Rf_error("high must be a double vector as long as x2");
    int t = Rf_asInteger(terms);
    if (t == NA_INTEGER || t < 1)
        Rf_error("the number of terms must be a positive integer");
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    const double *xx = REAL(x2), *rr = REAL(rn), *hh = REAL(high);
    double *out = REAL(res);
    for (R_xlen_t i = 0; i < len; i++)
        out[i] = jacobi ? jacobi_scaled(xx[i], rr[i], t, hh[i]) :
            theta_scaled(xx[i], rr[i], t, hh[i]);
    Rf_unprotect(1);
    return res;
}

extern "C" SEXP vemdar_theta_scaled(SEXP x2, SEXP rn, SEXP terms, SEXP high)
{
    return scaled_form(x2, rn, terms, high, 0);
}

extern "C" SEXP vemdar_jacobi_scaled(SEXP x2, SEXP rn, SEXP terms, SEXP high)
{
    return scaled_form(x2, rn, terms, high, 1);
}
