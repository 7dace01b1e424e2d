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

/* Row sums of the rows x len array x in double-double into tw (2 rows
 * doubles, hi then lo), polling every `poll` rows; their total in total[0]
 * + total[1]; *big, if not NULL, raised to the largest element. */
void dd_row_sums(const double *x, int rows, int len, double *tw, int poll, double *big,
                 double *total);
#endif

#endif
