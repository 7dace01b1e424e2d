/* A double-double times a power of two with a 64-bit exponent: probabilities
 * of the two-sample statistic go far below the range of doubles (one path in
 * C(m + n, m)), and their logs must stay finite. Include after
 * double_double.h. */
#ifndef VEMDAR_SCALED_H
#define VEMDAR_SCALED_H

#include <cmath>

// Plain members only: results cross compilation units.
struct scaled {
    double hi, lo;  // 0, or with 0.5 <= |hi| < 1 once normalised
    long long e;    // value = (hi + lo) * 2^e
};

namespace {

inline scaled sc_zero() { return scaled{0, 0, 0}; }

inline dd sc_dd(scaled a) { return dd{a.hi, a.lo}; }

inline scaled sc_norm(dd v, long long e)
{
    if (v.hi == 0 || !std::isfinite(v.hi))
        return scaled{v.hi, v.lo, v.hi == 0 ? 0 : e};
    int k;
    double h = std::frexp(v.hi, &k);
    return scaled{h, std::ldexp(v.lo, -k), e + k};
}

inline scaled sc_mul(scaled a, scaled b)
{
    return sc_norm(dd_mul(sc_dd(a), sc_dd(b)), a.e + b.e);
}

// Sum of two (either sign); a part more than 2^-1100 below the other is
// beyond a double-double's digits and is left out.
inline scaled sc_add(scaled a, scaled b)
{
    if (a.hi == 0)
        return b;
    if (b.hi == 0)
        return a;
    if (a.e < b.e) {
        scaled t = a;
        a = b;
        b = t;
    }
    long long d = a.e - b.e;
    if (d > 1100)
        return a;
    dd bb = {std::ldexp(b.hi, (int) -d), std::ldexp(b.lo, (int) -d)};
    return sc_norm(dd_add(sc_dd(a), bb), a.e);
}

inline scaled sc_neg(scaled a) { return scaled{-a.hi, -a.lo, a.e}; }

inline double sc_value(scaled a)
{
    if (a.e > 2000)
        return a.hi > 0 ? INFINITY : -INFINITY;
    if (a.e < -2000)
        return 0;
    return std::ldexp(a.hi + a.lo, (int) a.e);
}

// log of a positive value (-Inf for 0), from its digits and exponent.
inline double sc_log(scaled a)
{
    if (a.hi <= 0)
        return a.hi == 0 ? -INFINITY : NAN;
    return std::log(a.hi) + std::log1p(a.lo / a.hi) + (double) a.e * 0.6931471805599453;
}

} // namespace

#endif
