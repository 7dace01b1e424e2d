/* vemdar's C interface for other packages' compiled code (C or C++).
 *
 * In the calling package's DESCRIPTION: LinkingTo: vemdar, and Imports:
 * vemdar (so that vemdar is loaded before these are first called). Each
 * wrapper fetches vemdar's registered routine once, with R_GetCCallable.
 * All three may raise R errors (and R's interrupt): call them from R's
 * main thread, holding nothing that an R error would leak.
 *
 * Matrices are m x m, row-major: element (i, j) at i*m + j. */
#ifndef VEMDAR_H
#define VEMDAR_H

#include <R_ext/Rdynload.h>

#ifdef __cplusplus
extern "C" {
#endif

/* P(D_n < d), D_n the two-sided Kolmogorov-Smirnov statistic for sample
 * size n, by the matrix power. NA_real_ when n < 1, d is not finite or
 * n*d < 0; an R error when the matrix order 2 floor(n d) + 1 exceeds
 * 46340. */
static inline double K0(int n, double d)
{
    static double (*fun)(int, double) = NULL;
    if (fun == NULL)
        fun = (double (*)(int, double)) R_GetCCallable("vemdar", "K0");
    return fun(n, d);
}

/* P = A B; P must not overlap A or B. Each element is summed over l in
 * ascending order from 0, as the plain triple loop sums it, whatever the
 * number of threads. An R error for m over 46340. */
static inline void m_multiply(const double *A, const double *B, double *P, int m)
{
    static void (*fun)(const double *, const double *, double *, int) = NULL;
    if (fun == NULL)
        fun = (void (*)(const double *, const double *, double *, int))
            R_GetCCallable("vemdar", "m_multiply");
    fun(A, B, P, m);
}

/* V * 10^(*eV) = (A * 10^eA)^n for n >= 1, V distinct from A; V is
 * rescaled so that its largest element stays within 1e-140 .. 1e140. An R
 * error for m outside 1 .. 46340, n < 1, or a power that overflows the
 * doubles (elements of A near 1e140 or beyond belong in eA). */
static inline void m_power(const double *A, int eA, double *V, int *eV, int m, int n)
{
    static void (*fun)(const double *, int, double *, int *, int, int) = NULL;
    if (fun == NULL)
        fun = (void (*)(const double *, int, double *, int *, int, int))
            R_GetCCallable("vemdar", "m_power");
    fun(A, eA, V, eV, m, n);
}

#ifdef __cplusplus
}
#endif

#endif
