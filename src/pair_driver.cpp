// The recycling loop shared by the elementwise entry points.

#include <cstring>

#include "pair_driver.h"
#include "r_vectors.h"
#include "refusal.h"

void check_pair_args(SEXP x, const char *name, SEXP n)
{
    stop_on_bad_options();
    check_numeric_arg(x, name);
    check_numeric_arg(n, "n");
}

int two_sided_arg(SEXP alternative)
{
    return !std::strcmp(CHAR(STRING_ELT(alternative, 0)), "two.sided");
}

SEXP run_pairs(SEXP x, SEXP n, int scratch, pair_fn each, pairs_fn after, void *ctx)
{
    R_xlen_t nx = XLENGTH(x), nn = XLENGTH(n);
    R_xlen_t len = nx == 0 || nn == 0 ? 0 : (nx > nn ? nx : nn);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, len));
    int nprot = 1;
    pairs pp = {len, REAL(res), NULL, NULL, 0, NULL};
    if (scratch) {
        SEXP state = Rf_protect(Rf_allocVector(INTSXP, len));
        SEXP aux = Rf_protect(Rf_allocVector(REALSXP, 2 * len));
        nprot += 2;
        pp.state = INTEGER(state);
        pp.aux = REAL(aux);
    }
    for (R_xlen_t i = 0; i < len; i++) {
        double xi, ni;
        if (scratch)
            pp.state[i] = 0;
        int ok = recycled_pair(x, n, i, &xi, &ni, pp.out + i);
        if (ok <= 0) {
            pp.nan |= ok < 0;
            continue;
        }
        each(&pp, i, xi, ni, ctx);
    }
    if (after)
        after(&pp, ctx);
    SEXP longer = len == nx ? x : n;
    if (ATTRIB(longer) != R_NilValue)
        DUPLICATE_ATTRIB(res, longer);
    if (pp.warning)
        Rf_warningcall(R_NilValue, "%s", pp.warning);
    if (pp.nan)
        Rf_warningcall(R_NilValue, "NaNs produced");
    Rf_unprotect(nprot);
    return res;
}
