/* Matrix-power evaluator of P(D_n < d) (matrix_power.cpp), and the dense
 * building blocks exported with it (dense_power.cpp). Other packages reach
 * the three C functions below through inst/include/vemdar.h.
 * Matrices are m x m, row-major, element (i, j) at i*m + j.
 * All three may raise R's interrupt condition during long work; every
 * allocation they make is released before such a jump leaves them. */
#ifndef VEMDAR_MATRIX_POWER_H
#define VEMDAR_MATRIX_POWER_H

#ifdef __cplusplus
extern "C" {
#endif

/* P = A B; P must not overlap A or B. Each element is summed over l in
 * ascending order from 0, so the result is that of the plain triple loop.
 * An R error for m over 46340. */
void m_multiply(const double *A, const double *B, double *P, int m);

/* V * 10^(*eV) = (A * 10^eA)^n for n >= 1; V distinct from A. An R error
 * for m outside 1 .. 46340, n < 1, or a power that overflows the doubles
 * (elements of A near 1e140 or beyond belong in eA). */
void m_power(const double *A, int eA, double *V, int *eV, int m, int n);

/* P(D_n < d) by the matrix power. NA_real_ when n < 1, d is not finite
 * or n*d < 0; an R error when the matrix order m exceeds 46340. */
double K0(int n, double d);

#ifdef __cplusplus
}

/* K0() and, in *lg where lg is not NULL, the natural log of the result:
 * finite where the result itself underflows to 0. */
double K0_log(int n, double d, double *lg);

/* Lower width of the band of H^q kept by the banded squarings: offsets whose
 * elementwise bound is below drop times the largest are left out. */
int lower_width(double q, int m, double drop);

/* The squarings of an evaluation by the matrix power (K0 and its
 * derivative): L = floor(log2 n) of them, the powers H^(2^j) held as bands
 * of lower and upper widths lo[j], hi[j] for j <= J, dense after; wmax the
 * widest band. */
struct squaring_plan {
    int L, J, wmax;
    int lo[32], hi[32];
};

/* The plan for order m: offsets below drop left out of the bands, at most
 * max_band + 1 banded powers, and none as wide as m / ratio or more (from
 * there the dense product is the cheaper). */
void plan_squarings(int n, int m, double drop, int max_band, int ratio, squaring_plan &p);

/* Brings the rows x cols array x, whose largest magnitude is big, back
 * within 2^-256 .. 2^256 by an exact power of two, added to *e, and y (if
 * not NULL) by the same; false when big is 0. Within that range nothing is
 * done: the next product stays far below the double range. Polls between
 * rows. */
bool normalise(double *x, double *y, int rows, int cols, double big, long long *e);

/* The elements with i + j > m - 1 of the persymmetric m x m W from their
 * mirror images. Polls. */
void mirror(double *W, int m);

/* The same for x and y held as bands (element (i, j) at i*w + (j - i +
 * lo)). */
void mirror_band(double *x, double *y, int m, int lo, int hi, int w);

/* The band b (as above) into the dense m x m V, whose other elements are
 * left as they are. Polls. */
void band_to_dense(const double *b, int m, int lo, int hi, int w, double *V);

#include "progress.h"

/* The terms of C = A^2 on bands (A's lower and upper widths alo, ahi, C's
 * clo, chi) that C's elements with i + j <= m - 1 need, row by row:
 * term(i, l, j0, j1) adds A[i][l] A[l][j0 .. j1] into row i of C, and
 * row_done(i, jlo, jhi) follows each row that has such elements. Polls
 * every `poll` rows. */
template <class Term, class Row>
inline void band_square_terms(int m, int alo, int ahi, int clo, int chi, int poll, Term term,
                              Row row_done)
{
    for (int i = 0; i < m; i++) {
        if (i > 0 && i % poll == 0)
            progress_poll();
        int jlo = i - clo > 0 ? i - clo : 0;
        int jhi = i + chi;
        if (jhi > m - 1 - i)
            jhi = m - 1 - i;
        if (jhi < jlo)
            continue;
        int llo = i - alo > 0 ? i - alo : 0;
        int lhi = i + ahi < m - 1 ? i + ahi : m - 1;
        for (int l = llo; l <= lhi; l++) {
            int j0 = l - alo > jlo ? l - alo : jlo;
            int j1 = l + ahi < jhi ? l + ahi : jhi;
            term(i, l, j0, j1);
        }
        row_done(i, jlo, jhi);
    }
}

/* Row sums of the rows x len array x in double-double into tw (2 rows
 * doubles, hi then lo), polling every `poll` rows; their total in total[0]
 * + total[1]; *big, if not NULL, raised to the largest element. */
void dd_row_sums(const double *x, int rows, int len, double *tw, int poll, double *big,
                 double *total);
#endif

#endif
