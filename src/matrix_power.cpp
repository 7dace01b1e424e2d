#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>
#include <climits>
#include <cstring>

#include "matrix_power.h"
#include "kernels.h"

// Largest matrix order whose element count m*m fits a 32-bit signed int.
static const int max_order = 46340;

// Poll for an interrupt about every this many operations (~0.05 s).
static const double poll_work = 5e7;

static int rows_per_poll(int m)
{
    double rows = poll_work / ((double) m * (double) m);
    return rows < 1 ? 1 : (rows > m ? m : (int) rows);
}

// A decimal exponent beyond the int range means a power far outside the
// doubles either way; clamping keeps its sign, and so its meaning.
static int clamp_exponent(long long e)
{
    return e > INT_MAX / 2 ? INT_MAX / 2 : (e < INT_MIN / 2 ? INT_MIN / 2 : (int) e);
}

extern "C" void m_multiply(const double *A, const double *B, double *P, int m)
{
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
    int m = p->m, mm = m * m;
    // Once per level as well: for small m a whole product is below the
    // polling interval of m_multiply, but log2(n) levels of them need not be.
    R_CheckUserInterrupt();
    p->B = (double *) R_chk_calloc((size_t) mm, sizeof(double));
    m_multiply(p->V, p->V, p->B, m);
    long long eB = 2 * (long long) *p->eV;
    if (p->n % 2 == 1) {
        m_multiply(p->A, p->B, p->V, m);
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
    for (int i = 0; i < mm; i++)
        if (p->V[i] > big)
            big = p->V[i];
    long long e = *p->eV;
    while (big > 1e140) {
        for (int i = 0; i < mm; i++)
            p->V[i] *= 1e-140;
        big *= 1e-140;
        e += 140;
    }
    while (big > 0 && big < 1e-140) {
        for (int i = 0; i < mm; i++)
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

extern "C" void m_power(const double *A, int eA, double *V, int *eV, int m, int n)
{
    if (n == 1) {
        std::memcpy(V, A, (size_t) m * (size_t) m * sizeof(double));
        *eV = eA;
        return;
    }
    m_power(A, eA, V, eV, m, n / 2);
    SEXP cont = Rf_protect(R_MakeUnwindCont());
    power_level p = {A, eA, V, eV, m, n, NULL};
    R_UnwindProtect(power_step, &p, power_free, &p, cont);
    Rf_unprotect(1);
}

struct k0_state {
    int n, k, m;
    double h;
    double *H, *Q;
    double s;
};

static SEXP k0_step(void *data)
{
    k0_state *z = (k0_state *) data;
    int n = z->n, k = z->k, m = z->m;
    double h = z->h;
    double *H = z->H = (double *) R_chk_calloc((size_t) (m * m), sizeof(double));
    double *Q = z->Q = (double *) R_chk_calloc((size_t) (m * m), sizeof(double));

    for (int i = 0; i < m; i++)
        for (int j = 0; j < m; j++)
            H[i * m + j] = (i - j + 1 >= 0) ? 1 : 0;
    for (int i = 1; i <= m; i++) {
        H[(i - 1) * m] -= std::pow(h, i);
        H[(m - 1) * m + (i - 1)] -= std::pow(h, m + 1 - i);
    }
    H[(m - 1) * m] += (2 * h - 1 > 0) ? std::pow(2 * h - 1, m) : 0;
    // g = i - j + 1 separate divisions of H[i][j], by 1, 2, ..., g in turn,
    // rather than one by g!, for the same rounding as the classical method.
    // Dividing a whole row by l before moving on to l + 1 keeps that order
    // for every element while the divisions of different elements overlap
    // in the processor instead of waiting on one another. This is O(m^3)
    // too, so it polls as well.
    int poll = rows_per_poll(m);
    for (int i = 0; i < m; i++) {
        if (i > 0 && i % poll == 0)
            R_CheckUserInterrupt();
        double *row = H + (size_t) i * m;
        for (int l = 1; l <= i + 1; l++) {
            double x = l;
            for (int j = 0; j < i + 2 - l; j++)
                row[j] /= x;
        }
    }

    int eQ = 0;
    m_power(H, 0, Q, &eQ, m, n);
    double s = Q[(k - 1) * m + (k - 1)];
    // A zero stays zero and would lower eQ by 140 on every step, past the
    // int range for n over about 1.5e7 (and 0 * 10^wrapped gave NaN). The
    // counter is 64-bit so that n = INT_MAX ends without overflow.
    for (long long i = 1; i <= n && s != 0; i++) {
        if (i % (1 << 24) == 0)
            R_CheckUserInterrupt();
        s = s * i / n;
        if (s < 1e-140) {
            s *= 1e140;
            eQ -= 140;
        }
    }
    z->s = s * std::pow(10.0, eQ);
    return R_NilValue;
}

static void k0_free(void *data, Rboolean jump)
{
    k0_state *z = (k0_state *) data;
    R_chk_free(z->H);
    R_chk_free(z->Q);
    z->H = z->Q = NULL;
}

extern "C" double K0(int n, double d)
{
    double nd = d * (double) n;
    // Outside the domain: n < 1 never ends the recursion, and the cast of a
    // NaN or huge product to int is undefined.
    if (n < 1 || !std::isfinite(nd) || nd < 0)
        return NA_REAL;
    if (nd >= (double) ((max_order + 1) / 2))
        Rf_error("n*d = %g needs a matrix of order over %d, beyond the matrix method",
                 nd, max_order);
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    k0_state z = {n, k, m, (double) k - nd, NULL, NULL, 0};

    SEXP cont = Rf_protect(R_MakeUnwindCont());
    R_UnwindProtect(k0_step, &z, k0_free, &z, cont);
    Rf_unprotect(1);
    return z.s;
}
