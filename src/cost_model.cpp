// The evaluators' cost and error models, which method = "auto" decides by.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

#include "cost_model.h"
#include "cost_coefficients.h"
#include "dense_product.h"
#include "factorial_ratio.h"
#include "options.h"

// Seconds per evaluation on one core, fitted by bench/calibrate.R to pairs
// with n from 3 to 5000 and m from 3 to 989, densely at small n and m where
// the evaluators take microseconds and their fixed costs decide (the fitted
// choice was never over 9 % slower than the better evaluator there):
//   vector: v0 + n (v1 + v2 m + v3 m^2)
//     (a step's factor and loop, one BLAS call and a rescaling comparison
//     per element, and the m^2 / 2 multiply-adds of its dot products);
//   matrix: m0 + m3 s m^3 + m2 L m^2 + ml L + mn n, L = floor(log2 n),
//     s = max(L - log2(m / 4), 1) about the number of dense half squarings
//     (the first ones run on bands), the m^2 term the banded squarings and
//     the bits of n applied to a row vector, ml each squaring's fixed cost,
//     and mn n for n!/n^n in double-double (below factorial_stirling_n;
//     Stirling's series, of no account, from there).
// The matrix power's products use threads from order 400; the model is the
// single-thread time, so it holds whatever the count and however loaded the
// machine. Threads only make the matrix power faster, at orders where it is
// already the faster evaluator by a factor of 4 or more (4.3 at n = 1000,
// m = 401 on one thread; 1.4 times faster again on the default count), so
// the choice is the same. A tuned BLAS makes the vector recurrence several times faster
// at large m and moves the crossover to larger n; this choice then takes
// the matrix power for some pairs where the vector recurrence would win.
enum { v0, v1, v2, v3, m0, m3, m2, ml, mn };

double vector_seconds(double n, double m)
{
    const double *k = cost_coefficients;
    return k[v0] + n * (k[v1] + k[v2] * m + k[v3] * (m * m));
}

double matrix_seconds(double n, double m)
{
    const double *k = cost_coefficients;
    double L = std::floor(std::log2(n));
    double s = L - std::log2(m / 4);
    if (s < 1)
        s = 1;
    double nf = n < factorial_stirling_n ? n : 0;
    return k[m0] + k[m3] * s * std::pow(m, 3.0) + k[m2] * L * (m * m) + k[ml] * L + k[mn] * nf;
}

// The spectral sum (perron.cpp): the Newton steps and the double-double
// step of each eigenpair cost about spectral_row seconds a row, and it takes
// about sqrt(1 + 33.7 x^2) pairs, x^2 = n q^2 ~ (m / 2)^2 / n, where the
// modes' terms fall below 2^-57 (fitted on one core to n = 100 .. 1e4,
// x = 0.56 .. 2.6: within 0.79 .. 1.10 of the time there).
static const double spectral_fixed = 5e-6, spectral_row = 0.022e-6;

double spectral_seconds(double n, double m)
{
    double x2 = 0.25 * (m * m) / n;
    return spectral_fixed + spectral_row * m * (std::sqrt(1 + 33.7 * x2) + 1);
}

// Orders beyond 46340, where m^2 leaves 32-bit indexing, stay with the
// vector recurrence; pairs over the memory budget are the caller's to
// refuse.
int use_matrix(double n, double m)
{
    return matrix_seconds(n, m) < vector_seconds(n, m) && m <= matrix_max_order;
}

