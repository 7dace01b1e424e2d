// R binding: the vector-recurrence evaluator, the three .Call routines and
// their registration.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/BLAS.h>
#include <R_ext/Rdynload.h>
#include <cmath>

#include "cost_model.h"
#include "options.h"
#include "thread_pool.h"
#include "matrix_power.h"
#include "progress.h"
#include "evaluate.h"
#include "perron.h"
#include "order_one.h"
#include "r_vectors.h"
#include "recurrence_step.h"
#include "refusal.h"

// Largest t = trunc(n*d) for which the work array size 3m - 2 = 6t + 1 fits
// a 32-bit signed int.
static const int max_t = (INT_MAX - 1) / 6;

// Work units of one evaluation: its multiply-adds, about m^2/2 a step.
static double vector_work(int n, double d)
{
    double m = 2.0 * (int) (d * (double) n) + 1;
    return (double) n * (0.5 * m * m + 1);
}

// P(D_n < d) by n steps of v <- (i/n) H^T v from v = e_{k-1}, with H held as
// its first column c and band factors f. work holds c, v and f. base: the
// work units done before this evaluation, for the progress bar. Where lg is
// not NULL, *lg is the log of the result, from the mantissa and the count of
// rescalings where the result underflows.
static double K_vector(int n, double d, double *work, double base, double *lg = NULL)
{
    double nd = d * (double) n;
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    double h = (double) k - nd;
    double *c = work, *v = work + m, *f = work + 2 * m;

    for (int j = 0; j < m; j++)
        v[j] = 0;
    v[k - 1] = 1;
    build_column(m, h, c, NULL, f);

    if (lg)
        *lg = 0;
    if (n <= 0)
        return v[k - 1];
    // order one: the closed form, with 2nd - 1 formed exactly
    if (m == 1) {
        double l;
        double r1 = order_one(d, (double) n, (double) n, &l);
        if (lg)
            *lg = l;
        return r1;
    }

    // A short evaluation never polls here; its caller polls between pairs.
    double steps = poll_work / (0.5 * (double) m * (double) m + 1);
    int poll = steps >= n ? 0 : (steps < 1 ? 1 : (int) steps);
    // One step of a large order is long by itself: poll within it too.
    double inner = poll_work / (double) m;
    int jpoll = 0.5 * (double) m * (double) m > poll_work ? (int) inner : 0;
    const double up = 1e140, down = 1e-140;
    const double step = 0.5 * (double) m * (double) m + 1;
    int e = 0;
    // 64-bit counter: with an int, i++ after i = n = INT_MAX overflows.
    for (long long i = 1; i <= n; i++) {
        if (poll && i % poll == 0) {
            progress_at(base + (double) (i - 1) * step);
            progress_poll();
        }
        double u = (double) i / (double) n;
        recurrence_step<false>(m, c, NULL, f, v, NULL, u, jpoll,
                               base + (double) (i - 1) * step);
        // Rescale on the largest element: others may outgrow element k-1.
        // One step changes the largest by far less than 140 decades.
        double big = 0;
        for (int j = 0; j < m; j++)
            if (v[j] > big)
                big = v[j];
        if (big > 1e140) {
            F77_CALL(dscal)(&m, &down, v, &blas_one);
            e++;
        } else if (big < 1e-140) {
            // All zero: it stays so, and the answer is 0.
            if (big == 0) {
                if (lg)
                    *lg = -INFINITY;
                return 0;
            }
            F77_CALL(dscal)(&m, &up, v, &blas_one);
            e--;
        }
    }
    double res = v[k - 1];
    if (e != 0)
        res *= std::pow(1e140, e);
    if (lg)
        *lg = res > 1e-300 ? std::log(res) : std::log(v[k - 1]) + (double) e * std::log(1e140);
    return res;
}

// Pairs outside the evaluator's domain give NA: a negative or missing n, a
// NaN or infinite d, a negative product (whose cast to int is undefined). A
// finite d whose product with n overflows is in it: trunc_product() calls
// that pair too large.
static bool in_domain(int n, double d)
{
    double nd = d * (double) n;
    return n != NA_INTEGER && n >= 0 && std::isfinite(d) && nd >= 0;
}

static int trunc_product(int n, double d)
{
    double nd = d * (double) n;
    if (nd >= (double) max_t + 1)
        Rf_error("n*d = %g is too large: the work array would exceed %d elements",
                 nd, INT_MAX);
    return (int) nd;
}

static size_t work_size(int mmax)
{
    return mmax <= 1 ? 2 : 3 * (size_t) mmax - 2;
}

static SEXP vector_run(void *data)
{
    pair_job *job = (pair_job *) data;
    job->work = (double *) R_chk_calloc(job->size, sizeof(double));
    double done = 0, base = 0;
    for (int i = 0; i < job->count; i++) {
        int n = job->n[i];
        double d = job->d[i];
        if (job->skip && job->skip[i])
            continue;
        if (!in_domain(n, d)) {
            job->res[i] = NA_REAL;
            if (job->lres)
                job->lres[i] = NA_REAL;
            continue;
        }
        double w = vector_work(n, d);
        poll_between_pairs(w, base, poll_work, &done);
        job->res[i] = K_vector(n, d, job->work, base, job->lres ? job->lres + i : NULL);
        base += w;
    }
    return R_NilValue;
}

