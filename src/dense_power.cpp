// The general matrix power exported to other packages' compiled code,
// m_multiply() and m_power(): dense products by the package's kernels,
// repeated squaring with decimal exponents.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "cost_model.h"
#include "dense_product.h"
#include "matrix_power.h"
#include "options.h"
#include "progress.h"

// A decimal exponent beyond the int range means a power far outside the
// doubles either way; clamping keeps its sign, and so its meaning.
static int clamp_exponent(long long e)
{
    return e > INT_MAX / 2 ? INT_MAX / 2 : (e < INT_MIN / 2 ? INT_MIN / 2 : (int) e);
}

extern "C" void m_multiply(const double *A, const double *B, double *P, int m)
{
    if (m > matrix_max_order)
        Rf_error("m_multiply: the order m = %d exceeds %d", m, matrix_max_order);
    options_read();
    mm_product(A, B, P, m, 0);
}

// One level of the squaring recursion, with its temporary B. An interrupt
// raised inside the products (or a failed allocation) unwinds through
// power_free, which releases B; outer levels release theirs in turn.
struct power_level {
    const double *A;
    int eA;
    double *V;
    int *eV;
    int m;
    int n;
    double *B;
};

static SEXP power_step(void *data)
{
    power_level *p = (power_level *) data;
    int m = p->m;
    size_t mm = (size_t) m * (size_t) m;
    // Once per level as well: for small m a whole product is below the
    // polling interval of m_multiply, but log2(n) levels of them need not be.
    progress_poll();
    p->B = (double *) R_chk_calloc(mm, sizeof(double));
    mm_product(p->V, p->V, p->B, m, 0);
    long long eB = 2 * (long long) *p->eV;
    if (p->n % 2 == 1) {
        mm_product(p->A, p->B, p->V, m, 0);
        *p->eV = clamp_exponent(p->eA + eB);
    } else {
        std::memcpy(p->V, p->B, (size_t) mm * sizeof(double));
        *p->eV = clamp_exponent(eB);
    }
    // Rescale on the largest element, in both directions and as often as
    // needed: any element may outgrow the centre, and one squaring can move
    // the largest by more than 140 decades. Kept within 1e-140 .. 1e140, the
    // next product stays below m * 1e280.
    double big = 0;
    for (size_t i = 0; i < mm; i++)
        if (std::fabs(p->V[i]) > big)
            big = std::fabs(p->V[i]);
    // An infinite element stays so at any scale: the rescaling below would
    // never end. The products are done and the threads idle; power_free
    // releases B on the way out.
    if (big > DBL_MAX)
        Rf_error("m_power: the power overflowed (an element of A or of a square beyond "
                 "the doubles); give A's scale in eA");
    long long e = *p->eV;
    while (big > 1e140) {
        for (size_t i = 0; i < mm; i++)
            p->V[i] *= 1e-140;
        big *= 1e-140;
        e += 140;
    }
    while (big > 0 && big < 1e-140) {
        for (size_t i = 0; i < mm; i++)
            p->V[i] *= 1e140;
        big *= 1e140;
        e -= 140;
    }
    *p->eV = clamp_exponent(e);
    return R_NilValue;
}

static void power_free(void *data, Rboolean jump)
{
    power_level *p = (power_level *) data;
    R_chk_free(p->B);
    p->B = NULL;
}

// The squarings from n = 1 up, n >= 1.
static void power_levels(const double *A, int eA, double *V, int *eV, int m, int n)
{
    if (n == 1) {
        std::memcpy(V, A, (size_t) m * (size_t) m * sizeof(double));
        *eV = eA;
        return;
    }
    power_levels(A, eA, V, eV, m, n / 2);
    SEXP cont = Rf_protect(R_MakeUnwindCont());
    power_level p = {A, eA, V, eV, m, n, NULL};
    R_UnwindProtect(power_step, &p, power_free, &p, cont);
    Rf_unprotect(1);
}

// Checked before anything is read: the products index in int, and n < 1 has
// no squaring chain.
extern "C" void m_power(const double *A, int eA, double *V, int *eV, int m, int n)
{
    if (m < 1 || m > matrix_max_order)
        Rf_error("m_power: the order m = %d must be from 1 to %d", m, matrix_max_order);
    if (n < 1)
        Rf_error("m_power: the power n = %d must be at least 1", n);
    options_read();
    power_levels(A, eA, V, eV, m, n);
}
