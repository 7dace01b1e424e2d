// The two-sided upper tail Q = P(D_n >= q) from the one-sided tail
// P+ = P(D_n^+ >= q), for 1/n < q < 1/2 where Q is small, and bounds on the
// relative error of each form.
//
// Q = 2 P+ - J with J = P(D_n^+ >= q, D_n^- >= q) >= 0, and by Harris's
// inequality Q >= 2 P+ - (P+)^2.
//
// The plain correction 2 P+ (1 - (P+)^3) takes J = 2 (P+)^4, the Brownian
// bridge's leading term. Write J = 2 (P+)^4 g: its relative error is
//   2 (P+)^4 |1 - g| / Q <= (P+)^3 |1 - g| / (1 - P+ / 2).
// J >= 0 gives g >= 0, and g <= 1 in every case measured (bench/gap.R: exact
// rationals for n <= 200, the high-precision reference for 1e3 <= n <= 2e5),
// so |1 - g| <= 1. For large n, the m = 1 and m = 2 terms of the asymptotic
// expansion of Q give, with x = sqrt(n) q,
//   1 - g = (48 x^4 - 8 x^2 + 2) / (9 n) + O(n^-3/2),
// at most (4/3) log(P+)^2 / n as -log(P+) >= 2 x^2, and the measured
// (1 - g) n / log(P+)^2 never exceeded 1.30: the plain bound
// (plain_sum_log_error() below) takes min(1, 3 log(P+)^2 / n). At small n
// it is poor: there g is far below 1 near the switch to the evaluators
// (0.03 at n = 35, 0.15 at n = 55, 0.6 at n = 200, x = 2): crossing both
// bands takes a move of 2q between the two crossings, which the empirical
// process cannot make at all for q >= 1/2.
//
// The refined form takes instead the one-sided tail at 2q, the finite-n
// counterpart of the bridge's reflected path (for the bridge, P(D^+ >= 2x) =
// (P+)^4 exactly): J = 2 h P+(2q), with h -> 1 - 4q/3 for large n (measured:
// h - (1 - 4q/3) is about q^2, between 0.55 q^2 and 1.6 q^2), so
//   Q ~ 2 P+ - 2 (1 - 4q/3) P+(2q),
// with relative error 2 P+(2q) |h - 1 + 4q/3| / Q
//   <= (P+)^3 r / (1 - P+ / 2),  r = |g - (1 - 4q/3) P+(2q) / (P+)^4|.
// Measured (bench/evaluator_error.R and bench/gap.R): r <= 0.045 for
// n <= 200 (largest at n = 30), r n / |log P+| <= 0.71 from the exact values
// (n <= 200) and 0.86 from the reference (n = 1e3 .. 2e5, where r is about
// q^2 ~ |log P+| / (2n)). The bound takes min(0.1, 2 |log P+| / n), a
// margin of at least 2.2 over every measurement (its relative error over
// the bound was at most 0.35 for the exact values, 0.43 for the reference).
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

#include "double_double.h"
#include "onesided.h"
#include "r_arith.h"
#include "r_vectors.h"
#include "upper_tail.h"


// P+(2q) is only summed where the correction can reach the result (it is at
// most about (P+)^3 of it).
double upper_sum_correction(double lp, double q, double n)
{
    if (!(3 * lp > -40 && 2 * q < 1))
        return 0;
    double l2 = log_plus(2 * q, n, plus_rel, 0);
    return std::log1p(-(1 - 4 * q / 3) * std::exp(l2 - lp));
}

double log_upper_sum(double lp, double q, double n)
{
    return (log_two + lp) + upper_sum_correction(lp, q, n);
}

// The log of 2 P+ e^corr from the double-double sum of P+'s terms: its
// value (or, logp, its log) keeps the digits that exp() of the double log,
// or the log summed in double, would lose (up to 1.4e-14 at n = 128 .. 200).
static dd fine_log_of(double hi, double lo, double corr)
{
    if (std::isnan(hi))
        return dd{NAN, 0};
    return dd_add_d(dd_add(dd{hi, lo}, dd_ln2), corr);
}

