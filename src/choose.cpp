// The choice of formula for a pair (q, n): where the one-sided sum, the
// asymptotic expansion or an exact evaluator (and which one, by the cost
// model) answers, for the distribution function and for the density.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cmath>

#include "choose.h"
#include "options.h"
#include "cost_model.h"
#include "expansion.h"
#include "first_exit.h"
#include "onesided.h"
#include "perron.h"
#include "r_arith.h"
#include "upper_tail.h"

// R's min() of two doubles: NaN if either is.
static double min2(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return a + b;
    return b < a ? b : a;
}

// A lower bound on log P+ from the expansion's upper tail and its error
// bound ea, as P+ >= Q / 2; -Inf where the bound leaves nothing.
static double expansion_log_plus_low(double q, double n, double ea)
{
    double low = std::exp(asymptotic_log_tail(q, n, 0)) - ea;
    if (0 > low)
        low = 0;
    return std::log(low) - log_two;
}

// The spectral sum's absolute error in P (within 1.1e-16 of exact rationals
// and 30-digit references, n = 20 .. 3e4), and the time within which
// "auto" prefers it to a less accurate expansion.
static const double spectral_abs_error = 1.2e-16, spectral_auto_seconds = 50e-6;

// Where the sum applies (applies: spectral_applies(q, n)) and answers within
// spectral_auto_seconds, up to n = 3e4, where its error was measured.
static int spectral_quick_of(int applies, double q, double n)
{
    return n <= 3e4 && applies &&
           spectral_seconds(n, 2 * std::trunc(n * q) + 1) <= spectral_auto_seconds;
}

int spectral_quick(double q, double n)
{
    return spectral_quick_of(spectral_applies(q, n), q, n);
}

// About the time of one term of the one-sided sum in double: where the
// sum decides the lower tail, it takes up to n terms (150 us at n = 3000,
// sqrt(n) q = 1.8 .. 2.2).
static const double sum_term_seconds = 5e-8;

// Up to this n the one-sided sum decides the lower tail where the spectral
// sum is not quick; beyond, the expansion mostly answers within microseconds.
static const double sum_lower_max_n = 3000;

int spectral_lower(double q, double n)
{
    // up to sqrt(n) q = 2.4: beyond, Q < 2e-5 and the sum's 1 - Q is as
    // close; where the sum is quick, or quicker than the one-sided sum that
    // would decide the tail otherwise; the expansion, from asym_high_n on,
    // where it beats the sum's error
    double t = spectral_seconds(n, 2 * std::trunc(n * q) + 1);
    return std::sqrt(n) * q <= 2.4 && n <= 3e4 && spectral_applies(q, n) &&
           (t <= spectral_auto_seconds || (n <= sum_lower_max_n && t <= sum_term_seconds * n)) && !perron_bound(q, n) &&
           !(n >= asym_high_n && 2 * asymptotic_error(q, n) <= spectral_abs_error);
}

int pair_order(double q, double n)
{
    double nq = n * q;
    return nq <= 1 || q >= 0.5 ? 0 : (int) (2 * std::trunc(nq) + 1);
}

// For 1/n < q < 1/2: whether the sum (region_sum), the expansion
// (region_asymptotic) or an evaluator (region_evaluator; *mat whether the
// matrix power) answers, or nothing (region_unverified, for "asymptotic").
// *lp is log P+ where it was summed on the way (NaN elsewhere), *lb a bound
// on it. The density (density != 0) also needs the expansion on both sides
// of q, so takes it from sqrt(n) q = 0.31 only.
int mid_region(double q, double n, int method, int density, double *lp,
               double *lb, int *mat, double *ea_out, int *spectral)
{
    double m = 2 * std::trunc(n * q) + 1;
    *mat = method == method_auto ? use_matrix(n, m) : method == method_matrix;
    double ee = evaluator_error(n, *mat);
    // the expansion replaces the evaluator where its bound is the smaller
    double ea = (method == method_auto && n < asym_high_n) || method == method_vector ||
        method == method_matrix ? INFINITY : asymptotic_error(q, n);
    // Where the spectral sum would answer within 50 us, the expansion must
    // beat its error (within 1.2e-16 of P, absolute, measured) rather than
    // the vector recurrence's or the matrix power's: at n = 1e4, x = 0.5 the
    // expansion's lower tail is 1.3e-14 off, the sum's 1e-16. The density
    // keeps the evaluators' rule: the sum has no derivative.
    double ee_asy = ee;
    *spectral = method == method_auto && !density && spectral_applies(q, n);
    if (spectral_quick_of(*spectral, q, n))
        ee_asy = spectral_abs_error;
    int asy = method == method_auto ? 2 * ea <= ee_asy : std::isfinite(ea);
    if (density && std::sqrt(n) * q < 0.31)
        asy = 0;
    double err = asy ? ea : ee;
    // by the sum where its error bound is below the replacement's relative
    // error err / (2 P+), i.e. where log P+ <= ldec, and where the sum's own
    // rounding is well below the replacement's error
    double ldec = min2(sum_switch(err, n), std::log(err / (4 * sum_rounding(n))));
    double jm = std::floor(n * (1 - q));
    *lb = std::log(jm + 1) - 2 * n * (q * q);
    *ea_out = ea;
    *lp = NAN;
    int by_sum = *lb <= ldec;
    if (!by_sum) {
        // a single term of the sum bounds it from below, and so does the
        // expansion within its bound (Q <= 2 P+)
        double jl = std::nearbyint(n * (0.5 - q));
        jl = 0 > jl ? 0 : jl;
        jl = jm < jl ? jm : jl;
        double pl = q + jl / n;
        pl = 1 < pl ? 1 : pl;
        if (std::log(q / pl) + Rf_dbinom(jl, n, pl, 1) <= ldec &&
            !(plus_log_low(q, n) > ldec) &&
            !(asy && expansion_log_plus_low(q, n, ea) > ldec)) {
            *lp = log_plus(q, n, plus_rel, 0);
            by_sum = *lp <= ldec;
        }
    }
    if (by_sum)
        return region_sum;
    if (asy)
        return region_asymptotic;
    return method == method_asymptotic ? region_unverified : region_evaluator;
}

