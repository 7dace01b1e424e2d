// Dense products for the matrix power. Every path sums each element as the
// plain triple loop does (A[i][l]*B[l][j] for l ascending from 0, a separate
// multiply and add), so results do not depend on the path or the blocking.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels.h"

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

void mm_product(const double *A, const double *B, double *P, int m, int upper_left)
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
            // On and above the anti-diagonal, rows i0.. need j <= m - 1 - i0.
            int jend = upper_left ? m - i0 : m;
            for (int j = 0; j < jend; j += 4) {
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

int vemdar_threads(void)
{
    return 1;
}
