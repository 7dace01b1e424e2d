// The far lower tail at large n from the dominant eigenvalue of H.
//
// P(D_n < d) = n!/n^n (H^n)[c][c] for the order-m matrix H of the
// evaluators (m = 2k - 1, k = floor(n d) + 1, c = k - 1). H is nonnegative
// and irreducible, so its largest eigenvalue lambda is simple and real with
// positive eigenvectors; H is persymmetric, so the left eigenvector is the
// right one u reversed, and
//   (H^n)[c][c] = lambda^n u_c^2 / sum_i u_i u_(m-1-i)  (1 + r),
// where r, the other eigenvalues' share, falls like exp(-3 pi^2 / (8 x^2))
// / (n d)^2 with x = sqrt(n) d (see perron_applies()). Where that is far
// below rounding, this costs O(m) where the matrix power costs O(m^3 log n)
// and the recurrence O(n m).
//
// H is lower Hessenberg with ones on its superdiagonal, so row i of
// H u = lambda u gives u_(i+1) from u_0 .. u_i: u is a polynomial in lambda,
// and the last row's residual F(lambda) vanishes at the eigenvalues. The
// spurious solutions of the Toeplitz recurrence (roots z of z exp(1/z) =
// lambda) all have |z| <= 1 there, so the forward recurrence is stable.
// Newton's method in double from near the root (every row sum of H is below
// e, which bounds lambda), then one step with F in double-double, give
// lambda to about 1e-30, which lambda^n needs (its relative error is n
// times lambda's). Checked against an independent double-double reference
// (tools/reference) at n = 1e4 .. 3e5: within 4.4e-16. From order
// closed_min_order on, u past its first rows has a closed form (below),
// which gives F and the weight in double-double at O(log m) cost: secant
// steps on it take 45-55 us at every order up to 3e4, where the recurrence
// took up to 2 ms, and agree with that recurrence refined to its root
// (four double-double steps, the weight at the root) within an ulp.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>
#include <climits>
#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "double_double.h"
#include "cost_model.h"
#include "factorial_ratio.h"
#include "r_arith.h"
#include "perron.h"

// Lags g = i - j + 1 whose entries 1/g! count against double-double (the
// next, 1/34!, is below 4e-39), and in the double iteration, which the
// double-double step corrects (1/21! < 2e-20).
static const int lags = 33, lags_double = 20;

// The spectral sum and the dominant eigenvalue need their roots to about
// 1e-17 / n relative and their weights to 1e-17: the lags from 27 on (1/27!
// < 1e-28) leave far less, and so do plain products from lag 16 on (1/16!
// < 5e-14: their rounding is below 6e-30 of a row's largest term, m times
// that below 3e-25). The dominant root's double-double step takes them too
// below closed_min_order (m times 6e-30 below 3.1e-27), where it then costs
// two thirds of its time (n = 1e6, sqrt(n) d = 0.22: 37 us, 55 before).
static const int spectral_lags = 27, spectral_full_lags = 16;

// Orders from which the closed form is taken: about where both cost the
// same, some 55 us at one thread (the recurrence 30 us at m = 219 and 2 ms
// at m = 24097). It needs m >= 2 closed_from + lags + 1, so that the rows
// below closed_from pair with closed ones in the weight's sum and the last
// row's lags are closed.
static const int closed_min_order = 512;

static const dd e_dd = {2.718281828459045, 1.4456468917292502e-16};

// n d below this keeps the order 2 floor(n d) + 1 within the largest the
// evaluators index.
static const double max_nd = (matrix_max_order + 1) / 2;

// H for one pair: its order m, centre cc, n d, h = k - n d, and the entries
// that differ from 1/g! (c, in double-double and in double cd) with f[g] =
// 1/g!.
struct eigen_cell {
    int m, cc;
    double nd;
    dd h;
    dd c[lags + 2], f[lags + 1];
    double cd[lags + 2], fd[lags + 1];
};

// The other eigenvalues' share of (H^n)[c][c], from the eigenpairs of H for
// n d = 1 .. 80 (the limit's values in brackets): the antisymmetric second
// mode has n log(lambda / |lambda_2|) >= 3.54 / x^2 (3 pi^2 / 8) but nearly
// a node at the centre, a weight of at most 0.5 / (n d)^2 of the first's
// (0.27 from n d = 2 on); the third has n log(lambda / |lambda_3|) >=
// 9.66 / x^2 (pi^2) and a weight of at most 1.2 (1). Both shares are held
// below 2^-60. The shares depend on n d and h alone (n log of a ratio
// against n / x^2 = n / (n d)^2), so the bound holds at any n; the
// distribution takes it from n = 50 (perron_core()'s least), where it was
// within 1.5e-16 of exact rationals at n = 100 while the evaluators erred
// by up to 5.7e-15; the density where the distribution takes it (its
// slopes, up to 25 times the first's for the third mode, keep the share
// below 2^-55).
int perron_bound(double q, double n)
{
    double x2 = n * q * q, nq = n * q;
    // one below max_nd: nq is rounded, perron_core() takes n d exactly
    if (!(n >= 50 && nq >= 1 && nq < max_nd - 1))
        return 0;
    const double lim = 60 * log_two;
    return 9.6 / x2 - std::log(1.2) >= lim && 3.5 / x2 + std::log(2 * nq * nq) >= lim;
}

int perron_applies(double q, double n)
{
    return n >= 1e4 && perron_bound(q, n);
}

// The entries of H that differ from 1/g!: the first column c[i] = (1 -
// h^(i+1)) / (i+1)! (i < m - 1), whose mirror image is the last row
// (H[m-1][j] = c[m-1-j]), and the corner c[m-1] = (1 - 2 h^m + max(0,
// 2h - 1)^m) / m!, kept only where a lag reaches it. f[g] = 1/g!.
static void entries(int m, dd h, dd *c, dd *f)
{
    dd p = {1, 0}, q = {1, 0}, one = {1, 0};
    f[0] = one;
    for (int g = 1; g <= lags; g++)
        f[g] = dd_div_d(f[g - 1], (double) g);
    for (int i = 0; i <= lags && i < m - 1; i++) {
        p = dd_mul(p, h);
        q = dd_div_d(q, (double) (i + 1));
        c[i] = dd_mul(dd_sub(one, p), q);
    }
    if (m - 1 <= lags) {
        p = dd_mul(p, h);
        q = dd_div_d(q, (double) m);
        dd r = h.hi > 0.5 ? dd_pow(dd_sub(dd_add(h, h), one), m) : dd{0, 0};
        dd two_p = {2 * p.hi, 2 * p.lo};
        c[m - 1] = dd_mul(dd_add(dd_sub(one, two_p), r), q);
    }
}

// u (u_0 = 1) and du = du/dlambda from the first m - 1 rows; *F, *dF the
// last row's residual and its derivative. In double.
static void shoot(int m, const double *c, const double *f, double lam, double *u, double *du,
                  double *F, double *dF)
{
    const int lags = lags_double;
    u[0] = 1;
    du[0] = 0;
    for (int i = 0; i < m - 1; i++) {
        double s = lam * u[i], ds = u[i] + lam * du[i];
        int j0 = i + 1 - lags > 0 ? i + 1 - lags : 0;
        for (int j = j0; j <= i; j++) {
            double a = j == 0 ? c[i] : f[i - j + 1];
            s -= a * u[j];
            ds -= a * du[j];
        }
        u[i + 1] = s;
        du[i + 1] = ds;
    }
    double s = -lam * u[m - 1], ds = -u[m - 1] - lam * du[m - 1];
    for (int j = m - lags > 0 ? m - lags : 0; j < m; j++) {
        s += c[m - 1 - j] * u[j];
        ds += c[m - 1 - j] * du[j];
    }
    *F = s;
    *dF = ds;
}

// The same for the spectral sum, u_j and du_j side by side in p (2 m
// doubles, p[2j] = u_j, p[2j+1] = du_j), so that one vector operation takes
// both, and each row's sum gathered in four partial sums in turn: every
// path (SSE2 where there is, else plain) does the same operations in the
// same order on each half, so the result is the same bit for bit. u and du
// are copied out of p at the end.
#if defined(__x86_64__) && defined(__GNUC__)
typedef __m128d pair2;
static inline pair2 p_load(const double *x) { return _mm_loadu_pd(x); }
static inline void p_store(double *x, pair2 a) { _mm_storeu_pd(x, a); }
static inline pair2 p_set(double a, double b) { return _mm_set_pd(b, a); }
static inline pair2 p_add(pair2 a, pair2 b) { return _mm_add_pd(a, b); }
static inline pair2 p_sub(pair2 a, pair2 b) { return _mm_sub_pd(a, b); }
static inline pair2 p_scale(double s, pair2 a) { return _mm_mul_pd(_mm_set1_pd(s), a); }
#else
struct pair2 {
    double a, b;
};
static inline pair2 p_load(const double *x) { return pair2{x[0], x[1]}; }
static inline void p_store(double *x, pair2 a) { x[0] = a.a; x[1] = a.b; }
static inline pair2 p_set(double a, double b) { return pair2{a, b}; }
static inline pair2 p_add(pair2 a, pair2 b) { return pair2{a.a + b.a, a.b + b.b}; }
static inline pair2 p_sub(pair2 a, pair2 b) { return pair2{a.a - b.a, a.b - b.b}; }
static inline pair2 p_scale(double s, pair2 a) { return pair2{s * a.a, s * a.b}; }
#endif