// Absolute error of P(D_n < q) from each evaluator, in the bulk and near 1,
// measured (bench/evaluator_error.R) against exact rationals for n = 5 .. 200
// (sqrt(n) q = 0.3 .. 4.3, and densely at 1.6 .. 2.8 where the upper tail
// switches forms) and against the high-precision reference values
// (n = 1e3 .. 2e5, sqrt(n) q = 0.5 .. 2.5), each model at least twice the
// largest error seen at every n:
//   vector recurrence: a systematic error that grows like sqrt(n) from the
//     smallest n on, though not smoothly (2.4e-15 at n = 55, 1.1e-15 at 100,
//     3.3e-15 at 200): at most 3.2e-16 sqrt(n) for n <= 200 and
//     4.3e-16 sqrt(n) at n = 1e3 .. 1e4; the model is 9e-16 sqrt(n), 2.1
//     times the largest seen at n = 1e3 and 3e3, 2.8 times at n = 55, more
//     elsewhere;
//   matrix power: a few units in the last place at small n (1.1e-16 at
//     n = 5, 6.9e-16 at 49), then growing slowly (9.9e-16 at 60, 1.3e-15 at
//     200, 2.1e-15 at 1e3, 2.8e-15 at 1e4, 7.3e-15 at 2e5): at most
//     9.8e-17 sqrt(n) for n <= 49 and 2.9e-16 n^0.3 from n = 49 on; the
//     model is min(3e-16 sqrt(n), 6.5e-16 n^0.3), the two meeting at n = 48,
//     2.2 times the largest seen at n = 60 and 115, 2.2 to 4 times elsewhere.
// It decides where 1 - P(D_n < q) is an accurate upper tail and where the
// asymptotic expansion is the more accurate.
double evaluator_error(double n, int matrix)
{
    if (!matrix)
        return 9e-16 * std::sqrt(n);
    double a = 3e-16 * std::sqrt(n), b = 6.5e-16 * std::pow(n, 0.3);
    return b < a ? b : a;
}

// A dense power V (m^2 doubles) and a second matrix W that also holds the
// bands of the first squarings, six arrays of m w with w <= max(30, m/4 + 1)
// (the squarings leave the bands once they would fill a quarter of the
// matrix; 30 is the initial width), so max(m^2, 6 m w + 2 m + 60) doubles,
// and four vectors of m: 20 m^2 bytes plus O(m) for large m; and the dense
// products' scratch, about 4.3 MB for each of their threads.
double matrix_memory(double m)
{
    double w = m / 4 + 1;
    if (30 > w)
        w = 30;
    double band = 6 * m * w + 2 * m + 60, sq = m * m;
    int mi = !(m >= 1) ? 1 : m < (double) matrix_max_order ? (int) m : matrix_max_order;
    return 8 * (sq + (sq > band ? sq : band) + 4 * m) + mm_scratch_bytes(mi);
}

// The models for R (messages, tests, benchmarks), for equal-length n and m:
// a matrix with columns vector seconds, matrix seconds, use_matrix() and
// matrix_memory().
extern "C" SEXP vemdar_cost_model(SEXP n, SEXP m)
{
    options_read();
    R_xlen_t len = XLENGTH(n);
    if (TYPEOF(n) != REALSXP || TYPEOF(m) != REALSXP || XLENGTH(m) != len)
        Rf_error("vemdar_cost_model: n and m must be double vectors of one length");
    const double *nn = REAL(n), *mm = REAL(m);
    SEXP res = Rf_protect(Rf_allocMatrix(REALSXP, (int) len, 4));
    double *r = REAL(res);
    for (R_xlen_t i = 0; i < len; i++) {
        r[i] = vector_seconds(nn[i], mm[i]);
        r[i + len] = matrix_seconds(nn[i], mm[i]);
        r[i + 2 * len] = use_matrix(nn[i], mm[i]);
        r[i + 3 * len] = matrix_memory(mm[i]);
    }
    Rf_unprotect(1);
    return res;
}

// evaluator_error() for R, for equal-length double n and logical matrix.
extern "C" SEXP vemdar_evaluator_error(SEXP n, SEXP matrix)
{
    R_xlen_t len = XLENGTH(n);
    if (TYPEOF(n) != REALSXP || TYPEOF(matrix) != LGLSXP || XLENGTH(matrix) != len)
        Rf_error("vemdar_evaluator_error: n must be double and matrix logical, of one length");
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    for (R_xlen_t i = 0; i < len; i++)
        REAL(res)[i] = evaluator_error(REAL(n)[i], LOGICAL(matrix)[i]);
    Rf_unprotect(1);
    return res;
}