double upper_sum_fine_of(double hi, double lo, double corr, int logp)
{
    dd l = fine_log_of(hi, lo, corr);
    if (std::isnan(l.hi))
        return NAN;
    return logp ? l.hi + l.lo : dd_exp_value(l);
}

double upper_sum_fine(double q, double n, double corr, int logp)
{
    double hi, lo;
    plus_log_fine_parts(q, n, &hi, &lo);
    return upper_sum_fine_of(hi, lo, corr, logp);
}

// lp enters only the correction, of order (P+)^3: an estimate within 1e-12
// relative moves it by far less than an ulp, and spares the double sum (two
// thirds of the time at n = 2e4 .. 1e6).
double upper_sum_fine_tail(double q, double n, double lp, double *lg)
{
    double hi, lo;
    plus_log_fine_parts(q, n, &hi, &lo);
    dd l = fine_log_of(hi, lo, upper_sum_correction(lp, q, n));
    *lg = l.hi + l.lo;
    return std::isnan(l.hi) ? NAN : dd_exp_value(l);
}

// The factor r of the refined form's bound, from l = log(pp).
static double refined_factor(double l, double n)
{
    double r = -2 * l / n;
    return 0.1 < r ? 0.1 : r;
}

double upper_sum_error(double pp, double n)
{
    return std::pow(pp, 3.0) * refined_factor(std::log(pp), n) / (1 - pp / 2);
}

// The plain form's bound, (P+)^3 min(1, 3 log(P+)^2 / n) / (1 - P+ / 2), in
// logs from l = log(P+).
double plain_sum_log_error(double l, double n)
{
    double c = 3 * (l * l) / n;
    return 3 * l + std::log(c < 1 ? c : 1) - std::log1p(-std::exp(l) / 2);
}

// The terms' logarithms come from dbinom(), whose rounding grows like
// sqrt(n): measured against the reference values' P+ for 100 <= n <= 1e6 at
// most 2.7e-16 sqrt(n) (1.2e-13 at n = 2e5 and 1e6) and 4.4e-15 at
// n <= 3000; this allows 2.3 times that or more.
double sum_rounding(double n)
{
    return 4e-15 + 6e-16 * std::sqrt(n);
}

// With l = log(pp), the root of upper_sum_error(e^l, n) e^l = err / 2, i.e.
//   4 l + log(refined_factor(l, n)) - log(1 - e^l / 2) = log(err / 2).
// The left side increases for l < -1/2 and the fixed-point map below
// contracts there by about 1 / (4 |l|), so a few steps from the uncapped
// root settle it far below the estimates' own uncertainty.
double sum_switch(double err, double n)
{
    double rhs = std::log(err / 2);
    double l = rhs / 4;
    for (int i = 0; i < 4; i++)
        l = ((rhs - std::log(refined_factor(l, n))) + std::log1p(-std::exp(l) / 2)) / 4;
    return l;
}

// ---- entry points from R (not registered; vectors of one length) -------------

extern "C" SEXP vemdar_upper_sum(SEXP lp, SEXP q, SEXP n)
{
    return map3("vemdar_upper_sum", lp, q, n, log_upper_sum);
}

extern "C" SEXP vemdar_upper_sum_error(SEXP pp, SEXP n)
{
    return map2("vemdar_upper_sum_error", pp, n, upper_sum_error);
}

extern "C" SEXP vemdar_plain_sum_log_error(SEXP lp, SEXP n)
{
    return map2("vemdar_plain_sum_log_error", lp, n, plain_sum_log_error);
}

extern "C" SEXP vemdar_sum_switch(SEXP err, SEXP n)
{
    return map2("vemdar_sum_switch", err, n, sum_switch);
}