static void shoot_paired(int m, const double *c, const double *f, double lam, double *p,
                         double *u, double *du, double *F, double *dF)
{
    const int lags = lags_double;
    p[0] = 1;
    p[1] = 0;
    pair2 zero = p_set(0, 0);
    // u_1 = (lambda - c_0) u_0
    p_store(p + 2, p_sub(p_add(p_scale(lam, p_load(p)), p_set(0, p[0])), p_scale(c[0], p_load(p))));
    for (int i = 1; i < m - 1; i++) {
        // the terms of u_0 .. u_(i-1), then (lambda - 1) u_i from the
        // newest (exact lambda - 1 for lambda in [1, 4)), so that only the
        // last products wait for the previous row
        pair2 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
        int j = i + 1 - lags > 0 ? i + 1 - lags : 0;
        if (j == 0) {
            s0 = p_scale(c[i], p_load(p));
            j = 1;
        }
        for (; j + 4 <= i; j += 4) {
            const double *a = f + (i - j + 1);
            s0 = p_add(s0, p_scale(a[0], p_load(p + 2 * j)));
            s1 = p_add(s1, p_scale(a[-1], p_load(p + 2 * j + 2)));
            s2 = p_add(s2, p_scale(a[-2], p_load(p + 2 * j + 4)));
            s3 = p_add(s3, p_scale(a[-3], p_load(p + 2 * j + 6)));
        }
        for (; j < i; j++)
            s1 = p_add(s1, p_scale(f[i - j + 1], p_load(p + 2 * j)));
        pair2 rest = p_add(p_add(s0, s1), p_add(s2, s3));
        pair2 head = p_add(p_scale(lam - 1, p_load(p + 2 * i)), p_set(0, p[2 * i]));
        p_store(p + 2 * i + 2, p_sub(head, rest));
    }
    pair2 s0 = p_sub(zero, p_add(p_scale(lam, p_load(p + 2 * (m - 1))), p_set(0, p[2 * (m - 1)])));
    pair2 s1 = zero;
    int j = m - lags > 0 ? m - lags : 0;
    for (; j + 2 <= m; j += 2) {
        s0 = p_add(s0, p_scale(c[m - 1 - j], p_load(p + 2 * j)));
        s1 = p_add(s1, p_scale(c[m - 2 - j], p_load(p + 2 * j + 2)));
    }
    if (j < m)
        s0 = p_add(s0, p_scale(c[0], p_load(p + 2 * j)));
    double r[2];
    p_store(r, p_add(s0, s1));
    *F = r[0];
    *dF = r[1];
    for (int i = 0; i < m; i++) {
        u[i] = p[2 * i];
        du[i] = p[2 * i + 1];
    }
}

// Dekker's halves of a (unused where products round by a fused
// multiply-add).
static inline void halves(double a, double &h, double &l)
{
    double c = 134217729.0 * a; // 2^27 + 1
    h = c - (c - a);
    l = a - h;
}

// a - b*y in double-double for doubles b = bh + bl and y = yh + yl (Dekker
// halves, or b y's rounding error by a fused multiply-add where there is
// one) plus the cross terms b.lo y.hi + b.hi y.lo: the low parts go to *lo
// unnormalised, as a row's sum is gathered.
static inline void sub_product(double &hi, double &lo, dd b, double bh, double bl, double y,
                               double ylo, double yh, double yl)
{
    double p = b.hi * y;
#ifdef FP_FAST_FMA
    (void) bh;
    (void) bl;
    (void) yh;
    (void) yl;
    double e = std::fma(b.hi, y, -p);
#else
    double e = ((bh * yh - p) + bh * yl + bl * yh) + bl * yl;
#endif
    e += b.hi * ylo + b.lo * y;
    double t = hi - p, bb = t - hi;
    double err = (hi - (t - bb)) + (-p - bb);
    hi = t;
    lo += err - e;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(FP_FAST_FMA)
#define VEMDAR_ROW_PAIRS 1
// sub_product() on two sums at once, the halves of H and LO, for terms j
// and j + 1 (lags g and g - 1) while j + 1 <= jlast; *jp moves on past
// them. pair_terms() loads a step's b = 1/g! and y, pair_add() adds its
// cross terms to b y's rounding error e and subtracts p = b y from H + LO.
struct pair_step {
    __m128d b, blo, y, ylo;
};

static inline pair_step pair_terms(const dd *f, const double *yh, const double *yl, int g, int j)
{
    return pair_step{_mm_set_pd(f[g - 1].hi, f[g].hi), _mm_set_pd(f[g - 1].lo, f[g].lo),
                     _mm_loadu_pd(yh + j), _mm_loadu_pd(yl + j)};
}

static inline void pair_add(const pair_step &t, __m128d p, __m128d e, __m128d *H, __m128d *LO)
{
    const __m128d sign = _mm_set1_pd(-0.0);
    e = _mm_add_pd(e, _mm_add_pd(_mm_mul_pd(t.b, t.ylo), _mm_mul_pd(t.blo, t.y)));
    __m128d s = _mm_sub_pd(*H, p), bb = _mm_sub_pd(s, *H);
    __m128d err = _mm_add_pd(_mm_sub_pd(*H, _mm_sub_pd(s, bb)), _mm_sub_pd(_mm_xor_pd(p, sign), bb));
    *H = s;
    *LO = _mm_add_pd(*LO, _mm_sub_pd(err, e));
}

static void row_pairs_sse2(int i, int jlast, int *jp, const dd *f, const double *fh,
                           const double *fl, const double *yh, const double *yl,
                           const double *sh, const double *sl, __m128d *H, __m128d *LO)
{
    int j = *jp;
    for (; j + 1 <= jlast; j += 2) {
        int g = i - j + 1;
        pair_step t = pair_terms(f, yh, yl, g, j);
        __m128d bh = _mm_shuffle_pd(_mm_loadu_pd(fh + g - 1), _mm_loadu_pd(fh + g - 1), 1);
        __m128d bl = _mm_shuffle_pd(_mm_loadu_pd(fl + g - 1), _mm_loadu_pd(fl + g - 1), 1);
        __m128d ys = _mm_loadu_pd(sh + j), yt = _mm_loadu_pd(sl + j);
        __m128d p = _mm_mul_pd(t.b, t.y);
        __m128d e = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(bh, ys), p),
                                                     _mm_mul_pd(bh, yt)),
                                          _mm_mul_pd(bl, ys)),
                               _mm_mul_pd(bl, yt));
        pair_add(t, p, e, H, LO);
    }
    *jp = j;
}

// The same with b y's rounding error by a fused multiply-add, which is that
// of Dekker's halves exactly (both are error-free), so the same bits.
__attribute__((target("fma"))) static void row_pairs_fma(int i, int jlast, int *jp,
                                                        const dd *f, const double *yh,
                                                        const double *yl, __m128d *H,
                                                        __m128d *LO)
{
    int j = *jp;
    for (; j + 1 <= jlast; j += 2) {
        pair_step t = pair_terms(f, yh, yl, i - j + 1, j);
        __m128d p = _mm_mul_pd(t.b, t.y);
        pair_add(t, p, _mm_fmsub_pd(t.b, t.y, p), H, LO);
    }
    *jp = j;
}

static int cpu_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}
#endif

// (hi + lo) - sum_{j = j0}^{jlast} y_j / (i - j + 1)!, row i's Toeplitz
// part (j0 >= 1, jlast = i unless given), in two sums taken in turn so
// that their additions overlap: on x86-64 (where products do not round by
// a fused multiply-add) the two sums as the halves of vectors, the same
// operations in the same order on each, so that the result is the same
// bit for bit.
static dd toeplitz_row(int i, int j0, const dd *f, const double *fh, const double *fl,
                       const double *yh, const double *yl, const double *sh,
                       const double *sl, double hi, double lo, int jlast = -1)
{
    double hi2 = 0, lo2 = 0;
    int j = j0;
    if (jlast < 0)
        jlast = i;
#ifdef VEMDAR_ROW_PAIRS
    if (j + 1 <= jlast) {
        static const int has_fma = cpu_fma();
        __m128d H = _mm_set_pd(hi2, hi), LO = _mm_set_pd(lo2, lo);
        if (has_fma)
            row_pairs_fma(i, jlast, &j, f, yh, yl, &H, &LO);
        else
            row_pairs_sse2(i, jlast, &j, f, fh, fl, yh, yl, sh, sl, &H, &LO);
        double hv[2], lv[2];
        _mm_storeu_pd(hv, H);
        _mm_storeu_pd(lv, LO);
        hi = hv[0];
        hi2 = hv[1];
        lo = lv[0];
        lo2 = lv[1];
    }
#endif
    for (; j + 1 <= jlast; j += 2) {
        int g = i - j + 1;
        sub_product(hi, lo, f[g], fh[g], fl[g], yh[j], yl[j], sh[j], sl[j]);
        sub_product(hi2, lo2, f[g - 1], fh[g - 1], fl[g - 1], yh[j + 1], yl[j + 1],
                    sh[j + 1], sl[j + 1]);
    }
    if (j == jlast) {
        int g = i - j + 1;
        sub_product(hi, lo, f[g], fh[g], fl[g], yh[j], yl[j], sh[j], sl[j]);
    }
    return dd_add(two_sum(hi, lo), two_sum(hi2, lo2));
}

// Dekker's halves of the entries' high parts.
struct entry_halves {
    double fh[lags + 1], fl[lags + 1], ch[lags + 2], cl[lags + 2];
};

