// The loops behind the package's elementwise entry points.

#include "no_contract.h"
#include "r_vectors.h"

#include <climits>
#include <cmath>
#include <cstring>

// k must be at least 1, since v[0] sets the length that the others are held to. map1(), map2() and
// map3() call this before they take a REAL() pointer, so that one index i is valid in each of
// their vectors.
R_xlen_t common_length(const char *what, int k, const SEXP *v)
{
    R_xlen_t len = XLENGTH(v[0]);
    for (int i = 0; i < k; i++)
        if (TYPEOF(v[i]) != REALSXP || XLENGTH(v[i]) != len)
            Rf_error("%s: arguments must be double vectors of one length", what);
    return len;
}

SEXP map1(const char *what, SEXP a, double (*f)(double))
{
    R_xlen_t len = common_length(what, 1, &a);
    // Protected until the loop is over, since an f that allocates in R could otherwise have res
    // collected under it.
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    const double *x = REAL(a);
    double *out = REAL(res);
    for (R_xlen_t i = 0; i < len; i++)
        out[i] = f(x[i]);
    Rf_unprotect(1);
    return res;
}

SEXP map2(const char *what, SEXP a, SEXP b, double (*f)(double, double))
{
    SEXP v[] = {a, b};
    R_xlen_t len = common_length(what, 2, v);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    const double *x = REAL(a), *y = REAL(b);
    double *out = REAL(res);
    for (R_xlen_t i = 0; i < len; i++)
        out[i] = f(x[i], y[i]);
    Rf_unprotect(1);
    return res;
}

SEXP map3(const char *what, SEXP a, SEXP b, SEXP c, double (*f)(double, double, double))
{
    SEXP v[] = {a, b, c};
    R_xlen_t len = common_length(what, 3, v);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    const double *x = REAL(a), *y = REAL(b), *z = REAL(c);
    double *out = REAL(res);
    for (R_xlen_t i = 0; i < len; i++)
        out[i] = f(x[i], y[i], z[i]);
    Rf_unprotect(1);
    return res;
}

int flag_arg(SEXP x, const char *name)
{
    // The type and length tests come first, so that element 0 is read only from a logical vector
    // that has one. NA_LOGICAL is a nonzero int and would pass for TRUE in C.
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
        Rf_errorcall(R_NilValue, "'%s' must be TRUE or FALSE", name);
    return LOGICAL(x)[0];
}

void check_numeric_arg(SEXP x, const char *name)
{
    int t = TYPEOF(x);
    // A factor is stored as integer codes, so its type alone would let it through as numbers.
    if (!(t == REALSXP || t == LGLSXP || (t == INTSXP && !Rf_isFactor(x))))
        Rf_errorcall(R_NilValue, "'%s' must be numeric", name);
}

numeric_view view_numeric(SEXP x)
{
    // What is neither double nor integer is read as logical, so x must have passed
    // check_numeric_arg(). The view holds a bare pointer and does not protect x, which must
    // outlive it.
    int t = TYPEOF(x);
    const void *p = t == REALSXP ? (const void *) REAL(x) : t == INTSXP ?
        (const void *) INTEGER(x) : (const void *) LOGICAL(x);
    return numeric_view{t, p, XLENGTH(x)};
}

double numeric_element(const numeric_view *x, R_xlen_t i)
{
    switch (x->type) {
    case REALSXP:
        return ((const double *) x->data)[i];
    case INTSXP: {
        // NA_INTEGER is the smallest int, so a plain cast would turn it into -2147483648.
        int v = ((const int *) x->data)[i];
        return v == NA_INTEGER ? NA_REAL : (double) v;
    }
    default: {
        int v = ((const int *) x->data)[i];
        return v == NA_LOGICAL ? NA_REAL : (double) v;
    }
    }
}

double sample_size(double n)
{
    double r = std::nearbyint(n);
    double a = std::fabs(n);
    // The tolerance is absolute up to 1 and relative above it: 0.99999995 gives 1, 1000000.05
    // gives 1000000, and 5.5 gives NaN. The upper bound lets the result be cast to int.
    if (std::isfinite(n) && std::fabs(n - r) <= 1e-7 * (a > 1 ? a : 1) && r >= 1 && r <= INT_MAX)
        return r;
    return R_NaN;
}

int recycled_pair(const numeric_view *a, const numeric_view *n, R_xlen_t i, double *x,
                  double *nr, double *out)
{
    *x = numeric_element(a, i % a->len);
    double ni = numeric_element(n, i % n->len);
    // Tested before sample_size(), so that a missing n gives 0 and not the -1 of a bad size. NA
    // wins over NaN in either position.
    if (std::isnan(*x) || std::isnan(ni)) {
        *out = ISNA(*x) || ISNA(ni) ? NA_REAL : R_NaN;
        return 0;
    }
    *nr = sample_size(ni);
    if (std::isnan(*nr)) {
        *out = R_NaN;
        return -1;
    }
    return 1;
}

// sample_size() over a double vector for R's rvemdar() and qvemdar2(),
// keeping NA as NA (and NaN as NaN).
extern "C" SEXP vemdar_sample_sizes(SEXP n)
{
    if (TYPEOF(n) != REALSXP)
        Rf_error("vemdar_sample_sizes: n must be a double vector");
    R_xlen_t len = XLENGTH(n);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    const double *a = REAL(n);
    double *r = REAL(res);
    // sample_size() returns a plain NaN for what is not finite, which would lose NA, so missing
    // values go round it.
    for (R_xlen_t i = 0; i < len; i++)
        r[i] = std::isnan(a[i]) ? a[i] : sample_size(a[i]);
    Rf_unprotect(1);
    return res;
}

// A sorted copy of a double vector without NA (R_rsort), for
// vemdar.test(): sort.int()'s argument matching costs more than the sort
// at the sample sizes a test sees most.
extern "C" SEXP vemdar_sorted(SEXP x)
{
    if (TYPEOF(x) != REALSXP)
        Rf_error("vemdar_sorted: x must be a double vector");
    R_xlen_t len = XLENGTH(x);
    // R_rsort() takes its length as an int, so the cast below needs this bound.
    if (len > INT_MAX)
        Rf_error("vemdar_sorted: x is too long");
    // R_rsort() sorts in place, so it is given a copy and the caller's vector keeps its order.
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    if (len)
        std::memcpy(REAL(res), REAL(x), (size_t) len * sizeof(double));
    R_rsort(REAL(res), (int) len);
    Rf_unprotect(1);
    return res;
}
