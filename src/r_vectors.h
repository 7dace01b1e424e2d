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

/* An R error "'name' must be numeric" unless x is a double, integer (not a
 * factor) or logical vector. */
void check_numeric_arg(SEXP x, const char *name);

/* Such a vector's type, data and length, taken on the main thread, so that
 * its elements can be read on any thread without calling R. */
struct numeric_view {
    int type;
    const void *data;
    R_xlen_t len;
};
numeric_view view_numeric(SEXP x);

/* Element i of such a vector as a double, NA as NA_REAL. */
double numeric_element(const numeric_view *x, R_xlen_t i);

/* n (not NaN) as a sample size, as R's distribution functions take it:
 * the whole number within 1e-7 max(1, |n|) of n, if that is from 1 to
 * .Machine$integer.max, else NaN. */
double sample_size(double n);

/* Pair i of a and n recycled (numeric vectors of nonzero lengths), as R's
 * distribution functions take it: 1 with *x and *nr (n as a sample size)
 * set; 0 with *out set to NA (either is NA) or NaN (either is NaN); -1
 * with *out NaN where n is no sample size (a warning's case). */
int recycled_pair(const numeric_view *a, const numeric_view *n, R_xlen_t i, double *x,
                  double *nr, double *out);

#endif