static void halves_of(const dd *c, const dd *f, entry_halves *e)
{
    for (int g = 0; g <= lags; g++)
        halves(f[g].hi, e->fh[g], e->fl[g]);
    for (int i = 0; i < lags + 2; i++)
        halves(c[i].hi, e->ch[i], e->cl[i]);
}

// y_1 .. y_rows from y_0 by the first `rows` rows, lags as in shoot_dd().
// With late set (no sources, lambda a double in [1/2, 4), where lambda - 1
// is exact), rows from the second sum the older terms first and add
// (lambda - 1) y_i, the newest, last, so that a row waits on the one before
// only for that product and sum rather than for its whole sum.
static void forward_rows(int rows, const dd *c, const dd *f, const entry_halves &e, dd lam,
                         double y0, const double *src_hi, const double *src_lo, double *yh,
                         double *yl, double *sh, double *sl, int lg = lags,
                         int lg_full = lags + 1, int late = 0)
{
    const double *fh = e.fh, *fl = e.fl, *ch = e.ch, *cl = e.cl;
    yh[0] = y0;
    yl[0] = 0;
    halves(y0, sh[0], sl[0]);
    late = late && !src_hi && lam.lo == 0 && lam.hi >= 0.5 && lam.hi < 4;
    for (int i = 0; i < rows; i++) {
        int tail = late && i > 0;
        dd s = tail ? dd{0, 0} : dd_mul(lam, dd{yh[i], yl[i]});
        if (src_hi)
            s = dd_add(s, dd{src_hi[i], src_lo[i]});
        double hi = s.hi, lo = s.lo;
        int j0 = i + 1 - lg > 0 ? i + 1 - lg : 0;
        if (j0 == 0) {
            if (y0 != 0)
                sub_product(hi, lo, c[i], ch[i], cl[i], yh[0], yl[0], sh[0], sl[0]);
            j0 = 1;
        }
        int jf = i + 2 - lg_full;
        if (jf > j0) {
            double small = 0;
            for (int j = j0; j < jf; j++)
                small += f[i - j + 1].hi * yh[j];
            lo -= small;
            j0 = jf;
        }
        dd v = toeplitz_row(i, j0, f, fh, fl, yh, yl, sh, sl, hi, lo, tail ? i - 1 : i);
        if (tail)
            v = dd_add(dd_mul_d(dd{yh[i], yl[i]}, lam.hi - 1), v);
        yh[i + 1] = v.hi;
        yl[i + 1] = v.lo;
        halves(v.hi, sh[i + 1], sl[i + 1]);
    }
}

// The residual in double-double: y from y_0 and the first m - 1 rows, y_(i+1)
// = lambda y_i - sum_j H[i][j] y_j + s_i, and the last row's sum_j H[m-1][j]
// y_j - lambda y_(m-1) + s_(m-1) returned. Without sources (src_hi NULL)
// and y_0 = 1 it is u's; with y_0 = 0 and sources from u, that of a
// derivative of u. y is kept as hi and lo halves (yh, yl), the Dekker halves
// of yh in sh, sl. Entries of lag lg and beyond are left out (lg <= lags);
// in the rows but the last, those of lag lg_full and beyond go in as plain
// double products into the low part, whose rounding is then 2^-53 / g! of
// the row's largest term.
static dd shoot_dd(int m, const dd *c, const dd *f, dd lam, double y0, const double *src_hi,
                   const double *src_lo, double *yh, double *yl, double *sh, double *sl,
                   int lg = lags, int lg_full = lags + 1, int late = 0)
{
    entry_halves e;
    halves_of(c, f, &e);
    const double *ch = e.ch, *cl = e.cl;
    forward_rows(m - 1, c, f, e, lam, y0, src_hi, src_lo, yh, yl, sh, sl, lg, lg_full, late);
    dd s = dd_mul(lam, dd{yh[m - 1], yl[m - 1]});
    s = src_hi ? dd_sub(dd{src_hi[m - 1], src_lo[m - 1]}, s) : dd{-s.hi, -s.lo};
    double hi = s.hi, lo = s.lo;
    for (int j = m - lg > 0 ? m - lg : 0; j < m; j++) {
        if (j == 0 && y0 == 0)
            continue;
        int g = m - 1 - j;
        dd nc = {-c[g].hi, -c[g].lo};
        sub_product(hi, lo, nc, -ch[g], -cl[g], yh[j], yl[j], sh[j], sl[j]);
    }
    return two_sum(hi, lo);
}

static int perron_slope(int m, int cc, dd h, const dd *c, const dd *f, dd L, double n,
                        dd *dlp, const double *given = nullptr);


// Fills *s for P(D_n < d); 0 where n d < 1 or the order passes the largest
// the evaluators index.
static int eigen_setup(int n, double d, eigen_cell *s)
{
    // n d and h = k - n d exactly: P's relative sensitivity to n d is about
    // 2 |log P|, which the rounding of n d alone would turn into 1e-14
    dd nd = two_prod(d, (double) n);
    if (!(nd.hi >= 1) || nd.hi >= max_nd)
        return 0;
    int k = (int) nd.hi + 1, m = 2 * k - 1, cc = k - 1;
    if ((double) (k - 1) == nd.hi && nd.lo < 0) {
        k--; // n d just below a whole number that rounded up to it
        m = 2 * k - 1;
        cc = k - 1;
    }
    s->m = m;
    s->cc = cc;
    s->nd = nd.hi;
    s->h = dd_sub(dd{(double) k, 0}, nd);
    for (int i = 0; i < lags + 2; i++)
        s->c[i] = dd{0, 0};
    entries(m, s->h, s->c, s->f);
    for (int i = 0; i < lags + 2; i++)
        s->cd[i] = s->c[i].hi; // 0 where entries() sets nothing
    for (int g = 0; g <= lags; g++)
        s->fd[g] = s->f[g].hi;
    return 1;
}

static double eigen_start(const eigen_cell *s)
{
    // lambda = e exp(-pi^2 / (8 (n d + 1/6)^2)), to which the dominant
    // eigenvalue tends for large n d (the 1/6 fitted)
    double ce = s->nd + 1.0 / 6;
    return e_dd.hi * std::exp(-9.869604401089358 / (8 * ce * ce));
}

// An eigenvalue by Newton's method from lam, away from the nk roots known[]
// already found, then one step with the residual in double-double: *L the
// refined root, *w its weight u_c^2 / sum_i u_i u_(m-1-i) in (H^n)[c][c] =
// sum lambda^n w, *slope_sign the residual's slope at the root (its sign
// alternates from one real root to the next). u holds 4 m doubles. 0 where
// the iteration fails to settle. Where lam_floor > 0 (the spectral sum), a
// root at or above it, which takes the double-double step, leaves the
// double iteration once its step is below tol (relative; 1e-12 or what
// the caller's bound allows, the rest left to the double-double step), and
// that step takes lags below spectral_lags; a root below it keeps its
// double value and weight, and leaves once its step is below 1e-15 or,
// with gap (the relative distance to the nearest other root) given, once
// the step leaves it within 1e-16 (about 4 step^2 / gap).
static int eigen_root(const eigen_cell *s, double lam, const double *known, int nk, double *u,
                      double lam_floor, dd *L, dd *w, double *slope_sign, int fine = 0,
                      double tol = 1e-12, double gap = 0, double *ukeep = nullptr)
{
    int m = s->m, cc = s->cc;
    const double *cd = s->cd, *fd = s->fd;
    double *du = u + m;
    double F, dF = 0, last = 0;
    int ok = 0;
    if (ukeep)
        ukeep[0] = NAN;
    // the spectral sum's pairs into u's last 2 m doubles
    auto pass = [&](double at) {
        if (lam_floor > 0)
            shoot_paired(m, cd, fd, at, u + 2 * m, u, du, &F, &dF);
        else
            shoot(m, cd, fd, at, u, du, &F, &dF);
    };
    for (int it = 0; it < 100; it++) {
        pass(lam);
        double step;
        if (nk == 0)
            step = F / dF;
        else {
            // Newton's method on F / prod (lambda - known_i), which has no
            // root at the roots already found
            double r = 0;
            for (int i = 0; i < nk; i++)
                r += 1 / (lam - known[i]);
            step = F / (dF - F * r);
        }
        if (!std::isfinite(step))
            break;
        lam -= step;
        last = step;
        if (!(lam > 0 && lam < e_dd.hi))
            break;
        double rel = std::fabs(step) / lam;
        if (lam_floor > 0 && lam >= lam_floor ? rel <= tol :
            rel <= 1e-15 || (gap > 0 && 4 * rel * rel <= 1e-16 * gap)) {
            ok = 1;
            break;
        }
    }
    if (!ok)
        return 0;
    // The weight's slope in lambda, from u and du at the double root:
    // w = u_c^2 / S moves by about (n d)^2 times lambda's relative
    // error, so the value at the double root is carried to the refined
    // root to first order. (Those of the last iteration serve the spectral
    // sum's double-double step: its slope and dF need no more.)
    int quick = lam_floor > 0 && lam >= lam_floor;
    if (!quick && gap == 0)
        pass(lam);
    double S, slope;
    auto weight_slope = [&]() {
        double dS = 0;
        S = 0;
        for (int i = 0; i < m; i++) {
            S += u[i] * u[m - 1 - i];
            dS += du[i] * u[m - 1 - i];
        }
        slope = 2 * du[cc] / u[cc] - 2 * dS / S;
    };
    weight_slope();
    // with gap, u is that of the last iterate, lam + last: the weight is
    // carried to lam to first order where |last slope| <= 1e-7 (up to 1e-6
    // it stayed within 1.4e-16 (n d)^3 of the double-double step's, n =
    // 100 .. 1e5), else u is shot again at lam
    if (!quick && gap > 0 && !(std::fabs(last * slope) <= 1e-7)) {
        pass(lam);
        weight_slope();
        last = 0;
    }
    *slope_sign = dF;
    if (lam < lam_floor) {
        // a mode whose term the caller needs only to double precision
        double wd = u[cc] * u[cc] / S * (1 - last * slope);
        *L = dd{lam, 0};
        *w = dd{wd, 0};
        return std::isfinite(wd);
    }
    // one step with the residual in double-double (u's halves in u and
    // du from here on)
    if (ukeep)
        for (int i = 0; i < m; i++)
            ukeep[m + i] = du[i];
    dd Fd = quick || m < closed_min_order
                ? shoot_dd(m, s->c, s->f, dd{lam, 0}, 1, nullptr, nullptr, u, du, u + 2 * m,
                           u + 3 * m, spectral_lags, spectral_full_lags, 1)
                : shoot_dd(m, s->c, s->f, dd{lam, 0}, 1, nullptr, nullptr, u, du, u + 2 * m,
                           u + 3 * m);
    double step = Fd.hi / dF;
    *L = dd_sub(dd{lam, 0}, dd{step, 0});
    if (!(std::fabs(step) <= 1e-14 * lam && std::isfinite(slope)))
        return 0;
    // u at the refined root for the density's slope, to first order from
    // the double-double step's u and the double du: u moves by about (n
    // d)^2 step / lambda of itself, so that where that is at most 1e-10 the
    // second order is below 1e-20 of u (else ukeep[0] is left NaN)
    if (ukeep && s->nd * s->nd * std::fabs(step) <= 1e-10 * lam)
        for (int i = 0; i < m; i++) {
            dd v = dd_add_d(dd{u[i], du[i]}, -step * ukeep[m + i]);
            ukeep[i] = v.hi;
            ukeep[m + i] = v.lo;
        }
    dd den = {0, 0};
    for (int i = 0; i < m; i++)
        den = dd_add(den, dd_mul(dd{u[i], du[i]}, dd{u[m - 1 - i], du[m - 1 - i]}));
    *w = dd_div(dd_mul(dd{u[cc], du[cc]}, dd{u[cc], du[cc]}), den);
    // fine: the correction kept off the double 1 - step slope, whose
    // rounding would leave the weight 1e-16 off (for the upper tail's 1 - P)
    *w = fine ? dd_sub(*w, dd_mul_d(*w, step * slope)) : dd_mul_d(*w, 1 - step * slope);
    return 1;
}

