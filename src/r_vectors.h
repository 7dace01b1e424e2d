/* Entry points from R over double vectors of one length (R recycles them
 * before the call): the argument checks and the elementwise loop. */
#ifndef VEMDAR_R_VECTORS_H
#define VEMDAR_R_VECTORS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

/* The common length of the k double vectors v, else an R error naming
 * `what`. */
R_xlen_t common_length(const char *what, int k, const SEXP *v);

/* f over the elements of a, of (a, b), of (a, b, c). */
SEXP map1(const char *what, SEXP a, double (*f)(double));
SEXP map2(const char *what, SEXP a, SEXP b, double (*f)(double, double));
SEXP map3(const char *what, SEXP a, SEXP b, SEXP c, double (*f)(double, double, double));

/* TRUE or FALSE from R, else an R error. */
int flag_arg(SEXP x, const char *name);

#endif
