// P(D_n < q) = (n!/n^n) (2nq - 1)^n on (1/(2n), 1/n], where the evaluators'
// matrix has order one. Near n q = 1/2 the value's relative sensitivity to
// n q is 2n / (2nq - 1): formed in double, the rounding of n q alone would
// cost it many digits, so 2nq - 1 is formed exactly and the rest is carried
// in double-double.

#include "no_contract.h"
#include <cmath>

#include "double_double.h"
#include "order_one.h"

// Below this n, n!/n^n comes from its product; Stirling's series needs more
// terms there.
static const double stirling_from = 50;

void log_factorial_ratio_e(double n, double *hi, double *lo)
{
    // log(2 pi n)/2 + Stirling's series, its terms to n^-13 (the next is
    // below 1e-24 for n >= 50)
    const dd two_pi = {6.283185307179586, 2.4492935982947064e-16};
    dd l = dd_log1p(dd_sub(dd_mul_d(two_pi, n), dd{1, 0}));
    l = dd_mul_d(l, 0.5);
    double r = 1 / n, r2 = r * r;
    double s = r * (1.0 / 12 + r2 * (-1.0 / 360 + r2 * (1.0 / 1260 + r2 * (-1.0 / 1680 +
        r2 * (1.0 / 1188 + r2 * (-691.0 / 360360 + r2 * (1.0 / 156)))))));
    dd t = dd_add(l, dd{s, 0});
    *hi = t.hi;
    *lo = t.lo;
}

// log(n!/n^n)
static dd log_factorial_ratio(double n)
{
    if (n >= stirling_from) {
        dd t;
        log_factorial_ratio_e(n, &t.hi, &t.lo);
        return dd_sub(t, dd{n, 0});
    }
    dd p = {1, 0};
    for (double i = 1; i < n; i++)
        p = dd_div_d(dd_mul_d(p, i), n);
    return dd_log_newton(p);
}

double order_one(double q, double n, double e, double *lg)
{
    dd l = log_factorial_ratio(n);
    if (e > 0) {
        // n q exactly; 2 hi - 1 is exact for hi in [1/4, 1] (and 2nq <= 1
        // below)
        dd nq = two_prod(n, q);
        dd x = nq.hi > 0.25 ? two_sum(2 * nq.hi - 1, 2 * nq.lo) : dd{-1, 0};
        if (!(x.hi > 0)) {
            *lg = -INFINITY;
            return 0;
        }
        l = dd_add(l, dd_mul_d(dd_log_newton(x), e));
    }
    *lg = l.hi;
    long long k;
    dd v = dd_exp2k(l, &k);
    if (k < -4000)
        k = -4000;
    return std::ldexp(v.hi + v.lo, (int) k);
}