// The 4 m doubles eigen_root() works in (the caller frees them); NULL
// where memory fails.
static double *eigen_work(const eigen_cell *s)
{
    return (double *) std::malloc(sizeof(double) * 4 * (size_t) s->m);
}

// *s for P(D_n < d) and eigen_work(); NULL where eigen_setup() declines or
// memory fails.
static double *eigen_open(int n, double d, eigen_cell *s)
{
    if (!eigen_setup(n, d, s))
        return nullptr;
    return eigen_work(s);
}

// P = n!/n^n L^n exp(lw) for the dominant root L and the log lw of the
// weights' sum, its log in *lg and in double-double in *tot.
static double eigen_value(int n, dd L, dd lw, double *lg, dd *tot)
{
    dd rho = dd_sub(dd_div(L, e_dd), dd{1, 0});
    // log(n!/n^n) + n: the n goes with lambda^n = e^n (lambda/e)^n
    dd lf;
    log_factorial_ratio_e((double) n, &lf.hi, &lf.lo);
    *tot = dd_add(dd_add(dd_mul_d(dd_log1p(rho), (double) n), lw), lf);
    long long e2;
    dd v = dd_exp2k(*tot, &e2);
    if (e2 < -4000)
        e2 = -4000;
    *lg = tot->hi;
    return std::ldexp(v.hi, (int) e2);
}

static int perron_slope(int m, int cc, dd h, const dd *c, const dd *f, dd L, double n,
                        dd *dlp, const double *given);

// ---- the interior in closed form ---------------------------------------------
//
// From row lags on, the rows are Toeplitz with lags 1 .. lags: u_(i+1) =
// lambda u_i - sum_g u_(i+1-g) / g!, whose solutions are sums of r^i over
// the roots of lambda s = T(s), s = 1/r, T the exponential series to s^lags.
// Two roots are near 1, r and its conjugate; the others have |r| < 0.13
// (measured for n d from 90 to 15000), so that past row closed_from their
// share of u is below 1e-40 of it (0.13^47): there u_i = 2 Re(a r^(i -
// closed_from)), with a fitted to u at closed_from and the next row. The
// last row's residual and the weight u_c^2 / sum_i u_i u_(m-1-i) then cost
// O(log m) where the recurrence costs O(m lags), and both stay exact to
// double-double's rounding: the computed root is the exact one for a
// lambda within about 1e-32 of it.
// Only the dominant eigenvalue takes it (perron_core()); the spectral sum's
// roots come from the recurrence (eigen_root()) at every order.

static const int closed_from = 80;

struct cdd {
    dd re, im;
};

static inline dd dd_neg(dd a)
{
    return dd{-a.hi, -a.lo};
}

static inline cdd c_mul(cdd a, cdd b)
{
    return cdd{dd_sub(dd_mul(a.re, b.re), dd_mul(a.im, b.im)),
               dd_add(dd_mul(a.re, b.im), dd_mul(a.im, b.re))};
}

static inline cdd c_div(cdd a, cdd b)
{
    dd den = dd_add(dd_mul(b.re, b.re), dd_mul(b.im, b.im));
    cdd p = c_mul(a, cdd{b.re, dd_neg(b.im)});
    return cdd{dd_div(p.re, den), dd_div(p.im, den)};
}

static cdd c_pow(cdd b, long e)
{
    cdd r = {{1, 0}, {0, 0}};
    for (; e > 0; e >>= 1) {
        if (e & 1)
            r = c_mul(r, b);
        b = c_mul(b, b);
    }
    return r;
}

// The root r near 1 with Im r < 0 of lambda = r T(1/r): Newton's method on
// G(s) = T(s) - lambda s from s = 1 + i sqrt(2 (1 - lambda / e)) (e^s / s =
// lambda near s = 1), or from *from where that is finite (the root's s at a
// lambda close by, which *from then takes), in double-double throughout, to
// its rounding (about 1e-32 here). NaN where it fails.
static cdd dominant_root(dd lam, const dd *f, cdd *from)
{
    double g = 2 * (1 - lam.hi / e_dd.hi);
    cdd s = {{1, 0}, {std::sqrt(g > 0 ? g : 0), 0}};
    if (std::isfinite(from->re.hi))
        s = *from;
    bool polish = false;
    for (int it = 0; it < 60; it++) {
        cdd p = {f[lags], {0, 0}}, dp = {{0, 0}, {0, 0}};
        for (int k = lags - 1; k >= 0; k--) {
            dp = c_mul(dp, s);
            dp.re = dd_add(dp.re, p.re);
            dp.im = dd_add(dp.im, p.im);
            p = c_mul(p, s);
            p.re = dd_add(p.re, f[k]);
        }
        p.re = dd_sub(p.re, dd_mul(lam, s.re));
        p.im = dd_sub(p.im, dd_mul(lam, s.im));
        dp.re = dd_sub(dp.re, lam);
        cdd step = c_div(p, dp);
        s.re = dd_sub(s.re, step.re);
        s.im = dd_sub(s.im, step.im);
        double size = std::fabs(step.re.hi) + std::fabs(step.im.hi);
        if (!(size == size))
            break;
        // quadratic convergence: one step past 1e-24 leaves only rounding
        if (polish) {
            *from = s;
            return c_div(cdd{{1, 0}, {0, 0}}, s);
        }
        polish = size <= 1e-24;
    }
    return cdd{{NAN, 0}, {NAN, 0}};
}

// 2 Re(a z).
static inline dd twice_re(cdd a, cdd z)
{
    dd t = dd_sub(dd_mul(a.re, z.re), dd_mul(a.im, z.im));
    return dd{2 * t.hi, 2 * t.lo};
}

