/* The density of D_n from the two exact evaluators, by forward-mode
 * differentiation: each carries the derivative of its state in h = k - n d
 * beside the state. Reached from R by getNativeSymbolInfo(), not through the
 * registration table. */
#ifndef VEMDAR_DENSITY_H
#define VEMDAR_DENSITY_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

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
