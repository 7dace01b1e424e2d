// P(D_n < q) = (n!/n^n) (2nq - 1)^n on (1/(2n), 1/n], where the evaluators'
// matrix has order one. Near n q = 1/2 the value's relative sensitivity to
// n q is 2n / (2nq - 1): formed in double, the rounding of n q alone would
// cost it many digits, so 2nq - 1 is formed exactly and the rest is carried
// in double-double.

#include "no_contract.h"
#include <cmath>

#include "double_double.h"
#include "factorial_ratio.h"
#include "order_one.h"

double order_one(double q, double n, double e, double *lg)
{
    dd l;
    log_factorial_ratio(n, &l.hi, &l.lo);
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