// The last row's residual at lam, and the weight u_c^2 / sum_i u_i
// u_(m-1-i) in *w, from the first closed_from + 1 rows and the closed form
// beyond (m >= closed_min_order). y holds 4 (closed_from + 2) doubles; root
// carries the root's s from one lambda to the next (NaN at first). NaN where
// the root fails.
static dd closed_residual(int m, int cc, const dd *c, const dd *f, const entry_halves &e, dd lam,
                          double *y, cdd *root, dd *w)
{
    const int i0 = closed_from, len = closed_from + 2;
    double *yh = y, *yl = y + len, *sh = y + 2 * len, *sl = y + 3 * len;
    forward_rows(i0 + 1, c, f, e, lam, 1, nullptr, nullptr, yh, yl, sh, sl);
    cdd r = dominant_root(lam, f, root);
    *w = dd{NAN, 0};
    if (!(r.im.hi < 0))
        return dd{NAN, 0};
    // a from u at i0 and i0 + 1: 2 Re(a) = u_i0, 2 Re(a r) = u_(i0+1)
    dd ua = {yh[i0], yl[i0]}, ub = {yh[i0 + 1], yl[i0 + 1]};
    cdd a;
    a.re = dd{0.5 * ua.hi, 0.5 * ua.lo};
    a.im = dd_div(dd_sub(dd_mul(a.re, r.re), dd{0.5 * ub.hi, 0.5 * ub.lo}), r.im);
    // the residual: sum_j c[m-1-j] u_j - lambda u_(m-1) over the last lags
    long j1 = m - lags;
    cdd z = c_pow(r, j1 - i0);
    dd acc = {0, 0}, last = {0, 0};
    for (long j = j1; j < m; j++) {
        dd u = twice_re(a, z);
        acc = dd_add(acc, dd_mul(c[m - 1 - j], u));
        last = u;
        z = c_mul(z, r);
    }
    dd F = dd_sub(acc, dd_mul(lam, last));
    // the weight: with M = m - 1 and N = M - 2 i0 + 1 closed rows in the
    // middle, sum over them of u_i u_(M-i) = 2 N Re(a^2 r^(N-1)) +
    // 2 |a|^2 Im(r^N) / Im(r); the rows below i0 pair with closed ones twice
    long M = m - 1, N = M - 2 * i0 + 1;
    cdd rn1 = c_pow(r, N - 1), rn = c_mul(rn1, r);
    dd mid = dd_mul_d(twice_re(c_mul(a, a), rn1), (double) N);
    dd aa = dd_add(dd_mul(a.re, a.re), dd_mul(a.im, a.im));
    dd geo = dd_div(dd_mul(aa, rn.im), r.im);
    mid = dd_add(mid, dd{2 * geo.hi, 2 * geo.lo});
    dd edge = {0, 0};
    z = rn;
    for (int i = i0 - 1; i >= 0; i--) {
        edge = dd_add(edge, dd_mul(dd{yh[i], yl[i]}, twice_re(a, z)));
        z = c_mul(z, r);
    }
    dd S = dd_add(mid, dd{2 * edge.hi, 2 * edge.lo});
    dd uc = twice_re(a, c_pow(r, cc - i0));
    *w = dd_div(dd_mul(uc, uc), S);
    return F;
}

// The dominant eigenvalue by secant steps on the closed form's residual from
// lam0, in *L, and its weight in *w; 0 where they fail to settle. The
// weight is the one at the last lambda evaluated, within 1e-29 of *L: it
// moves by about (n d)^2 times lambda's relative change, far below rounding.
static int closed_root(int m, int cc, const dd *c, const dd *f, double lam0, dd *L, dd *w)
{
    entry_halves e;
    halves_of(c, f, &e);
    double y[4 * (closed_from + 2)];
    cdd root = {{NAN, 0}, {NAN, 0}};
    dd x0 = {lam0, 0}, x1 = {lam0 * (1 - 0x1p-50), 0};
    dd F0 = closed_residual(m, cc, c, f, e, x0, y, &root, w);
    dd F1 = closed_residual(m, cc, c, f, e, x1, y, &root, w);
    for (int it = 0; it < 12; it++) {
        dd dF = dd_sub(F1, F0);
        if (!(std::isfinite(F1.hi) && dF.hi != 0))
            return 0;
        dd step = dd_div(dd_mul(F1, dd_sub(x1, x0)), dF);
        x0 = x1;
        F0 = F1;
        x1 = dd_sub(x1, step);
        if (!(x1.hi > 0 && x1.hi < e_dd.hi))
            return 0;
        if (std::fabs(step.hi) <= 1e-29 * x1.hi) {
            *L = x1;
            return std::isfinite(w->hi) && w->hi > 0;
        }
        F1 = closed_residual(m, cc, c, f, e, x1, y, &root, w);
    }
    return 0;
}

// d log P / dd at the closed form's root L (weight w) in *dlp; 0 where it
// is not finite and positive. Within the cell log P = n log lambda + log w
// + const with F(lambda(h), h) = 0, so lambda_h = -F_h / F_lambda and the
// weight's slope is w_lambda lambda_h + w_h; the four partial slopes come
// from closed_residual() by fourth-order central differences, in
// double-double, at a few residuals' cost where the recurrence's slope
// costs O(m) rows. Steps: in lambda, a small part of the gap to the next
// eigenvalue (about 3 pi^2 / (8 (n d)^2) of lambda, the scale on which F
// turns); in h, one where F's rounding (1e-32 of its terms) is far below
// the truncation, the entries being polynomials in h. At these orders no
// lag reaches the corner, whose max(0, 2h - 1)^m alone is not one, so the
// residual is a polynomial in h on the whole line and the stencil may pass
// the cell's ends: at h = 1 (n d whole) it gives the right derivative.
static int closed_slope(int m, int cc, dd h, const dd *f, dd L, dd w, double n, dd *dlp)
{
    double y[4 * (closed_from + 2)];
    const double nd = m / 2.0;
    const double el = 1e-6 * L.hi / (nd * nd), eh = 1e-6;
    const double off[4] = {-2, -1, 1, 2}, wt[4] = {1, -8, 8, -1};
    dd Fl = {0, 0}, Wl = {0, 0}, Fh = {0, 0}, Wh = {0, 0};
    dd c[lags + 2] = {}, f2[lags + 1];
    entries(m, h, c, f2);
    entry_halves e;
    halves_of(c, f2, &e);
    // The root near 1 is carried from one lambda to the next. In h, where
    // the residual moves by far less than its terms, each point takes it
    // from one start at L, so that all four see the same root to the last
    // bit: its rounding, grown m times by r^m, would not cancel otherwise
    // (1e-14 of the slope at m = 3e4).
    cdd root = {{NAN, 0}, {NAN, 0}}, at_L = {{NAN, 0}, {NAN, 0}};
    dominant_root(L, f, &at_L);
    if (!std::isfinite(at_L.re.hi))
        return 0;
    for (int j = 0; j < 4; j++) {
        dd wj;
        dd Fj = closed_residual(m, cc, c, f, e, dd_add(L, dd{off[j] * el, 0}), y, &root, &wj);
        Fl = dd_add(Fl, dd_mul_d(Fj, wt[j]));
        Wl = dd_add(Wl, dd_mul_d(wj, wt[j]));
    }
    for (int j = 0; j < 4; j++) {
        dd cj[lags + 2] = {}, fj[lags + 1];
        dd hj = dd_add(h, dd{off[j] * eh, 0});
        entries(m, hj, cj, fj);
        entry_halves ej;
        halves_of(cj, fj, &ej);
        root = at_L;
        dd wj;
        dd Fj = closed_residual(m, cc, cj, fj, ej, L, y, &root, &wj);
        Fh = dd_add(Fh, dd_mul_d(Fj, wt[j]));
        Wh = dd_add(Wh, dd_mul_d(wj, wt[j]));
    }
    // the common 1 / (12 step) cancels in lambda_h = -F_h / F_lambda
    dd lh = dd_neg(dd_mul_d(dd_div(Fh, Fl), el / eh));
    dd wtot = dd_add(dd_mul_d(dd_mul(Wl, lh), 1 / (12 * el)), dd_mul_d(Wh, 1 / (12 * eh)));
    dd s = dd_add(dd_mul_d(dd_div(lh, L), n), dd_div(wtot, w));
    *dlp = dd_mul_d(s, -n);
    return std::isfinite(dlp->hi) && dlp->hi > 0;
}

// P and its log, and where dlp is given, d log P / dd in *dlp and log P in
// double-double in *ltot (NaN where the slope fails); the slope from the
// recurrence at every order where by_recurrence is set.
static double perron_core(int n, double d, double *lg, dd *ltot, dd *dlp,
                          int by_recurrence = 0)
{
    *lg = NAN;
    if (dlp)
        *dlp = *ltot = dd{NAN, 0};
    eigen_cell s;
    if (n < 50 || !eigen_setup(n, d, &s))
        return NAN;
    int m = s.m;
    dd L, w;
    double res = NAN;
    // From closed_min_order the closed form, in O(1) memory; below it, or
    // where its secant steps fail, the recurrence, whose Newton's method
    // converges from either side of the start.
    int closed = m >= closed_min_order && closed_root(m, s.cc, s.c, s.f, eigen_start(&s), &L, &w);
    int ok = closed;
    double *u = nullptr, *uk = nullptr;
    if (!ok) {
        u = eigen_work(&s);
        if (!u)
            return NAN;
        double sg;
        // below closed_min_order the root's step gives u at the root, which
        // spares the slope its own shooting
        if (dlp && m < closed_min_order)
            uk = (double *) std::malloc(sizeof(double) * 2 * (size_t) m);
        ok = eigen_root(&s, eigen_start(&s), nullptr, 0, u, 0, &L, &w, &sg, 0, 1e-12, 0, uk) &&
             w.hi > 0;
    }
    if (ok) {
        dd tot;
        res = eigen_value(n, L, dd_log1p(dd_sub(w, dd{1, 0})), lg, &tot);
        if (dlp && ((closed && !by_recurrence && closed_slope(m, s.cc, s.h, s.f, L, w, (double) n, dlp)) ||
                    perron_slope(m, s.cc, s.h, s.c, s.f, L, (double) n, dlp,
                                 uk && !std::isnan(uk[0]) ? uk : nullptr)))
            *ltot = tot;
    }
    std::free(uk);
    std::free(u);
    return res;
}

double perron_log(int n, double d, double *lg)
{
    return perron_core(n, d, lg, nullptr, nullptr);
}

