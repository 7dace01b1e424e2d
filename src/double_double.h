/* Double-double arithmetic: a value as the unevaluated sum hi + lo of two
 * doubles, about 106 bits, for the sums and products whose rounding the
 * package cannot afford in double. Include after <cmath>; units that use it
 * turn off contraction into fused multiply-adds, which the error-free
 * transformations below rely on not happening behind their back. */
#ifndef VEMDAR_DOUBLE_DOUBLE_H
#define VEMDAR_DOUBLE_DOUBLE_H

#include <cmath>

namespace {

struct dd {
    double hi, lo;
};

// log(2) and 2 pi as double-doubles.
const dd dd_ln2 = {6.93147180559945286e-01, 2.31904681384629956e-17};
const dd dd_two_pi = {6.283185307179586, 2.4492935982947064e-16};

inline dd two_sum(double a, double b)
{
    double s = a + b, bb = s - a;
    return dd{s, (a - (s - bb)) + (b - bb)};
}

inline dd fast_two_sum(double a, double b)
{
    double s = a + b;
    return dd{s, b - (s - a)};
}

// The rounding error of a product: by a fused multiply-add where the
// hardware has one (and the compiler may contract), else by Dekker's
// splitting, where the compiler cannot contract either.
#ifdef FP_FAST_FMA
inline dd two_prod(double a, double b)
{
    double p = a * b;
    return dd{p, std::fma(a, b, -p)};
}
#else
inline void split(double a, double &h, double &l)
{
    double c = 134217729.0 * a; // 2^27 + 1
    h = c - (c - a);
    l = a - h;
}
inline dd two_prod(double a, double b)
{
    double p = a * b, ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return dd{p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
#endif

inline dd dd_mul_d(dd a, double b)
{
    dd p = two_prod(a.hi, b);
    return fast_two_sum(p.hi, p.lo + a.lo * b);
}

inline dd dd_mul(dd a, dd b)
{
    dd p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline dd dd_div_d(dd a, double b)
{
    double q = a.hi / b;
    dd p = two_prod(q, b);
    return fast_two_sum(q, (((a.hi - p.hi) - p.lo) + a.lo) / b);
}

inline dd dd_add(dd a, dd b)
{
    dd s = two_sum(a.hi, b.hi);
    return fast_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

inline dd dd_sub(dd a, dd b)
{
    dd s = two_sum(a.hi, -b.hi);
    return fast_two_sum(s.hi, s.lo + (a.lo - b.lo));
}

inline dd dd_div(dd a, dd b)
{
    double q1 = a.hi / b.hi;
    dd r = dd_sub(a, dd_mul_d(b, q1));
    double q2 = r.hi / b.hi;
    return fast_two_sum(q1, q2);
}

// b^e for e >= 0 by repeated squaring.
inline dd dd_pow(dd b, int e)
{
    dd r = {1, 0};
    for (; e > 0; e >>= 1) {
        if (e & 1)
            r = dd_mul(r, b);
        b = dd_mul(b, b);
    }
    return r;
}

// a + b for a double b.
inline dd dd_add_d(dd a, double b)
{
    dd s = two_sum(a.hi, b);
    return fast_two_sum(s.hi, s.lo + a.lo);
}

// exp(r) for |r| <= 1/2 in double-double, by its Taylor series.
inline dd dd_exp_small(dd r)
{
    dd s = {1, 0}, t = {1, 0};
    for (int k = 1; k <= 27; k++) {
        t = dd_div_d(dd_mul(t, r), (double) k);
        s = dd_add(s, t);
    }
    return s;
}

// exp(x) = result * 2^(*k), the argument reduced by a multiple of log(2).
inline dd dd_exp2k(dd x, long long *k)
{
    double kk = std::nearbyint(x.hi / dd_ln2.hi);
    *k = (long long) kk;
    return dd_exp_small(dd_sub(x, dd_mul_d(dd_ln2, kk)));
}

// exp(-y) in double-double for a double y, the Newton steps' factor.
inline dd dd_exp_neg(double y)
{
    long long k;
    dd e = dd_exp2k(dd{-y, 0}, &k);
    e.hi = std::ldexp(e.hi, (int) k);
    e.lo = std::ldexp(e.lo, (int) k);
    return e;
}

// log(1 + x) for x > -1 in double-double: one Newton step on exp(y) = 1 + x
// from the double log1p.
inline dd dd_log1p(dd x)
{
    double y0 = std::log1p(x.hi);
    dd e = dd_exp_neg(y0);
    // y0 + (1 + x) exp(-y0) - 1, with (1 + x) exp(-y0) - 1 = e - 1 + x e
    dd t = dd_add(dd_sub(e, dd{1, 0}), dd_mul(x, e));
    return dd_add(dd{y0, 0}, t);
}

// log(x) for a normal x > 0: one Newton step on exp(y) = x from the double
// log, to about 1e-31 max(1, |log x|) (at the cost of an exp in
// double-double).
inline dd dd_log_newton(dd x)
{
    double y0 = std::log(x.hi);
    dd e = dd_exp_neg(y0);
    return dd_add(dd{y0, 0}, dd_sub(dd_mul(x, e), dd{1, 0}));
}

// log(1 + i/1024), i = 0 .. 1024, for dd_log() (filled once, in about
// half a millisecond).
struct dd_log_table {
    dd t[1025];
    dd_log_table()
    {
        for (int i = 0; i <= 1024; i++)
            t[i] = dd_log_newton(dd{1 + i / 1024.0, 0});
    }
};

// log(x) in double-double for x > 0 (x.hi normal), to about 3e-27 in
// absolute terms (relative near x = 1): x = 2^e m, m in [1, 2), c the
// nearest 1 + i/1024, and log(m / c) = 2 atanh(w), w = (m - c) / (m + c),
// |w| <= 2^-12: 2w in double-double, the series past it in double (a few
// ulps of 2 w^3 / 3 < 1e-11, which keeps x log(x / M) within 1e-17 for x
// up to 2^31). Not for +-Inf, NaN, 0 or subnormals: those get the double
// log.
inline dd dd_log(dd x)
{
    if (!(x.hi >= 2.2250738585072014e-308 && x.hi <= 1.7976931348623157e308))
        return dd{std::log(x.hi), 0};
    static const dd_log_table tab;  // thread-safe once (C++11)
    int e;
    double m = 2 * std::frexp(x.hi, &e);
    e -= 1;
    double lo = std::ldexp(x.lo, -e);
    int i = (int) std::nearbyint((m - 1) * 1024);
    double c = 1 + i / 1024.0;
    // m - c is exact (Sterbenz)
    dd num = two_sum(m - c, lo);
    dd den = two_sum(m, c);
    den = fast_two_sum(den.hi, den.lo + lo);
    dd w = dd_div(num, den);
    double w2 = w.hi * w.hi;
    double rest = (w.hi * w2) * (2.0 / 3 + w2 * (2.0 / 5 + w2 * (2.0 / 7 + w2 * (2.0 / 9))));
    dd r = dd_add(dd_mul_d(dd_ln2, (double) e), tab.t[i]);
    r = dd_add(r, dd{2 * w.hi, 2 * w.lo});
    return dd_add_d(r, rest);
}

// exp(x) as the double nearest it (for x below the double range's top).
inline double dd_exp_value(dd x)
{
    if (!std::isfinite(x.hi))
        return std::exp(x.hi);
    long long k;
    dd e = dd_exp2k(x, &k);
    if (k < -2000)
        return 0;
    // k may pass the exponent range only where the result under- or
    // overflows: ldexp() rounds it there once
    return std::ldexp(e.hi + e.lo, (int) (k > 2000 ? 2000 : k));
}

// Double-double sum of len doubles of either sign, in four independent
// lanes so that the additions overlap; *big, if given, is raised to the
// largest of them.
inline dd dd_sum(const double *x, int len, double *big = nullptr)
{
    double hi[4] = {0, 0, 0, 0}, lo[4] = {0, 0, 0, 0}, mx[4] = {0, 0, 0, 0};
    int j = 0;
    for (; j + 4 <= len; j += 4)
        for (int c = 0; c < 4; c++) {
            double v = x[j + c], s = hi[c] + v, bb = s - hi[c];
            lo[c] += (hi[c] - (s - bb)) + (v - bb);
            hi[c] = s;
            mx[c] = v > mx[c] ? v : mx[c];
        }
    for (; j < len; j++) {
        double v = x[j], s = hi[0] + v, bb = s - hi[0];
        lo[0] += (hi[0] - (s - bb)) + (v - bb);
        hi[0] = s;
        mx[0] = v > mx[0] ? v : mx[0];
    }
    // two_sum, not fast_two_sum: after cancellation a lane's hi may be the
    // smaller part
    dd acc = two_sum(hi[0], lo[0]);
    for (int c = 1; c < 4; c++)
        acc = dd_add(acc, two_sum(hi[c], lo[c]));
    if (big)
        for (int c = 0; c < 4; c++)
            *big = mx[c] > *big ? mx[c] : *big;
    return acc;
}

// The sum of all elements of A^2 for a persymmetric A from its row sums t
// (t_i at tw[2i], tw[2i+1]): A' 1 = J t, so 1' A A 1 = (J t)' t.
inline dd dd_square_sum(const double *tw, int m)
{
    dd acc = {0, 0};
    for (int i = 0; i < m; i++)
        acc = dd_add(acc, dd_mul(dd{tw[2 * i], tw[2 * i + 1]},
                                 dd{tw[2 * (m - 1 - i)], tw[2 * (m - 1 - i) + 1]}));
    return acc;
}

} // namespace

#endif