// The bar, when the pairs are long enough to get one, counts the work of
// all of them.
static void run_vector_job(pair_job *job)
{
    double total = 0;
    for (int i = 0; i < job->count; i++)
        if (in_domain(job->n[i], job->d[i]) && !(job->skip && job->skip[i]))
            total += vector_work(job->n[i], job->d[i]);
    progress_run(total, "recurrence", vector_run, job, pair_job_free, job);
}

// The count of pairs: one number from 0 up (a double is truncated as
// as.integer() does), else an R error that names it.
static int count_arg(SEXP count)
{
    int ok = (TYPEOF(count) == INTSXP || TYPEOF(count) == REALSXP) && XLENGTH(count) == 1;
    int cnt = ok ? Rf_asInteger(count) : NA_INTEGER;
    if (cnt == NA_INTEGER || cnt < 0)
        Rf_error("count must be one number from 0 up (an integer or a double), not %s",
                 ok ? "NA or negative" : "of this type or length");
    return cnt;
}

extern "C" SEXP pvemdar(SEXP d, SEXP n, SEXP count)
{
    options_read();
    int cnt = count_arg(count);
    // d and n of any numeric storage type, as the scalar routines take them
    const SEXP dn[] = {d, n};
    for (SEXP x : dn)
        if (TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP)
            Rf_error("d and n must be numeric vectors (double, integer or logical)");
    d = Rf_protect(Rf_coerceVector(d, REALSXP));
    n = Rf_protect(Rf_coerceVector(n, INTSXP));
    const double *dd = REAL(d);
    const int *nn = INTEGER(n);
    if (cnt > XLENGTH(d) || cnt > XLENGTH(n))
        Rf_error("count (%d) exceeds the length of d (%lld) or of n (%lld)",
                 cnt, (long long) XLENGTH(d), (long long) XLENGTH(n));

    int mmax = 0;
    for (int i = 0; i < cnt; i++)
        if (in_domain(nn[i], dd[i])) {
            int mi = 2 * trunc_product(nn[i], dd[i]) + 1;
            if (mi > mmax)
                mmax = mi;
        }

    // The result first: if its allocation fails, no work array is lost.
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, cnt));
    pair_job job = {dd, nn, REAL(res), cnt, work_size(mmax), NULL, NULL, NULL};
    run_vector_job(&job);
    Rf_unprotect(3);
    return res;
}

extern "C" SEXP pvemdar2x(SEXP d, SEXP n)
{
    options_read();
    double dd = Rf_asReal(d);
    int nn = Rf_asInteger(n);
    double r = NA_REAL;
    if (in_domain(nn, dd)) {
        pair_job job = {&dd, &nn, &r, 1,
                          work_size(2 * trunc_product(nn, dd) + 1), NULL, NULL, NULL};
        run_vector_job(&job);
    }
    return Rf_ScalarReal(r);
}

extern "C" SEXP pKolmogorov2x(SEXP d, SEXP n)
{
    int nn = Rf_asInteger(n);
    double dd = Rf_asReal(d);
    return Rf_ScalarReal(K0(nn, dd));
}

// The spectral sum's pairs (mat[i] == 3) in one run, which polls between
// pairs about every poll_work units of its time model (a unit a ns); it
// holds no memory across a poll.
struct sum_job {
    const double *d;
    const int *n, *mat;
    int cnt;
    double *pv, *pl;
};

static double sum_work(double d, int n)
{
    return 1e9 * spectral_seconds(n, 2 * std::trunc(d * (double) n) + 1);
}

static SEXP sum_run(void *data)
{
    sum_job *job = (sum_job *) data;
    double done = 0, base = 0;
    for (int i = 0; i < job->cnt; i++)
        if (job->mat[i] == 3) {
            double w = sum_work(job->d[i], job->n[i]);
            poll_between_pairs(w, base, poll_work, &done);
            int modes;
            job->pv[i] = spectral_log(job->n[i], job->d[i], job->pl + i, &modes);
            base += w;
        }
    return R_NilValue;
}

static void sum_clean(void *, Rboolean) {}

// One pair by the vector recurrence, its value in *v and log in *lg.
static void vector_one(double d, int n, double *v, double *lg)
{
    pair_job job = {&d, &n, v, 1, work_size(2 * trunc_product(n, d) + 1), NULL, lg, NULL};
    run_vector_job(&job);
}

