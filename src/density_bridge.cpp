// Temporary: density_pair() through R's dvemdar() until the compiled
// density is merged; this file goes then.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include "density_function.h"

int density_pair(double q, double n, int two_sided, double *out)
{
    SEXP ns = Rf_protect(R_FindNamespace(Rf_mkString("vemdar")));
    SEXP fn = Rf_protect(Rf_findFun(Rf_install("dvemdar"), ns));
    SEXP call = Rf_protect(Rf_lang4(fn, Rf_ScalarReal(q), Rf_ScalarReal(n), Rf_ScalarLogical(1)));
    SET_TAG(CDR(CDR(CDR(call))), Rf_install("log"));
    SEXP v = Rf_protect(Rf_eval(call, ns));
    *out = REAL(v)[0];
    Rf_unprotect(4);
    (void) two_sided;
    return 0;
}