// The upper tail from the spectral sum with P in double-double (perron.cpp):
// its P errs by up to 5e-19 absolute below n = 100 (measured against exact
// rationals), so there it keeps 1e-14 of Q to sqrt(n) q = 2.2 (6e-15 at n =
// 30), from n = 100 to 2.4 (within 3e-15 at n = 100 .. 200, and of the
// reference at n = 1000 .. 3e4). It takes 55 us (n = 100) .. 200 us (n =
// 3000) where the sum of exits takes 0.4 .. 15 ms (n = 100 .. 1000) and the
// evaluators' 1 - P lost up to 2.4e-13 (n = 3000). From n = 1e4 to 5e4 it
// stayed within 1.1e-16 of the reference for sqrt(n) q = 1.5 .. 2.4 (and
// down to 1, n = 5000 and 1e5); beyond its error grows (4e-13 at n = 7e4,
// sqrt(n) q = 2.45; 2e-14 at n = 1e5, 2.05). It answers from x_lo up.
static int spectral_upper_applies(double q, double n, double x_lo)
{
    double x = std::sqrt(n) * q;
    return n >= 20 && n <= 5e4 && n * q > 1 && q < 0.5 && x >= x_lo &&
           x <= (n < 100 ? 2.2 : 2.4);
}

// The relative error bound the upper tail's formula must meet where it
// answers instead of 1 - P: the bounds allow 2.4 .. 2.5 times the errors
// measured, so the answer keeps 1e-14 of Q.
static const double upper_rel_target = 1e-14;

// Whether the upper tail Q = e^lu, from the expansion (asy) or the sum's
// form (by_sum), may miss upper_rel_target of Q by that formula's bound:
// both are judged in P, absolute, which suits the lower tail; where Q is
// 1e-3 .. 1e-8 an absolute 1e-16 .. 1e-21 is 1e-13 of Q.
static int upper_bound_misses(double q, double n, int by_sum, int asy, double lu)
{
    if (!std::isfinite(lu))
        return 0;
    double qv = std::exp(lu);
    if (asy)
        return asymptotic_error(q, n) > upper_rel_target * qv;
    return by_sum && upper_sum_error(qv / 2, n) > upper_rel_target;
}

// It replaces the one-sided form only up to this n: beyond, that form's
// bound asks for more than it errs (n = 1e4, sqrt(n) q = 2.2: exact to the
// reference's digits) and it takes a fifth of the sum's time.
static const double spectral_upper_sum_max_n = 3000;

// The sum of exits gives the lower tail too where it would be the vector
// recurrence's or the matrix power's: 1 - Q is then within an ulp, closer
// than their P (the spectral sum's P is as close). The spectral sum gives
// the upper tail in place of the exits, and past their sizes in place of a
// tail that falls short of them.
int spectral_first(double q, double n)
{
    // wherever the one-sided sum's form answers here, its bound (from the
    // expansion's Q) asks for the spectral sum, and so does an evaluator's
    // 1 - P; where the expansion answers, the sum keeps its digits too
    return n <= spectral_upper_sum_max_n && spectral_upper_applies(q, n, 1.6) &&
           upper_needs_more(q, n, 0, 0, asymptotic_log_tail(q, n, 0));
}

int spectral_replaces_sum(double q, double n, double lp)
{
    if (!spectral_upper_applies(q, n, 1))
        return 0;
    // without lp, the expansion's Q: the bounds below are compared with
    // their targets, which an estimate within a fraction of a percent decides
    // alike but at a hair's breadth (where either method meets them)
    double lu = std::isnan(lp) ? asymptotic_log_tail(q, n, 0) : log_upper_sum(lp, q, n);
    if (n <= spectral_upper_sum_max_n && spectral_upper_applies(q, n, 1.6) &&
        upper_needs_more(q, n, 0, 0, lu))
        return 1;
    return !first_exit_applies(q, n, 0, 0, lu) && upper_bound_misses(q, n, 1, 0, lu) &&
           spectral_upper_applies(q, n, 1);
}

