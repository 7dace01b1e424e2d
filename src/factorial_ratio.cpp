// n!/n^n and its logarithm, in the variants the evaluators take (see
// factorial_ratio.h), and Stirling's remainder S(k).

#include "no_contract.h"
#include <cmath>

#include "double_double.h"
#include "factorial_ratio.h"
#include "progress.h"

// Stirling's series: S(k) = sum_i stirling_coef[i] k^-(2i+1).
static const double stirling_coef[] = {1.0 / 12,   -1.0 / 360,       1.0 / 1260, -1.0 / 1680,
                                       1.0 / 1188, -691.0 / 360360, 1.0 / 156,  -3617.0 / 122400};

// sum_{i < terms} stirling_coef[i] r2^i by Horner's rule (S(k) k for
// r2 = k^-2).
static double stirling_sum(double r2, int terms)
{
    double s = stirling_coef[terms - 1];
    for (int i = terms - 2; i >= 0; i--)
        s = s * r2 + stirling_coef[i];
    return s;
}

// -n + log(2 pi n)/2 + 1/(12 n) - 1/(360 n^3), the next term below 1e-40
// for n >= 2^24.
static void factorial_ratio_stirling(int n, dd *mant, long long *e2)
{
    double x = (double) n;
    // the power of two of exp(-y) scales a exp(-y) exactly here (no
    // subnormals), before or after the product
    dd L = dd_mul_d(dd_log_newton(dd_mul_d(dd_two_pi, x)), 0.5);
    L = dd_add(L, dd_div(dd{1, 0}, dd{12 * x, 0}));
    L = dd_sub(L, dd{1 / (360 * x * x * x), 0});
    *mant = dd_exp2k(dd_add(dd{-x, 0}, L), e2);
}

void factorial_ratio_dd(int n, double *hi, double *lo, long long *e2)
{
    if (n >= factorial_stirling_n) {
        dd m;
        factorial_ratio_stirling(n, &m, e2);
        *hi = m.hi;
        *lo = m.lo;
        return;
    }
    // n! in four independent running products, so that they overlap.
    dd f[4] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
    long long ef[4] = {0, 0, 0, 0};
    long long i = 1;
    int poll = 0;
    for (; i + 3 <= n; i += 4) {
        if (++poll == 1 << 22) {
            progress_add(4.0 * (1 << 22) * factorial_weight);
            progress_poll();
            poll = 0;
        }
        for (int c = 0; c < 4; c++) {
            f[c] = dd_mul_d(f[c], (double) (i + c));
            if (f[c].hi > 0x1p500) {
                f[c].hi *= 0x1p-500;
                f[c].lo *= 0x1p-500;
                ef[c] += 500;
            }
        }
    }
    for (; i <= n; i++)
        f[0] = dd_mul_d(f[0], (double) i);
    dd F = {1, 0};
    long long eF = 0;
    for (int c = 0; c < 4; c++) {
        int s = std::ilogb(f[c].hi);
        F = dd_mul(F, dd{std::ldexp(f[c].hi, -s), std::ldexp(f[c].lo, -s)});
        eF += ef[c] + s;
    }

    // n^-n by repeated squaring of 1/n, renormalised by powers of two.
    double q = 1.0 / n;
    dd p = two_prod(q, (double) n);
    dd b = fast_two_sum(q, ((1 - p.hi) - p.lo) / n);
    long long eb = 0;
    dd G = {1, 0};
    long long eG = 0;
    for (long long e = n; e > 0; e >>= 1) {
        if (e & 1) {
            G = dd_mul(G, b);
            eG += eb;
            int s = std::ilogb(G.hi);
            G.hi = std::ldexp(G.hi, -s);
            G.lo = std::ldexp(G.lo, -s);
            eG += s;
        }
        if (e > 1) {
            b = dd_mul(b, b);
            eb *= 2;
            int s = std::ilogb(b.hi);
            b.hi = std::ldexp(b.hi, -s);
            b.lo = std::ldexp(b.lo, -s);
            eb += s;
        }
    }
    dd m = dd_mul(F, G);
    *hi = m.hi;
    *lo = m.lo;
    *e2 = eF + eG;
}

void factorial_ratio_d(int n, double *mant, long long *e2)
{
    if (n < 64) {
        double r = 1;
        for (int i = 1; i <= n; i++)
            r *= (double) i / (double) n;
        *mant = r;
        *e2 = 0;
        return;
    }
    double x = (double) n, x2 = x * x;
    // log n! - n log n = -n + log(2 pi n) / 2 + series
    double series = 1 / (12 * x) * (1 - 1 / (30 * x2) * (1 - 2 / (7 * x2)));
    // the exponent -n reduced by log(2) in double-double: k ln2.hi exactly
    // as p + e (a fused multiply-add or Dekker's product)
    double k = std::nearbyint(-x / dd_ln2.hi);
    double p = k * dd_ln2.hi;
    double e = std::fma(k, dd_ln2.hi, -p);
    double rem = ((-x - p) - e) - k * dd_ln2.lo;
    *mant = std::exp(rem + 0.5 * std::log(2 * M_PI * x) + series);
    *e2 = (long long) k;
}

void log_factorial_ratio_e(double n, double *hi, double *lo)
{
    // the next term of the series is below 1e-24 for n >= 50
    dd l = dd_log1p(dd_sub(dd_mul_d(dd_two_pi, n), dd{1, 0}));
    l = dd_mul_d(l, 0.5);
    double r = 1 / n, r2 = r * r;
    double s = r * stirling_sum(r2, 7);
    dd t = dd_add(l, dd{s, 0});
    *hi = t.hi;
    *lo = t.lo;
}

// Below this n, log(n!/n^n) comes from its product; the series to n^-13
// needs n >= 50.
static const double stirling_from = 50;

void log_factorial_ratio(double n, double *hi, double *lo)
{
    dd t;
    if (n >= stirling_from) {
        log_factorial_ratio_e(n, &t.hi, &t.lo);
        t = dd_sub(t, dd{n, 0});
    } else {
        dd p = {1, 0};
        for (double i = 1; i < n; i++)
            p = dd_div_d(dd_mul_d(p, i), n);
        t = dd_log_newton(p);
    }
    *hi = t.hi;
    *lo = t.lo;
}

double stirling_rest(double k)
{
    if (k < 16) {
        static const dd half_log_2pi = {0.9189385332046728, -3.8782941580672414e-17};
        // made once, by whichever thread comes first
        static const struct rests {
            double v[16];
            rests()
            {
                double f = 1;
                v[0] = 0;
                for (int i = 1; i < 16; i++) {
                    f *= i;
                    dd r = dd_sub(dd_log(dd{f, 0}),
                                  dd_add_d(dd_mul_d(dd_log(dd{(double) i, 0}), i + 0.5), -i));
                    r = dd_sub(r, half_log_2pi);
                    v[i] = r.hi + r.lo;
                }
            }
        } small;
        return small.v[(int) k];
    }
    // the next term is below 1e-21 for k >= 16
    return stirling_sum(1 / (k * k), 8) / k;
}