// P(D_n < d) and its log for each pair, by the matrix power where mat[i]
// is 1, the dominant eigenvalue where it is 2, the spectral sum where it is
// 3, and by the vector recurrence where it is 0. The log stays finite
// where the value underflows. Memory is only held inside the evaluators,
// which release it before an interrupt leaves them; so an R error for a
// fallback to the matrix power over the memory budget leaks nothing.
void evaluate_pairs(const double *dd, const int *nn, const int *mm, int cnt,
                    double *pv, double *pl)
{
    int mmax = 0;
    for (int i = 0; i < cnt; i++)
        if (!mm[i] && in_domain(nn[i], dd[i])) {
            int mi = 2 * trunc_product(nn[i], dd[i]) + 1;
            if (mi > mmax)
                mmax = mi;
        }
    pair_job job = {dd, nn, pv, cnt, work_size(mmax), NULL, pl, mm};
    run_vector_job(&job);
    double total = 0;
    for (int i = 0; i < cnt; i++)
        if (mm[i] == 3)
            total += sum_work(dd[i], nn[i]);
    if (total > 0) {
        sum_job sj = {dd, nn, mm, cnt, pv, pl};
        progress_run(total, "spectral sum", sum_run, &sj, sum_clean, NULL);
    }
    for (int i = 0; i < cnt; i++)
        if (mm[i] == 1)
            pv[i] = K0_log(nn[i], dd[i], pl + i);
        else if (mm[i] == 2) {
            pv[i] = perron_log(nn[i], dd[i], pl + i);
            // not seen at the pairs "auto" gives it: the eigenvalue's
            // iteration failed to settle. The matrix power then answers,
            // within the budget like every other use of it.
            if (std::isnan(pv[i])) {
                double m = 2 * std::trunc(dd[i] * (double) nn[i]) + 1;
                if (matrix_memory(m) > max_memory())
                    refuse_auto(nn[i], m);
                pv[i] = K0_log(nn[i], dd[i], pl + i);
            }
        } else if (mm[i] == 3) {
            // where the eigenvalues break the sum's assumptions, the
            // evaluator the cost model picks answers
            if (std::isnan(pv[i])) {
                double m = 2 * std::trunc(dd[i] * (double) nn[i]) + 1;
                if (use_matrix(nn[i], m) && matrix_memory(m) <= max_memory())
                    pv[i] = K0_log(nn[i], dd[i], pl + i);
                else
                    vector_one(dd[i], nn[i], pv + i, pl + i);
            }
        }
}

// evaluate_pairs() for R: a 2 x length(d) matrix, value over log. Called by
// tests and benchmarks (not registered: found by symbol).
extern "C" SEXP vemdar_evaluate(SEXP d, SEXP n, SEXP mat)
{
    options_read();
    R_xlen_t len = XLENGTH(d);
    if (TYPEOF(d) != REALSXP || TYPEOF(n) != INTSXP ||
        (TYPEOF(mat) != LGLSXP && TYPEOF(mat) != INTSXP) || XLENGTH(n) != len ||
        XLENGTH(mat) != len || len > INT_MAX)
        Rf_error("vemdar_evaluate: d, n and mat must be double, integer and logical "
                 "(or integer codes) of one length");
    int cnt = (int) len;
    const int *codes = TYPEOF(mat) == LGLSXP ? LOGICAL(mat) : INTEGER(mat);
    // 0 the vector recurrence, 1 the matrix power, 2 the dominant
    // eigenvalue, 3 the spectral sum
    for (int i = 0; i < cnt; i++)
        if (codes[i] < 0 || codes[i] > 3) {
            if (codes[i] == NA_INTEGER)
                Rf_error("vemdar_evaluate: method code NA at %d (0 to 3)", i + 1);
            Rf_error("vemdar_evaluate: unknown method code %d at %d (0 to 3)", codes[i], i + 1);
        }
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, 2 * (R_xlen_t) cnt));
    SEXP val = Rf_protect(Rf_allocVector(REALSXP, cnt));
    SEXP lg = Rf_protect(Rf_allocVector(REALSXP, cnt));
    double *pv = REAL(val), *pl = REAL(lg);
    evaluate_pairs(REAL(d), INTEGER(n), codes, cnt, pv, pl);
    double *out = REAL(res);
    for (int i = 0; i < cnt; i++) {
        out[2 * (R_xlen_t) i] = pv[i];
        out[2 * (R_xlen_t) i + 1] = pl[i];
    }
    Rf_unprotect(3);
    return res;
}

static const R_CallMethodDef call_methods[] = {
    {"pvemdar", (DL_FUNC) &pvemdar, 3},
    {"pvemdar2x", (DL_FUNC) &pvemdar2x, 2},
    {"pKolmogorov2x", (DL_FUNC) &pKolmogorov2x, 2},
    {NULL, NULL, 0}
};

extern "C" void R_init_vemdar(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    // For other packages' compiled code, through <vemdar.h>.
    R_RegisterCCallable("vemdar", "K0", (DL_FUNC) &K0);
    R_RegisterCCallable("vemdar", "m_multiply", (DL_FUNC) &m_multiply);
    R_RegisterCCallable("vemdar", "m_power", (DL_FUNC) &m_power);
    progress_init();
}

// The product's worker threads must not outlive the library's code.
extern "C" void R_unload_vemdar(DllInfo *)
{
    mm_pool_shutdown();
}
