// R binding of the two-sample distribution: tails and cost for a vector of
// lattice values k (the statistic times m n). Found by symbol, not
// registered.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

#include "two_sample.h"
#include "two_sample_equal.h"
#include "options.h"
#include "progress.h"

enum { alt_two_sided = 0, alt_greater = 1, alt_less = 2 };

// A one-sided walk keeps the far side's cells only down to this many
// standard deviations of the bridge (d / sqrt(m n N)): a path that reaches
// there and then the real bound is rarer than the real tail by a factor
// of about exp(-8 a (a + z)) <= exp(-200), and its mass counts as staying.
static const double cut_sd = 5;

// Sizes whose products of lattice values fit 64 bits: N max(m, n) < 2^62.
static const double max_size = 1.5e9;

static ts_band make_band(long long k, long long m, long long n, int alt, const int *blocks,
                         long long nblocks)
{
    long long none = m * n + 1;
    double c = std::ceil(cut_sd * std::sqrt((double) m * (double) n * (double) (m + n)));
    long long cut = c < (double) none ? (long long) c : none;
    ts_band b;
    b.m = m;
    b.n = n;
    b.klo = alt == alt_greater ? cut : k;
    b.khi = alt == alt_less ? cut : k;
    b.lo_real = alt != alt_greater;
    b.hi_real = alt != alt_less;
    b.blocks = blocks;
    b.nblocks = nblocks;
    return b;
}

struct ts_job {
    const double *k;
    long long count, m, n;
    int alt, lower, logp;
    const int *blocks;
    long long nblocks;
    double *res;
    double *buf0, *buf1;
    long long *exps;
};

// Which tails the closed form gives for this k (bit 1 upper, bit 2 lower).
static int closed_form(const ts_job *j, long long k, scaled *up, scaled *low)
{
    if (j->m != j->n || j->blocks)
        return 0;
    long long c = (k + j->n - 1) / j->n;
    return ts_equal(j->n, c, j->alt == alt_two_sided, up, low);
}

// A tail summed from its parts may come out an ulp or so above 1.
static double finish(scaled v, int logp)
{
    if (v.e > 0)
        return logp ? 0 : 1;
    return logp ? sc_log(v) : sc_value(v);
}

static SEXP ts_run(void *data)
{
    ts_job *j = (ts_job *) data;
    long long size = 0, rsize = 0;
    for (long long r = 0; r < j->count; r++) {
        double k = j->k[r];
        if (ISNAN(k) || k < 1 || k > (double) (j->m * j->n))
            continue;
        ts_band b = make_band((long long) std::ceil(k), j->m, j->n, j->alt, j->blocks,
                              j->nblocks);
        long long s = ts_buffer_size(&b), rs = ts_ring_size(&b);
        size = s > size ? s : size;
        rsize = rs > rsize ? rs : rsize;
    }
    if (size > 0) {
        j->buf0 = (double *) R_chk_calloc((size_t) size, sizeof(double));
        j->buf1 = (double *) R_chk_calloc((size_t) size, sizeof(double));
        j->exps = (long long *) R_chk_calloc((size_t) rsize, sizeof(long long));
    }
    const scaled one = sc_norm(dd{1, 0}, 0);
    double base = 0;
    for (long long r = 0; r < j->count; r++) {
        double kd = j->k[r];
        if (ISNAN(kd)) {
            j->res[r] = kd;
            continue;
        }
        scaled up, low;
        if (kd < 1) {
            up = one;
            low = sc_zero();
        } else if (kd > (double) (j->m * j->n)) {
            up = sc_zero();
            low = one;
        } else {
            long long k = (long long) std::ceil(kd);
            int ok = closed_form(j, k, &up, &low);
            if (!(ok & (j->lower ? 2 : 1))) {
                ts_band b = make_band(k, j->m, j->n, j->alt, j->blocks, j->nblocks);
                ts_tails t;
                ts_walk(&b, j->buf0, j->buf1, j->exps, base, &t);
                base += ts_cells(&b);
                up = t.exit;
                low = sc_add(t.stay, t.cut);
            }
        }
        j->res[r] = finish(j->lower ? low : up, j->logp);
    }
    return R_NilValue;
}

static void ts_free(void *data, Rboolean jump)
{
    ts_job *j = (ts_job *) data;
    R_chk_free(j->buf0);
    R_chk_free(j->buf1);
    R_chk_free(j->exps);
    j->buf0 = j->buf1 = NULL;
    j->exps = NULL;
}

