// The loops behind the package's elementwise entry points.

#include "r_vectors.h"
#include "options.h"

#include <climits>
#include <cmath>
#include <cstring>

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
    if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
        Rf_errorcall(R_NilValue, "'%s' must be TRUE or FALSE", name);
    return LOGICAL(x)[0];
}

void check_numeric_arg(SEXP x, const char *name)
{
    int t = TYPEOF(x);
    if (!(t == REALSXP || t == LGLSXP || (t == INTSXP && !Rf_isFactor(x))))
        Rf_errorcall(R_NilValue, "'%s' must be numeric", name);
}

double numeric_element(SEXP x, R_xlen_t i)
{
    switch (TYPEOF(x)) {
    case REALSXP:
        return REAL(x)[i];
    case INTSXP:
        return INTEGER(x)[i] == NA_INTEGER ? NA_REAL : (double) INTEGER(x)[i];
    default:
        return LOGICAL(x)[i] == NA_LOGICAL ? NA_REAL : (double) LOGICAL(x)[i];
    }
}

double sample_size(double n)
{
    double r = std::nearbyint(n);
    double a = std::fabs(n);
    if (std::isfinite(n) && std::fabs(n - r) <= 1e-7 * (a > 1 ? a : 1) && r >= 1 && r <= INT_MAX)
        return r;
    return R_NaN;
}

SEXP options_refusal(void)
{
    int bad = options_read();
    if (!bad)
        return NULL;
    SEXP r = Rf_protect(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(r, 0, Rf_mkString("options"));
    SET_VECTOR_ELT(r, 1, Rf_ScalarInteger(bad));
    Rf_unprotect(1);
    return r;
}

int recycled_pair(SEXP a, SEXP n, R_xlen_t i, double *x, double *nr, double *out)
{
    *x = numeric_element(a, i % XLENGTH(a));
    double ni = numeric_element(n, i % XLENGTH(n));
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

SEXP refusal(const char *kind, double n, double m, double last)
{
    SEXP r = Rf_protect(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(r, 0, Rf_mkString(kind));
    SET_VECTOR_ELT(r, 1, Rf_ScalarReal(n));
    SET_VECTOR_ELT(r, 2, Rf_ScalarReal(m));
    SET_VECTOR_ELT(r, 3, Rf_ScalarReal(last));
    Rf_unprotect(1);
    return r;
}

void raise_refusal(SEXP r)
{
    Rf_protect(r);
    SEXP name = Rf_protect(Rf_mkString("vemdar"));
    SEXP ns = Rf_protect(R_FindNamespace(name));
    SEXP call = Rf_protect(Rf_lang2(Rf_install("refuse"), r));
    Rf_eval(call, ns);
    Rf_unprotect(4);
    Rf_error("the evaluators refused a pair"); // not reached: refuse() stops
}

// A sorted copy of a double vector without NA (R_rsort), for
// vemdar.test(): sort.int()'s argument matching costs more than the sort
// at the sample sizes a test sees most.
extern "C" SEXP vemdar_sorted(SEXP x)
{
    if (TYPEOF(x) != REALSXP)
        Rf_error("vemdar_sorted: x must be a double vector");
    R_xlen_t len = XLENGTH(x);
    if (len > INT_MAX)
        Rf_error("vemdar_sorted: x is too long");
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    if (len)
        std::memcpy(REAL(res), REAL(x), (size_t) len * sizeof(double));
    R_rsort(REAL(res), (int) len);
    Rf_unprotect(1);
    return res;
}
