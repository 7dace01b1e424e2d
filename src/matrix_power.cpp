#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "matrix_power.h"

// Largest matrix order whose element count m*m fits a 32-bit signed int.
static const int max_order = 46340;

// Poll for an interrupt about every this many multiply-adds (~0.05 s).
static const double poll_work = 5e7;

static int rows_per_poll(int m)
{
    double rows = poll_work / ((double) m * (double) m);
    return rows < 1 ? 1 : (rows > m ? m : (int) rows);
}

// The product is computed in register tiles of tile_rows x 4 elements, each
// tile's sums held in registers while l runs over a block of kc values, and
// stored back to P between blocks. Every element still accumulates
// A[i][l]*B[l][j] for l ascending from 0 with a separate multiply and add, so
// the result is bit for bit that of the plain triple loop; only the order in
// which elements are visited changes. Blocks over l and over rows keep the
// panel of B and the rows of A that a tile reuses in cache.
static const int tile_rows = 6, kc = 256, row_block = 120;

// Two doubles processed together: SSE2 is part of x86-64, so no flags are
// needed; elsewhere a plain pair with the same arithmetic.
#if defined(__SSE2__)
typedef __m128d pair2;
static inline pair2 p2_zero() { return _mm_setzero_pd(); }
static inline pair2 p2_load(const double *x) { return _mm_loadu_pd(x); }
static inline pair2 p2_dup(double x) { return _mm_set1_pd(x); }
static inline void p2_store(double *x, pair2 a) { _mm_storeu_pd(x, a); }
static inline pair2 p2_madd(pair2 s, pair2 a, pair2 b)
{
    return _mm_add_pd(s, _mm_mul_pd(a, b));
}
static inline pair2 p2_div(pair2 a, pair2 b) { return _mm_div_pd(a, b); }
#else
struct pair2 { double x, y; };
static inline pair2 p2_zero() { return pair2{0, 0}; }
static inline pair2 p2_load(const double *x) { return pair2{x[0], x[1]}; }
static inline pair2 p2_dup(double x) { return pair2{x, x}; }
static inline void p2_store(double *x, pair2 a) { x[0] = a.x; x[1] = a.y; }
static inline pair2 p2_madd(pair2 s, pair2 a, pair2 b)
{
    double x = a.x * b.x, y = a.y * b.y;
    return pair2{s.x + x, s.y + y};
}
static inline pair2 p2_div(pair2 a, pair2 b) { return pair2{a.x / b.x, a.y / b.y}; }
#endif

// R rows by 2*C columns of P from k values of l: a points at A[i][l0], b at
// B[l0][j], p at P[i][j]. The first block starts its sums at 0, later ones
// at the partial sums stored in P.
template <int R, int C>
static inline void tile(const double *a, const double *b, double *p, int m,
                        int k, bool first)
{
    pair2 s[R][C];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int c = 0; c < C; c++)
            s[r][c] = first ? p2_zero() : p2_load(p + (size_t) r * m + 2 * c);
    for (int l = 0; l < k; l++) {
        pair2 bl[C];
#pragma GCC unroll 8
        for (int c = 0; c < C; c++)
            bl[c] = p2_load(b + 2 * c);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            pair2 x = p2_dup(a[(size_t) r * m + l]);
#pragma GCC unroll 8
            for (int c = 0; c < C; c++)
                s[r][c] = p2_madd(s[r][c], x, bl[c]);
        }
        b += m;
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int c = 0; c < C; c++)
            p2_store(p + (size_t) r * m + 2 * c, s[r][c]);
}