// ---- the spectral sum -------------------------------------------------------
//
// (H^n)[c][c] = sum_j lambda_j^n w_j over the eigenpairs, the finite-n
// counterpart of the theta series of Kolmogorov's limit: relative to the
// first, mode j falls like exp(-(j^2 - 1) pi^2 / (8 x^2)), the antisymmetric
// ones (even j) with weights of about 1/(n d)^2 besides. The leading
// eigenvalues are real, simple and positive (checked against the full
// spectrum at orders up to 61); they are found in turn, each by Newton's
// method on F deflated by the roots already found, from the last root less
// the log gap that next_rho() carries on from the last ones. A root that
// is not below the last one, whose residual's slope does not alternate in
// sign, or that strays from the limit's spacing refuses the sum (NaN), and
// so does a sum that needs more than spectral_modes pairs.

static const int spectral_modes = 48;

// rho_j from rho_1 .. rho_(j-1) (j >= 2): constant in the limit, and in
// the measured roots (n = 100 .. 1e4, x = 1 .. 2.6) near a polynomial in
// t = 2j^2 - 2j + 1 (log lambda_j = 1 - a j^2 + b j^4 gives rho_j = a -
// b t_j) with b = -0.1108 a^2: rho_2 from that b, rho_3 by the line
// through the first two, the others by the parabola through the last
// three, which leaves the starts within 1e-10 of the root from n = 1e3
// (1e-6 at n = 100), where the limit's constant rho left 1e-5 .. 1e-7.
static double next_rho(const double *rho, int j)
{
    if (j == 2)
        return rho[1] * (1 + 0.443 * rho[1]);
    double t = 2.0 * j * j - 2.0 * j + 1;
    if (j == 3)
        return rho[2] + (rho[2] - rho[1]) * (t - 5) / 4;
    double x[3], y[3], r = 0;
    for (int k = 0; k < 3; k++) {
        int i = j - 3 + k;
        x[k] = 2.0 * i * i - 2.0 * i + 1;
        y[k] = rho[i];
    }
    for (int k = 0; k < 3; k++) {
        double l = y[k];
        for (int i = 0; i < 3; i++)
            if (i != k)
                l *= (t - x[i]) / (x[k] - x[i]);
        r += l;
    }
    return r;
}

// Relative errors of the double root and of its weight u_c^2 / S from the
// double shooting, against the double-double step's, which decide where a
// mode's term needs that step: at most 2.3e-16 for the root and 1.2e-7
// (n = 1e5) .. 2.7e-12 (n = 100) for the weight, below 1.4e-16 (n d)^3, at
// 60 values of x in 0.1 .. 3 for each n = 100 .. 1e5 (every mode the sum
// took); with u and du shot side by side and the weight carried from the
// last iterate (eigen_root()), 1.2e-16 and 1.4e-16 (n d)^3 (x = 0.2 .. 3,
// n = 100 .. 1e5, the modes that took the double-double step); the bounds
// taken are 1e-15 and 1e-15 (n d)^3.
static const double spectral_root_error = 1e-15, spectral_weight_error = 1e-15;

// The modes' terms, relative to the first's, fall by more than a Gaussian
// in j: from the last two ratios r_(j-1), r_j (r_i = (lambda_i /
// lambda_1)^n) the rest sum to at most r_j rho / (1 - rho) times the
// largest weight, rho = r_j / r_(j-1). Twice the largest weight seen
// serves as that weight, and the sum stops where that bound is below 2^-57
// of it (the truncation then a small part of the rounding).
// With upper set, the sum serves Q = 1 - P, held in double-double in *pdd:
// the rest and the modes left in double are then bounded below 2^-57 and
// 2^-60 of qt S instead of S, qt = exp(-2 x^2) / 4 (x = sqrt(n) d) at most
// 1/4, below half of Q's least over n (Q tends to 2 exp(-2 x^2) less
// terms of relative size exp(-6 x^2)), so the neglected part stays below
// 1e-17 of Q.
// With keep given, its scale (at most 1) tightens both bounds, the weights
// are carried as finely as for the upper tail (the density's slopes cancel
// there too), and keep receives each mode's root, weight and ratio
// (lambda_j / lambda_1)^n, and where keep->u is given, u at the first
// with_u refined roots.
struct spectral_kept {
    double scale;
    int count;
    dd L[spectral_modes], w[spectral_modes], t[spectral_modes];
    // u at the first `with_u` refined roots (hi then lo, 2 m doubles
    // each; u[0] NaN where the root's step did not give it), or NULL
    double *u;
    int with_u;
};

static double spectral_core(int n, double d, double *lg, int *modes, int upper, dd *pdd,
                            spectral_kept *keep = nullptr)
{
    *lg = NAN;
    *modes = 0;
    eigen_cell s;
    double *u = n < 1 ? nullptr : eigen_open(n, d, &s);
    if (!u)
        return NAN;
    double roots[spectral_modes], rho[spectral_modes + 1], ce = s.nd + 1.0 / 6;
    double nd3 = s.nd * s.nd * s.nd;
    // the limit's log(lambda_j / lambda_(j-1)) is -(2j - 1) a
    const double a = 9.869604401089358 / (8 * ce * ce);
    dd L1 = {0, 0}, S = {0, 0};
    double wmax = 0, rprev = 1, sprev = 0, lgap = 0, res = NAN;
    double qt = 1;
    if (upper) {
        qt = 0.25 * std::exp(-2 * d * d * (double) n);
        if (qt > 0.25)
            qt = 0.25;
    }
    if (keep) {
        qt *= keep->scale;
        keep->count = 0;
    }
    for (int j = 1; j <= spectral_modes; j++) {
        // the next log gap (2j - 1) rho_j, rho_i = log(lambda_(i-1) /
        // lambda_i) / (2i - 1) with lambda_0 = e, from the last ones
        double g = j == 1 ? 0 : (2 * j - 1) * next_rho(rho, j);
        double start = j == 1 ? eigen_start(&s) : roots[j - 2] * std::exp(-g);
        // below lam_floor a term (at most 2 wmax (lambda / lambda_1)^n) is
        // small enough that the double root and weight serve: their error,
        // n times the root's relative error plus the weight's, stays below
        // 2^-60 of the sum
        double lam_floor = 0x1p-1000;
        if (j > 1) {
            double err = (double) n * spectral_root_error + spectral_weight_error * nd3;
            lam_floor = L1.hi * std::exp(std::log(0x1p-60 * qt * S.hi / (2 * wmax * err)) / n);
        }
        dd L, w;
        double sg;
        // Newton's step delta (relative) leaves the root within about 4
        // delta^2 / gap of the root (gap the relative distance to the
        // nearest other root), and the double-double step, whose slope is
        // that of the last iterate, within 4 delta / gap of that: the
        // double iteration stops once these leave the root within 2^-60 qt
        // / n and within rounding
        double rgap = j == 1 ? 3 * a : g;
        double tol = 0x1p-60 * qt * rgap / (4e-16 * (double) n), tol_sq = std::sqrt(2.5e-17 * rgap);
        tol = tol < tol_sq ? tol : tol_sq;
        tol = tol > 1e-12 ? tol : 1e-12;
        double *uk = keep && keep->u && j <= keep->with_u ? keep->u + 2 * (size_t) s.m * (j - 1)
                                                          : nullptr;
        if (!eigen_root(&s, start, roots, j - 1, u, lam_floor, &L, &w, &sg, upper || keep, tol,
                        rgap, uk))
            break;
        if (j > 1) {
            lgap = std::log(roots[j - 2] / L.hi);
            rho[j] = lgap / (2 * j - 1);
            double gap = lgap / ((2 * j - 1) * a);
            if (!(L.hi < roots[j - 2] && gap > 0.5 && gap < 2 && sg * sprev < 0))
                break;
        } else
            rho[1] = std::log(e_dd.hi / L.hi);
        roots[j - 1] = L.hi;
        sprev = sg;
        *modes = j;
        double wa = std::fabs(w.hi);
        if (wa > wmax)
            wmax = wa;
        double r = 1;
        dd t = {1, 0};
        if (j == 1) {
            L1 = L;
            S = w;
        } else {
            // (lambda / lambda_1)^n by squarings: a few products where
            // exp(n log) takes two double-double series
            t = dd_pow(dd_div(L, L1), n);
            r = t.hi;
            S = dd_add(S, dd_mul(w, t));
        }
        if (keep) {
            keep->L[j - 1] = L;
            keep->w[j - 1] = w;
            keep->t[j - 1] = t;
            keep->count = j;
        }
        if (j >= 2) {
            double rho = r / rprev;
            if (rho < 1 && 2 * wmax * r * rho / (1 - rho) <= 0x1p-57 * qt * S.hi) {
                dd tot;
                if (S.hi > 0) {
                    res = eigen_value(n, L1, dd_log(S), lg, &tot);
                    if (pdd) {
                        long long e2;
                        dd v = dd_exp2k(tot, &e2);
                        *pdd = dd{std::ldexp(v.hi, (int) e2), std::ldexp(v.lo, (int) e2)};
                    }
                }
                break;
            }
        }
        rprev = r;
    }
    std::free(u);
    return res;
}

double spectral_log(int n, double d, double *lg, int *modes)
{
    return spectral_core(n, d, lg, modes, 0, nullptr);
}