int upper_region(double q, double n, int lower, int method, int evaluator, int spectral,
                 int by_sum, int asy, double lu, double *qv, double *lqv)
{
    int exits = method == method_auto && (evaluator || (by_sum && !lower)) &&
                !(lower && spectral) && first_exit_applies(q, n, evaluator, spectral, lu);
    int modes;
    if (method == method_auto && !lower &&
        (evaluator || (by_sum && n <= spectral_upper_sum_max_n)) &&
        spectral_upper_applies(q, n, 1.6) && upper_needs_more(q, n, evaluator, spectral, lu) &&
        !std::isnan(*qv = spectral_log_upper((int) n, q, lqv, &modes)))
        return region_spectral_upper;
    if (exits)
        return region_first_exit;
    // Where the expansion's or the sum's form's bound misses the target:
    // the sum's form where its bound meets it, else the spectral sum
    if (method != method_auto || lower || !upper_bound_misses(q, n, by_sum, asy, lu))
        return 0;
    if (asy && upper_sum_error(std::exp(lu) / 2, n) <= upper_rel_target &&
        !std::isnan(*qv = upper_sum_fine_tail(q, n, lu - log_two, lqv)))
        return region_upper_sum;
    if (spectral_upper_applies(q, n, 1) &&
        !std::isnan(*qv = spectral_log_upper((int) n, q, lqv, &modes)))
        return region_spectral_upper;
    return 0;
}

// The density's region for a pair (q, n) of method "auto", by the choice
// above; *lp is log P+ where the sum answers. The density of the sum's form
// errs like the tail formula, by up to about 4 P+^3 min(1, 3 log(P+)^2 / n)
// relative, while the evaluators' derivatives keep their relative accuracy
// however small the density (they difference nothing): where that bound
// exceeds 2^-46 the evaluator gives the density instead (the expansion
// excepted).
int density_region(double q, double n, double *lp)
{
    double nq = n * q;
    *lp = NAN;
    if (nq < 0.5 || q >= 1)
        return region_zero;
    if (nq < 1)
        return region_closed;
    if (q >= 0.5)
        return region_half;
    // where the distribution function's upper tail is the spectral sum
    // whichever formula would answer, the density is that sum's derivative
    // (as close as any), without the one-sided sum that would choose
    if (spectral_first(q, n) && spectral_applies(q, n))
        return use_matrix(n, 2 * std::trunc(nq) + 1) ? region_matrix : region_vector;
    double lb, ea;
    int mat, spectral;
    int r = mid_region(q, n, method_auto, 1, lp, &lb, &mat, &ea, &spectral);
    if (r == region_sum) {
        if (std::isnan(*lp))
            *lp = log_plus(q, n, plus_rel, 0);
        double ferr = std::log(4.0) + plain_sum_log_error(*lp, n);
        int asy = 2 * ea <= evaluator_error(n, mat) && std::sqrt(n) * q >= 0.31;
        if (asy || ferr <= -46 * log_two)
            return region_sum;
        return asy ? region_asymptotic : mat ? region_matrix : region_vector;
    }
    if (r == region_asymptotic)
        return r;
    return mat ? region_matrix : region_vector;
}

// density_region() for R's dvemdar() and qvemdar(): list(code, lp) for
// valid pairs of equal length.
extern "C" SEXP vemdar_d_region(SEXP q, SEXP n)
{
    options_read();
    static const char *const names[] = {"zero", "closed", "half", "sum", "asymptotic",
                                        "evaluator", "vector", "matrix", "unverified",
                                        "perron", "spectral"};
    R_xlen_t len = XLENGTH(q);
    if (TYPEOF(q) != REALSXP || TYPEOF(n) != REALSXP || XLENGTH(n) != len)
        Rf_error("vemdar_d_region: q and n must be double of one length");
    SEXP code = Rf_protect(Rf_allocVector(STRSXP, len));
    SEXP lp = Rf_protect(Rf_allocVector(REALSXP, len));
    for (R_xlen_t i = 0; i < len; i++) {
        double l;
        int r = density_region(REAL(q)[i], REAL(n)[i], &l);
        // the density takes the eigenpairs there (density_function.cpp)
        int form = r == region_vector || r == region_matrix ? eigen_density_form(REAL(q)[i], REAL(n)[i]) : 0;
        if (form)
            r = form == 1 ? region_perron : region_spectral;
        SET_STRING_ELT(code, i, Rf_mkChar(names[r]));
        REAL(lp)[i] = std::isnan(l) ? NA_REAL : l;
    }
    SEXP res = Rf_protect(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(res, 0, code);
    SET_VECTOR_ELT(res, 1, lp);
    SEXP nm = Rf_protect(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(nm, 0, Rf_mkChar("code"));
    SET_STRING_ELT(nm, 1, Rf_mkChar("lp"));
    Rf_setAttrib(res, R_NamesSymbol, nm);
    Rf_unprotect(4);
    return res;
}