// The same for a single column.
template <int R>
static inline void column(const double *a, const double *b, double *p, int m,
                          int k, bool first)
{
    double s[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
        s[r] = first ? 0 : p[(size_t) r * m];
    for (int l = 0; l < k; l++) {
        double y = *b;
#pragma GCC unroll 8
        for (int r = 0; r < R; r++)
            s[r] += a[(size_t) r * m + l] * y;
        b += m;
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
        p[(size_t) r * m] = s[r];
}

// R rows by w <= 4 columns.
template <int R>
static inline void strip(const double *a, const double *b, double *p, int m,
                         int k, bool first, int w)
{
    if (w == 4) {
        tile<R, 2>(a, b, p, m, k, first);
        return;
    }
    int c = 0;
    if (w >= 2) {
        tile<R, 1>(a, b, p, m, k, first);
        c = 2;
    }
    if (c < w)
        column<R>(a, b + c, p + c, m, k, first);
}

extern "C" void m_multiply(const double *A, const double *B, double *P, int m)
{
    if (m <= 0)
        return;
    double done = 0;
    for (int l0 = 0; l0 < m; l0 += kc) {
        int k = m - l0 < kc ? m - l0 : kc;
        bool first = l0 == 0;
        for (int i0 = 0; i0 < m; i0 += row_block) {
            int i1 = m - i0 < row_block ? m : i0 + row_block;
            done += (double) (i1 - i0) * m * k;
            if (done > poll_work) {
                R_CheckUserInterrupt();
                done = 0;
            }
            for (int j = 0; j < m; j += 4) {
                int w = m - j < 4 ? m - j : 4;
                const double *b = B + (size_t) l0 * m + j;
                int i = i0;
                for (; i + tile_rows <= i1; i += tile_rows)
                    strip<tile_rows>(A + (size_t) i * m + l0, b,
                                     P + (size_t) i * m + j, m, k, first, w);
                const double *a = A + (size_t) i * m + l0;
                double *p = P + (size_t) i * m + j;
                switch (i1 - i) {
                case 1: strip<1>(a, b, p, m, k, first, w); break;
                case 2: strip<2>(a, b, p, m, k, first, w); break;
                case 3: strip<3>(a, b, p, m, k, first, w); break;
                case 4: strip<4>(a, b, p, m, k, first, w); break;
                case 5: strip<5>(a, b, p, m, k, first, w); break;
                }
            }
        }
    }
}

// One level of the squaring recursion, with its temporary B. An interrupt
// raised inside the products (or a failed allocation) unwinds through
// power_free, which releases B; outer levels release theirs in turn.
struct power_level {
    const double *A;
    int eA;
    double *V;
    int *eV;
    int m;
    int n;
    double *B;
};

static SEXP power_step(void *data)
{
    power_level *p = (power_level *) data;
    int m = p->m, mm = m * m;
    // Once per level as well: for small m a whole product is below the
    // polling interval of m_multiply, but log2(n) levels of them need not be.
    R_CheckUserInterrupt();
    p->B = (double *) R_chk_calloc((size_t) mm, sizeof(double));
    m_multiply(p->V, p->V, p->B, m);
    int eB = 2 * *p->eV;
    if (p->n % 2 == 1) {
        m_multiply(p->A, p->B, p->V, m);
        *p->eV = p->eA + eB;
    } else {
        std::memcpy(p->V, p->B, (size_t) mm * sizeof(double));
        *p->eV = eB;
    }
    if (p->V[(m / 2) * m + m / 2] > 1e140) {
        for (int i = 0; i < mm; i++)
            p->V[i] *= 1e-140;
        *p->eV += 140;
    }
    return R_NilValue;
}

static void power_free(void *data, Rboolean jump)
{
    power_level *p = (power_level *) data;
    R_chk_free(p->B);
    p->B = NULL;
}

extern "C" void m_power(const double *A, int eA, double *V, int *eV, int m, int n)
{
    if (n == 1) {
        std::memcpy(V, A, (size_t) m * (size_t) m * sizeof(double));
        *eV = eA;
        return;
    }
    m_power(A, eA, V, eV, m, n / 2);
    SEXP cont = Rf_protect(R_MakeUnwindCont());
    power_level p = {A, eA, V, eV, m, n, NULL};
    R_UnwindProtect(power_step, &p, power_free, &p, cont);
    Rf_unprotect(1);
}

struct k0_state {
    int n, k, m;
    double h;
    double *H, *Q;
    double s;
};

static SEXP k0_step(void *data)
{
    k0_state *z = (k0_state *) data;
    int n = z->n, k = z->k, m = z->m;
    double h = z->h;
    double *H = z->H = (double *) R_chk_calloc((size_t) (m * m), sizeof(double));
    double *Q = z->Q = (double *) R_chk_calloc((size_t) (m * m), sizeof(double));

    for (int i = 0; i < m; i++)
        for (int j = 0; j < m; j++)
            H[i * m + j] = (i - j + 1 >= 0) ? 1 : 0;
    for (int i = 1; i <= m; i++) {
        H[(i - 1) * m] -= std::pow(h, i);
        H[(m - 1) * m + (i - 1)] -= std::pow(h, m + 1 - i);
    }
    H[(m - 1) * m] += (2 * h - 1 > 0) ? std::pow(2 * h - 1, m) : 0;
    // g = i - j + 1 separate divisions of H[i][j], by 1, 2, ..., g in turn,
    // rather than one by g!, for the same rounding as the classical method.
    // Dividing a whole row by l before moving on to l + 1 keeps that order
    // for every element while the divisions of different elements overlap
    // in the processor instead of waiting on one another. This is O(m^3)
    // too, so it polls as well.
    int poll = rows_per_poll(m);
    for (int i = 0; i < m; i++) {
        if (i > 0 && i % poll == 0)
            R_CheckUserInterrupt();
        double *row = H + (size_t) i * m;
        for (int l = 1; l <= i + 1; l++) {
            double x = l;
            pair2 x2 = p2_dup(x);
            int j = 0, end = i + 2 - l;
            for (; j + 2 <= end; j += 2)
                p2_store(row + j, p2_div(p2_load(row + j), x2));
            if (j < end)
                row[j] /= x;
        }
    }

    int eQ = 0;
    m_power(H, 0, Q, &eQ, m, n);
    double s = Q[(k - 1) * m + (k - 1)];
    // A zero stays zero and would lower eQ by 140 on every step, past the
    // int range for n over about 1.5e7 (and 0 * 10^wrapped gave NaN). The
    // counter is 64-bit so that n = INT_MAX ends without overflow.
    for (long long i = 1; i <= n && s != 0; i++) {
        if (i % (1 << 24) == 0)
            R_CheckUserInterrupt();
        s = s * i / n;
        if (s < 1e-140) {
            s *= 1e140;
            eQ -= 140;
        }
    }
    z->s = s * std::pow(10.0, eQ);
    return R_NilValue;
}

static void k0_free(void *data, Rboolean jump)
{
    k0_state *z = (k0_state *) data;
    R_chk_free(z->H);
    R_chk_free(z->Q);
    z->H = z->Q = NULL;
}

extern "C" double K0(int n, double d)
{
    double nd = d * (double) n;
    // Outside the domain: n < 1 never ends the recursion, and the cast of a
    // NaN or huge product to int is undefined.
    if (n < 1 || !std::isfinite(nd) || nd < 0)
        return NA_REAL;
    if (nd >= (double) ((max_order + 1) / 2))
        Rf_error("n*d = %g needs a matrix of order over %d, beyond the matrix method",
                 nd, max_order);
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    k0_state z = {n, k, m, (double) k - nd, NULL, NULL, 0};

    SEXP cont = Rf_protect(R_MakeUnwindCont());
    R_UnwindProtect(k0_step, &z, k0_free, &z, cont);
    Rf_unprotect(1);
    return z.s;
}