double spectral_log_upper(int n, double d, double *lg, int *modes)
{
    dd p = {NAN, 0};
    double v = spectral_core(n, d, lg, modes, 1, &p);
    *lg = NAN;
    if (std::isnan(v) || !(p.hi <= 1))
        return NAN;
    dd q = dd_sub(dd{1, 0}, p);
    double qv = q.hi + q.lo;
    if (!(qv > 0))
        return NAN;
    *lg = dd_log(q).hi;
    return qv;
}

// Where method "auto" takes the spectral sum for a pair an evaluator would
// answer: from n = 200 where its time model is below 3/4 of both
// evaluators' (whose models are up to twice their time at n = 100), and
// for 20 <= n < 200 by accuracy (below).
int spectral_applies(double q, double n)
{
    double m = 2 * std::trunc(n * q) + 1;
    if (!(n >= 20 && n <= INT_MAX && m <= matrix_max_order))
        return 0;
    double ts = spectral_seconds(n, m);
    // Below n = 200 the evaluators are up to 2.5 times faster, but their
    // lower tail misses 1e-15 relative (by up to 5 times, n = 50 .. 150)
    // where the sum's stays within 2e-16: the sum answers there while it
    // takes at most 50 us.
    if (n < 200)
        return ts <= 50e-6;
    double t = ts / 0.75;
    return t < vector_seconds(n, m) && t < matrix_seconds(n, m);
}

// Which form of the eigenpairs the density takes for a pair an evaluator
// would answer, as the distribution function takes them: 1 the dominant
// eigenvalue, 2 the spectral sum, 0 neither.
int eigen_density_form(double q, double n)
{
    return perron_bound(q, n) ? 1 : spectral_applies(q, n) ? 2 : 0;
}

// spectral_log() (upper FALSE) or spectral_log_upper() (upper TRUE: Q and
// log Q) for R: for each pair the value, its log, the count of modes and
// spectral_applies() (tests and benchmarks; found by symbol).
extern "C" SEXP vemdar_spectral(SEXP d, SEXP n, SEXP upper)
{
    R_xlen_t len = XLENGTH(d);
    if (TYPEOF(d) != REALSXP || TYPEOF(n) != INTSXP || XLENGTH(n) != len ||
        TYPEOF(upper) != LGLSXP || XLENGTH(upper) != 1 || LOGICAL(upper)[0] == NA_LOGICAL)
        Rf_error("vemdar_spectral: d and n must be double and integer of one length, "
                 "upper TRUE or FALSE");
    double (*sum)(int, double, double *, int *) =
        LOGICAL(upper)[0] ? spectral_log_upper : spectral_log;
    SEXP res = Rf_protect(Rf_allocMatrix(REALSXP, 4, (int) len));
    double *out = REAL(res);
    for (R_xlen_t i = 0; i < len; i++) {
        int modes;
        double *o = out + 4 * i;
        o[0] = sum(INTEGER(n)[i], REAL(d)[i], o + 1, &modes);
        o[2] = modes;
        o[3] = spectral_applies(REAL(d)[i], (double) INTEGER(n)[i]);
    }
    Rf_unprotect(1);
    return res;
}

// ---- the density ------------------------------------------------------------
//
// Within a cell (k fixed) h = k - n d, so d log P / dd = -n (n lambda_h /
// lambda + w_h / w). With u(lambda, h) from the first m - 1 rows and F the
// last row's residual, F(lambda(h), h) = 0 gives lambda_h = -F_h / F_lambda,
// and the eigenvector moves by u_h + u_lambda lambda_h, which gives w_h.
// u_lambda and u_h obey u's recurrence with sources from u. All of it is
// taken in double-double at the refined root: quantities of the eigenvector
// carry (n d)^2 times the relative error of lambda, and of the rounding in
// each row, which double would leave at up to 1e-8. A mode whose term is
// small enough takes its slope in double instead (mode_slope_double()).
// From closed_min_order, where the closed form gives the root, the same
// slopes come from its residual instead (closed_slope()).

// dc[i] = dc_i/dh = -h^i / i! (i < m - 1), and the corner's 2 (max(0, 2h -
// 1)^(m-1) - h^(m-1)) / (m-1)! where a lag reaches it.
static void entry_slopes(int m, dd h, dd *dc)
{
    dd p = {1, 0}, q = {1, 0};
    for (int i = 0; i <= lags && i < m - 1; i++) {
        if (i > 0) {
            p = dd_mul(p, h);
            q = dd_div_d(q, (double) i);
        }
        dd t = dd_mul(p, q);
        dc[i] = dd{-t.hi, -t.lo};
    }
    if (m - 1 <= lags) {
        // p = h^(m-2), q = 1/(m-2)! here (m >= 3)
        p = dd_mul(p, h);
        q = dd_div_d(q, (double) (m - 1));
        dd r = h.hi > 0.5 ? dd_pow(dd_sub(dd_add(h, h), dd{1, 0}), m - 1) : dd{0, 0};
        dd t = dd_mul(dd_sub(r, p), q);
        dc[m - 1] = dd{2 * t.hi, 2 * t.lo};
    }
}

// d log |lambda^n w| / dh = n lambda_h / lambda + w_h / w at the refined
// root L of any mode in *sl, the shooting's lags as in shoot_dd(); 0 where
// memory fails. With pairing set, lambda_h = v' H_h u / v' u for the left
// eigenvector v, u reversed (H is persymmetric): H_h lives in the first
// column and the last row, so that is O(lags) from u, and one shooting with
// sources lambda_h u_i - dc_i gives the whole slope of u, in two passes
// where F_h / F_lambda takes three.
static int mode_slope(int m, int cc, dd h, const dd *c, const dd *f, dd L, double n, dd *sl,
                      int lg = lags, int lg_full = lags + 1, int pairing = 0,
                      const double *given = nullptr)
{
    double *b = (double *) std::malloc(sizeof(double) * 14 * (size_t) m);
    if (!b)
        return 0;
    double *uh = b, *ul = b + m, *gh = b + 4 * m, *gl = b + 5 * m, *vh = b + 8 * m,
           *vl = b + 9 * m, *srh = b + 12 * m, *srl = b + 13 * m;
    // u at L; then u_lambda (sources u_i, and -u_(m-1) in the last row) and
    // u_h, or with pairing the whole slope of u in one pass
    if (given)
        for (int i = 0; i < m; i++) {
            uh[i] = given[i];
            ul[i] = given[m + i];
        }
    else
        shoot_dd(m, c, f, L, 1, nullptr, nullptr, uh, ul, b + 2 * m, b + 3 * m, lg, lg_full);
    dd dc[lags + 2] = {};
    entry_slopes(m, h, dc);
    dd lh;
    if (pairing) {
        dd S = {0, 0}, num = {0, 0};
        for (int i = 0; i < m; i++)
            S = dd_add(S, dd_mul(dd{uh[i], ul[i]}, dd{uh[m - 1 - i], ul[m - 1 - i]}));
        for (int g = 0; g <= lags && g < m - 1; g++)
            num = dd_add(num, dd_mul(dc[g], dd{uh[m - 1 - g], ul[m - 1 - g]}));
        num = dd{2 * num.hi, 2 * num.lo};
        if (m - 1 <= lags)
            num = dd_add(num, dc[m - 1]);
        lh = dd_div(num, S);
        for (int i = 0; i < m; i++) {
            dd t = dd_mul(lh, dd{uh[i], ul[i]});
            if (i + 1 <= lags && i < m - 1)
                t = dd_sub(t, dc[i]);
            srh[i] = t.hi;
            srl[i] = t.lo;
        }
        shoot_dd(m, c, f, L, 0, srh, srl, vh, vl, b + 10 * m, b + 11 * m, lg, lg_full);
        for (int i = 0; i < m; i++)
            gh[i] = gl[i] = 0;
    } else {
        for (int i = 0; i < m - 1; i++) {
            srh[i] = uh[i];
            srl[i] = ul[i];
        }
        srh[m - 1] = -uh[m - 1];
        srl[m - 1] = -ul[m - 1];
        dd Fl = shoot_dd(m, c, f, L, 0, srh, srl, gh, gl, b + 6 * m, b + 7 * m, lg, lg_full);
        // u_h: the first column's slopes, and the last row's against u
        for (int i = 0; i < m - 1; i++) {
            srh[i] = i + 1 <= lags ? -dc[i].hi : 0;
            srl[i] = i + 1 <= lags ? -dc[i].lo : 0;
        }
        dd last = {0, 0};
        for (int j = m - lags > 0 ? m - lags : 0; j < m; j++)
            last = dd_add(last, dd_mul(dc[m - 1 - j], dd{uh[j], ul[j]}));
        srh[m - 1] = last.hi;
        srl[m - 1] = last.lo;
        dd Fh = shoot_dd(m, c, f, L, 0, srh, srl, vh, vl, b + 10 * m, b + 11 * m, lg, lg_full);
        lh = dd_div(Fh, Fl);
        lh = dd{-lh.hi, -lh.lo};
    }
    // w = u_c^2 / S, S = sum u_i u_(m-1-i), whose slope is twice that of
    // sum u'_i u_(m-1-i) for the persymmetric pairing (u' = v + g lh)
    dd S = {0, 0}, T = {0, 0};
    for (int i = 0; i < m; i++) {
        dd ur = {uh[m - 1 - i], ul[m - 1 - i]};
        dd du = dd_add(dd{vh[i], vl[i]}, dd_mul(dd{gh[i], gl[i]}, lh));
        S = dd_add(S, dd_mul(dd{uh[i], ul[i]}, ur));
        T = dd_add(T, dd_mul(du, ur));
    }
    dd duc = dd_add(dd{vh[cc], vl[cc]}, dd_mul(dd{gh[cc], gl[cc]}, lh));
    dd wl = dd_sub(dd_div(duc, dd{uh[cc], ul[cc]}), dd_div(T, S));
    wl = dd{2 * wl.hi, 2 * wl.lo};
    *sl = dd_add(dd_mul_d(dd_div(lh, L), n), wl);
    std::free(b);
    return 1;
}

