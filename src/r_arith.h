/* R's max() and min() of two doubles (and pmax(), pmin() elementwise):
 * NaN in, NaN out, the first operand's NA or NaN first. */
#ifndef VEMDAR_R_ARITH_H
#define VEMDAR_R_ARITH_H

#include <cmath>

/* log(2), as libm's log(2.0) gives it. */
static const double log_two = 0.6931471805599453;

static inline double rmax(double a, double b)
{
    if (std::isnan(a))
        return a;
    if (std::isnan(b))
        return b;
    return b > a ? b : a;
}

static inline double rmin(double a, double b)
{
    if (std::isnan(a))
        return a;
    if (std::isnan(b))
        return b;
    return b < a ? b : a;
}

/* log(e^a + e^b), exact where either is -Inf. */
static inline double log_add(double a, double b)
{
    if (a == -INFINITY)
        return b;
    if (b == -INFINITY)
        return a;
    return a > b ? a + std::log1p(std::exp(b - a)) : b + std::log1p(std::exp(a - b));
}

#endif