// The sizes, the alternative's code and the tie blocks, checked.
static void read_args(SEXP sm, SEXP sn, SEXP salt, SEXP blocks, long long *m, long long *n,
                      int *alt, const int **bl, long long *nb)
{
    double dm = Rf_asReal(sm), dn = Rf_asReal(sn);
    if (!(dm >= 1 && dn >= 1 && dm <= max_size && dn <= max_size && dm == std::floor(dm) &&
          dn == std::floor(dn)))
        Rf_error("two-sample sizes must be whole numbers from 1 to %g", max_size);
    *m = (long long) dm;
    *n = (long long) dn;
    *alt = salt == R_NilValue ? 0 : Rf_asInteger(salt);
    if (*alt < 0 || *alt > 2)
        Rf_error("two-sample alternative code must be 0, 1 or 2");
    *bl = NULL;
    *nb = 0;
    if (blocks != R_NilValue) {
        if (TYPEOF(blocks) != INTSXP)
            Rf_error("tie blocks must be an integer vector");
        const int *b = INTEGER(blocks);
        long long tot = 0;
        for (R_xlen_t r = 0; r < XLENGTH(blocks); r++) {
            if (b[r] == NA_INTEGER || b[r] < 1)
                Rf_error("tie blocks must be positive");
            tot += b[r];
        }
        if (tot != *m + *n)
            Rf_error("tie blocks must sum to m + n");
        *bl = b;
        *nb = (long long) XLENGTH(blocks);
    }
}

// P(D >= k / (m n)) or P(D < k / (m n)) (lower), or its log, for each k.
// alt: 0 two-sided, 1 D+ (greater), 2 D- (less).
extern "C" SEXP vemdar_two_sample_tail(SEXP k, SEXP sm, SEXP sn, SEXP salt, SEXP slower,
                                       SEXP slog, SEXP blocks)
{
    options_read();
    if (TYPEOF(k) != REALSXP)
        Rf_error("k must be a double vector");
    ts_job j;
    read_args(sm, sn, salt, blocks, &j.m, &j.n, &j.alt, &j.blocks, &j.nblocks);
    j.k = REAL(k);
    j.count = (long long) XLENGTH(k);
    j.lower = Rf_asLogical(slower) == TRUE;
    j.logp = Rf_asLogical(slog) == TRUE;
    j.buf0 = j.buf1 = NULL;
    j.exps = NULL;
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, XLENGTH(k)));
    j.res = REAL(res);
    double total = 0;
    for (long long r = 0; r < j.count; r++)
        if (j.k[r] >= 1 && j.k[r] <= (double) (j.m * j.n)) {
            ts_band b = make_band((long long) std::ceil(j.k[r]), j.m, j.n, j.alt, j.blocks,
                                  j.nblocks);
            total += ts_cells(&b);
        }
    progress_run(total, "two-sample", ts_run, &j, ts_free, &j);
    Rf_unprotect(1);
    return res;
}

// Cells the walk would visit for each k (0 where no walk is needed, about n
// where the closed form for m = n answers both tails).
extern "C" SEXP vemdar_two_sample_cost(SEXP k, SEXP sm, SEXP sn, SEXP salt, SEXP blocks)
{
    if (TYPEOF(k) != REALSXP)
        Rf_error("k must be a double vector");
    long long m, n, nb;
    int alt;
    const int *bl;
    read_args(sm, sn, salt, blocks, &m, &n, &alt, &bl, &nb);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, XLENGTH(k)));
    for (R_xlen_t r = 0; r < XLENGTH(k); r++) {
        double kd = REAL(k)[r];
        if (ISNAN(kd))
            REAL(res)[r] = kd;
        else if (kd < 1 || kd > (double) (m * n))
            REAL(res)[r] = 0;
        else {
            long long kk = (long long) std::ceil(kd);
            scaled up, low;
            // equal sizes: the closed form, where it gives both tails, costs
            // about as much as a diagonal
            if (m == n && !bl &&
                ts_equal(n, (kk + n - 1) / n, alt == alt_two_sided, &up, &low) == 3)
                REAL(res)[r] = (double) n;
            else {
                ts_band b = make_band(kk, m, n, alt, bl, nb);
                REAL(res)[r] = ts_cells(&b);
            }
        }
    }
    Rf_unprotect(1);
    return res;
}
