/* The density of D_n from the two exact evaluators, by forward-mode
 * differentiation: each carries the derivative of its state in h = k - n d
 * beside the state. The R entry points are bound at load with the package's
 * other unregistered ones (R/native.R). */
#ifndef VEMDAR_DENSITY_H
#define VEMDAR_DENSITY_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

/* For the first cnt pairs (d[i], n[i]), with 1 <= n d, by the vector
 * recurrence: res[3 i], res[3 i + 1], res[3 i + 2] get P(D_n < d), the
 * density dP/dd and its logarithm (finite where the density underflows);
 * NA outside the domain. One progress bar for all of them; an R error
 * where n d is too large for the recurrence. */
void density_vector(const double *d, const int *n, int cnt, double *res);

/* The same three numbers for one pair by the matrix power, in out[0..2];
 * an R error beyond the largest order. */
void density_matrix(double d, int n, double *out);

/* Bytes density_matrix() allocates at most for order m at sample size n,
 * its products' per-thread scratch included. Main thread. */
double density_matrix_memory(int n, int m);

#ifdef __cplusplus
extern "C" {
#endif

/* For the first count pairs (d[i], n[i]), with 1 <= n d, by the vector
 * recurrence: a 3 x count matrix of P(D_n < d), the density dP/dd and its
 * logarithm (finite where the density underflows). NA columns outside the
 * domain. */
SEXP vemdar_dvector(SEXP d, SEXP n, SEXP count);

/* The same three numbers for one pair by the matrix power. */
SEXP vemdar_dmatrix(SEXP d, SEXP n);

#ifdef __cplusplus
}
#endif

#endif