// y_1 .. y_(m-1) in double from y_0 by the first m - 1 rows (lags_double
// lags), y_(i+1) = lambda y_i - sum_j H[i][j] y_j + src_i (src NULL: none).
static void forward_double(int m, const double *c, const double *f, double lam, double y0,
                           const double *src, double *y)
{
    y[0] = y0;
    for (int i = 0; i < m - 1; i++) {
        double s = lam * y[i] + (src ? src[i] : 0);
        int j = i + 1 - lags_double > 0 ? i + 1 - lags_double : 0;
        if (j == 0) {
            s -= c[i] * y[0];
            j = 1;
        }
        for (; j <= i; j++)
            s -= f[i - j + 1] * y[j];
        y[i + 1] = s;
    }
}

// mode_slope()'s paired form in double at the root L, for a mode whose
// term needs its slope only to double's error, from u shot in double or
// given (the high parts of u in double-double at L); 0 where memory fails.
// Its absolute error against mode_slope()'s, times the mode's weight |w|,
// was at most 4.9e-16 (n d)^2 with u shot and 5.9e-17 n d with u given
// (n = 20 .. 1e4, x = 0.3 .. 2.4, every mode after the first that the
// density took; with u shot below 5e-17 (n d)^2 from n = 50): the bounds
// taken are slope_double_error (n d)^2 and slope_given_error n d.
static const double slope_double_error = 4e-15, slope_given_error = 4e-16;

static int mode_slope_double(int m, int cc, const double *c, const double *f, const dd *dc,
                             double L, double n, double *sl, const double *given = nullptr)
{
    double *b = (double *) std::malloc(sizeof(double) * 3 * (size_t) m);
    if (!b)
        return 0;
    double *u = b, *v = b + m, *src = b + 2 * m;
    if (given)
        for (int i = 0; i < m; i++)
            u[i] = given[i];
    else
        forward_double(m, c, f, L, 1, nullptr, u);
    double S = 0, num = 0;
    for (int i = 0; i < m; i++)
        S += u[i] * u[m - 1 - i];
    for (int g = 0; g <= lags && g < m - 1; g++)
        num += dc[g].hi * u[m - 1 - g];
    num *= 2;
    if (m - 1 <= lags)
        num += dc[m - 1].hi;
    double lh = num / S;
    for (int i = 0; i < m; i++)
        src[i] = lh * u[i] - (i + 1 <= lags && i < m - 1 ? dc[i].hi : 0);
    forward_double(m, c, f, L, 0, src, v);
    double T = 0;
    for (int i = 0; i < m; i++)
        T += v[i] * u[m - 1 - i];
    *sl = n * lh / L + 2 * (v[cc] / u[cc] - T / S);
    std::free(b);
    return 1;
}

// d log P / dd at the dominant refined root L in *dlp; 0 where it is not
// finite and positive (or memory fails). With u at L given (from the
// root's step, which takes the spectral sum's lags), the slope takes the
// paired form over the same lags, as the spectral sum's modes do.
static int perron_slope(int m, int cc, dd h, const dd *c, const dd *f, dd L, double n,
                        dd *dlp, const double *given)
{
    dd s;
    if (!(given ? mode_slope(m, cc, h, c, f, L, n, &s, spectral_lags, spectral_full_lags, 1, given)
                : mode_slope(m, cc, h, c, f, L, n, &s)))
        return 0;
    // d/dd = -n d/dh
    *dlp = dd_mul_d(s, -n);
    return std::isfinite(dlp->hi) && dlp->hi > 0;
}

void perron_density(int n, double d, double *out, int by_recurrence)
{
    dd ltot, dlp;
    double lg;
    out[0] = perron_core(n, d, &lg, &ltot, &dlp, by_recurrence);
    out[1] = out[2] = NAN;
    if (std::isnan(out[0]) || std::isnan(ltot.hi))
        return;
    dd tot = dd_add(ltot, dd_log1p(dd_sub(dlp, dd{1, 0})));
    long long e2;
    dd v = dd_exp2k(tot, &e2);
    if (e2 < -4000)
        e2 = -4000;
    out[1] = std::ldexp(v.hi, (int) e2);
    out[2] = tot.hi;
}

// The spectral sum's density: dP/dd = -n n!/n^n sum_j lambda_j^n w_j s_j,
// s_j = d log |lambda_j^n w_j| / dh from mode_slope() at the roots the sum
// found. Mode k's slope grows with its log ratio: in the limit s_k - s_1 =
// log(r_k) 2 / (n d + 1/6), r_k = (lambda_k / lambda_1)^n, and log r_k /
// log r_j = ((2k - 1)^2 - 1) / ((2j - 1)^2 - 1) is at most (1 + i)^2 for
// k = j + i, j >= 2. With r_(j+i) <= r_j rho^i, rho = r_j / r_(j-1), as in
// spectral_core(), the modes after j add at most
//   2 wmax r_j (|s_1| rho / (1 - rho) + 2 |s_j - s_1| ((1 + rho) / (1 -
//   rho)^3 - 1)),
// the 2 on the growth for the weights' slopes and the finite-n spacing;
// the slopes stop at the first j where that is below 2^-57 of the sum, and
// where none is, the density declines (NaN). The sum is asked for bounds
// 2^-10 tighter, and near the upper tail tighter by exp(2 - 2 x^2) more
// (x = sqrt(n) d), where the slopes cancel to the density's share of P:
// at every n = 20 .. 1e4 and x = 0.3 .. 2.4 tried it then reached that
// point, and the density was the one with the sum taken 2^-60 deep to the
// last bit.
void spectral_density(int n, double d, double *out, double scale, int *count)
{
    out[0] = out[1] = out[2] = NAN;
    spectral_kept k;
    k.count = 0;
    double x2 = d * d * (double) n;
    // the density relative to P's slope falls like exp(-2 x^2) (x >= 1)
    double cut = x2 > 1 ? std::exp(2 - 2 * x2) : 1;
    k.scale = scale > 0 ? scale : 0x1p-10 * cut;
    double lg;
    int modes;
    if (count)
        *count = 0;
    eigen_cell s;
    if (n < 1 || !eigen_setup(n, d, &s))
        return;
    // the leading modes' u from the sum's roots spare their slopes a
    // double-double shooting (where memory fails, the slopes shoot it)
    k.with_u = 8;
    k.u = (double *) std::malloc(sizeof(double) * 2 * (size_t) s.m * k.with_u);
    out[0] = spectral_core(n, d, &lg, &modes, 0, nullptr, &k);
    if (count)
        *count = k.count;
    if (std::isnan(out[0]) || k.count < 2) {
        std::free(k.u);
        return;
    }
    dd D = {0, 0}, s1 = {0, 0}, sl = {0, 0};
    dd dc[lags + 2] = {};
    entry_slopes(s.m, s.h, dc);
    double wmax = 0, rest = INFINITY;
    int done = 0;
    for (int j = 0; j < k.count && !done; j++) {
        // a mode whose term's error from its slope in double (from u in
        // double-double where the sum's root gave it, else from u in
        // double) moves the sum by less than 2^-61 of it, the modes after
        // leaving at least half of it (by the bound below), takes that slope
        const double *given = k.u && j < k.with_u ? k.u + 2 * (size_t) s.m * j : nullptr;
        if (given && std::isnan(given[0]))
            given = nullptr;
        double err = given ? slope_given_error * s.nd : slope_double_error * s.nd * s.nd;
        int ok;
        if (j > 0 && rest <= 0.5 * std::fabs(D.hi) &&
            k.t[j].hi * err <= 0x1p-61 * std::fabs(D.hi)) {
            double sd;
            ok = mode_slope_double(s.m, s.cc, s.cd, s.fd, dc, k.L[j].hi, (double) n, &sd, given);
            sl = dd{sd, 0};
        } else
            ok = mode_slope(s.m, s.cc, s.h, s.c, s.f, k.L[j], (double) n, &sl, spectral_lags,
                            spectral_full_lags, 1, given);
        if (!ok) {
            std::free(k.u);
            return;
        }
        if (j == 0)
            s1 = sl;
        D = dd_add(D, dd_mul(dd_mul(k.w[j], k.t[j]), sl));
        double wa = std::fabs(k.w[j].hi);
        if (wa > wmax)
            wmax = wa;
        if (j == 0)
            continue;
        double r = k.t[j].hi, rho = r / k.t[j - 1].hi, grow = std::fabs(dd_sub(sl, s1).hi);
        rest = 2 * wmax * r *
               (std::fabs(s1.hi) * rho / (1 - rho) +
                2 * grow * ((1 + rho) / ((1 - rho) * (1 - rho) * (1 - rho)) - 1));
        done = rho < 1 && rest <= 0x1p-57 * -D.hi;
    }
    std::free(k.u);
    dd dens = dd_mul_d(D, -(double) n);
    if (!(done && dens.hi > 0))
        return;
    dd tot;
    out[1] = eigen_value(n, k.L[0], dd_log(dens), &lg, &tot);
    out[2] = lg;
}
