// The distribution function behind pvemdar(): for each pair (q, n), the
// tails from the formula choose.cpp picks, and the R entry point over the
// pairs of run_pairs(). One implementation serves a single pair and a
// vector: the pairs are taken one at a time, except that the ones that need
// an exact evaluator are gathered and evaluated together (so that a
// progress bar covers all of them).

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <climits>
#include <cmath>
#include <cstring>

#include "choose.h"
#include "cost_model.h"
#include "distribution.h"
#include "evaluate.h"
#include "expansion.h"
#include "first_exit.h"
#include "options.h"
#include "onesided.h"
#include "order_one.h"
#include "pair_driver.h"
#include "perron.h"
#include "r_arith.h"
#include "r_vectors.h"
#include "refusal.h"
#include "tail_bound.h"
#include "upper_tail.h"


// Below these logs a tail is 0 (in double, or as a log): its complement's
// log rounds to 0.
static const double log_tiny = -38.2, log_underflow = -745.2;

// The log below which the answer asked for no longer depends on the lower
// tail, where the tail bound (K_log_bound()) is worth taking, else 0: only
// where the lower tail may be that small (Kolmogorov's limit is below e^-30
// from sqrt(n) q = 0.2 down, below e^-330 from 0.06).
static double bound_cut(double q, double n, int lower, int logp)
{
    if (lower && logp)
        return 0;
    double cut = !lower && !logp ? log_tiny : log_underflow;
    double x = std::sqrt(n) * q;
    return x < (cut > -100 ? 0.2 : 0.06) ? cut : 0;
}

// Whether an evaluator must give this pair's tails, and by which one. A
// bound shows where the answer asked for does not depend on the value (it
// underflows, or its complement rounds to 1): then no evaluator runs, and
// ll = -Inf, lu = 0.
static int needs_evaluator(double q, double n, int lower, int logp, double *ll, double *lu)
{
    double cut = bound_cut(q, n, lower, logp);
    if (cut < 0 && K_log_bound((int) n, q) < cut) {
        *ll = -INFINITY;
        *lu = 0;
        return 0;
    }
    return 1;
}

// Both tails' logs from an evaluator's value and log.
static void evaluated_tails(double value, double lg, int lower, int logp,
                            double *ll, double *lu)
{
    // rounding can carry an evaluator a few ulps past 1
    double v = 1 < value ? 1 : value;
    *ll = lower && logp ? (0 < lg ? 0 : lg) : std::log(v);
    *lu = std::log1p(-v);
}

// The tail asked for from an evaluator's value and log: the value itself,
// or its complement, not exp() of a log, which would cost |log P| ulps.
static double evaluated_tail(double value, double lg, int lower, int logp)
{
    double ll, lu;
    evaluated_tails(value, lg, lower, logp, &ll, &lu);
    if (logp)
        return lower ? ll : lu;
    double v = 1 < value ? 1 : value;
    return lower ? v : 1 - v;
}

// The log of the tail asked for from both tails' logs, either of which may
// be NaN (not computed): the other one's complement then.
static double asked_tail(double ll, double lu, int lower)
{
    double out = lower ? ll : lu;
    if (std::isnan(out))
        out = log1m_exp(lower ? lu : ll);
    return out;
}

// The two-sided upper tail where the sum gives it, 2 P+ e^corr: the value
// in *uv, or the log in *lu, from the double-double sum of P+'s terms
// (*lu, from the sum in double, stays where that sum declines); fh + fl its
// log P+ where already summed (fine != 0).
static void fine_upper(double q, double n, double corr, int logp, double *lu, double *uv,
                       int fine = 0, double fh = NAN, double fl = 0)
{
    double v = fine ? upper_sum_fine_of(fh, fl, corr, logp) : upper_sum_fine(q, n, corr, logp);
    if (std::isnan(v))
        return;
    (logp ? *lu : *uv) = v;
}

// Below this log of Q (2^-6) log(P) of P's double errs by over 1.1e-16 / Q
// relative, 7e-15: the lower tail's log is then log1p(-Q) from Q's value.
static const double log_small_upper = -6 * log_two;

// A bound on the relative error of Q from the double-double sum of P+'s
// terms where they form a bell: 8 times the largest measured (1.2e-16).
static const double sum_fine_error = 1e-15;

// The tails from the spectral sum's Q = qv (log lq): the upper tail, or
// the lower tail's log as log1p(-Q), which keeps Q's relative accuracy.
static int spectral_tails(double qv, double lq, int lower, int logp, double *ll, double *lu,
                          double *uv)
{
    *lu = lq;
    if (lower)
        *ll = std::log1p(-qv);
    else if (!logp)
        *uv = qv;
    return 5;
}

// Each pair gets the log of the tail asked for from its region's formula,
// or the other tail and its complement; the one-sided sum is only taken
// where the result needs it.
static int pair_tails(double q, double n, int lower, int logp, int method,
                      double *ll, double *lu, int *mat, double *uv)
{
    *ll = *lu = *uv = NAN;
    double nq = n * q;
    // below this the lower tail 1 - 2P+(...) rounds to 1 (its log to 0)
    double negligible = logp ? log_underflow : log_tiny;
    // the sum's tolerance where only the lower tail is wanted: absolute
    double abs_tol = logp ? 0 : plus_rel;
    if (nq <= 0.5) {
        *ll = -INFINITY;
        return 0;
    }
    if (q >= 1) {
        *lu = -INFINITY;
        return 0;
    }
    if (nq <= 1) {
        // its value too: exp() of the log would cost |log P| ulps
        double v = order_one(q, n, n, ll);
        if (!logp && (lower || q < 0.5))
            *uv = lower ? v : 1 - v;
    }
    if (q >= 0.5) {
        if (!lower) {
            *lu = log_two + log_plus(q, n, plus_rel, 0);
            fine_upper(q, n, 0, logp, lu, uv);
        } else if (std::isnan(*ll)) {
            // 2P+ <= (J + 1) exp(-2 n q^2) (Pinsker's inequality)
            if (std::log(2 * std::floor(n * (1 - q)) + 2) - 2 * n * (q * q) < negligible)
                *ll = 0;
            else
                *lu = log_two + log_plus(q, n, plus_rel, abs_tol);
        }
        return 0;
    }
    if (nq <= 1)
        return 0;

    // the lower tail from the spectral sum where the choice below would
    // leave it to the sum's 1 - Q (up to 1.6e-15 off at n = 100, sqrt(n) q
    // = 1.95, where the spectral sum's P is within 1.2e-16), without
    // summing it first; not its log, which log1p(-Q) gives to Q's relative
    // error where P's absolute error would be |log P|'s
    if (lower && !logp && method == method_auto && spectral_lower(q, n)) {
        *mat = 3;
        return 1;
    }
    int modes;
    double lq, qv;
    if ((!lower || logp) && method == method_auto && spectral_first(q, n) &&
        !std::isnan(qv = spectral_log_upper((int) n, q, &lq, &modes)))
        return spectral_tails(qv, lq, lower, logp, ll, lu, uv);
    double lp, lb, ea;
    int spectral;
    switch (mid_region(q, n, method, 0, &lp, &lb, mat, &ea, &spectral)) {
    case region_sum: {
        // where the spectral sum in double-double will give the upper tail
        // (or the lower tail's log), it does so before the form's terms are
        // summed in double-double: the double sum's log P+ suffices to decide
        if ((!lower || logp) && method == method_auto && spectral_replaces_sum(q, n, lp) &&
            !std::isnan(qv = spectral_log_upper((int) n, q, &lq, &modes)))
            return spectral_tails(qv, lq, lower, logp, ll, lu, uv);
        // the upper tail's value comes from the double-double sum of P+'s
        // terms, whose log then serves for log P+ too (summing it in double
        // as well would double the time)
        int fine = 0;
        double fh = NAN, fl = 0;
        if (std::isnan(lp)) {
            if (lower && (lb + log_two < negligible || plus_log_high(q, n) + log_two < negligible)) {
                *ll = 0;
            } else if (!lower) {
                fine = 1;
                plus_log_fine_parts(q, n, &fh, &fl);
                lp = std::isnan(fh) ? log_plus(q, n, plus_rel, 0) : fh + fl;
            } else {
                lp = log_plus(q, n, plus_rel, abs_tol);
            }
        }
        if (!std::isnan(lp)) {
            *lu = log_upper_sum(lp, q, n);
            if (!lower)
                fine_upper(q, n, upper_sum_correction(lp, q, n), logp, lu, uv, fine, fh, fl);
        }
        // the lower tail's log log(1 - Q) from Q's value where the bell's
        // double-double sum gave log P+: the complement of exp() of log Q
        // would cost |log Q| ulps. Where Q is small it takes the upper
        // tail's double-double sum whatever the terms' shape.
        if (lower && logp && !std::isnan(lp)) {
            if (lp + log_two < log_small_upper)
                plus_log_fine_parts(q, n, &fh, &fl);
            else
                plus_log_bell_parts(q, n, &fh, &fl);
            double v = upper_sum_fine_of(fh, fl, upper_sum_correction(lp, q, n), 0);
            if (!std::isnan(v))
                *ll = std::log1p(-v);
        }
        return 3;
    }
    case region_asymptotic:
        // The expansion's upper tail errs by up to ea, over 1e-14 of Q from
        // sqrt(n) q = 2.4 on at every n (its rounding part alone is
        // 2^-51 (4 + 4 x^2) of it); where P+'s terms form a bell, their
        // double-double sum keeps Q within about 1e-16 (measured against
        // the reference, n = 1e3 .. 1e6) in 20 .. 40 us.
        // So does the lower tail's log, log(1 - Q), relative to itself.
        if ((!lower || logp) && method == method_auto &&
            ea > sum_fine_error * 2 * std::exp(-2 * n * (q * q))) {
            double fh, fl;
            plus_log_bell_parts(q, n, &fh, &fl);
            if (!std::isnan(fh)) {
                lp = fh + fl;
                double corr = upper_sum_correction(lp, q, n);
                *lu = log_upper_sum(lp, q, n);
                if (!lower) {
                    fine_upper(q, n, corr, logp, lu, uv, 1, fh, fl);
                } else {
                    double v = upper_sum_fine_of(fh, fl, corr, 0);
                    if (!std::isnan(v))
                        *ll = std::log1p(-v);
                }
                return 3;
            }
        }
        // the other tail stays NaN: the complement of the expansion's tail;
        // the lower tail's log also needs log Q, for the upper tail's choice
        (lower ? *ll : *lu) = asymptotic_log_tail(q, n, lower);
        if (lower && logp)
            *lu = asymptotic_log_tail(q, n, 0);
        return 4;
    case region_unverified:
        return 2;
    }
    // the dominant eigenvalue costs less than the bound that might spare it
    if (method == method_auto && perron_applies(q, n)) {
        *mat = 2;
        return 1;
    }
    // below n = 1e4, where the bound costs less, the dominant eigenvalue
    // where its form holds, else the spectral sum where it is the faster
    int r = needs_evaluator(q, n, lower, logp, ll, lu);
    if (r && method == method_auto)
        *mat = perron_bound(q, n) ? 2 : spectral ? 3 : *mat;
    return r;
}

// pair_tails() with the one-sided sums kept for the pair's second use of
// them (log P+, then the upper tail's value), and forgotten after it.
int two_sided_tails(double q, double n, int lower, int logp, int method,
                    double *ll, double *lu, int *mat, double *uv)
{
    plus_keep(1);
    int r = pair_tails(q, n, lower, logp, method, ll, lu, mat, uv);
    plus_keep(0);
    return r;
}

// The tail asked for from the dominant eigenvalue, as the evaluation gives
// it (plain arithmetic and malloc: any thread); 0 where its iteration
// failed, which leaves the pair to the evaluation.
static int perron_tail(double q, double n, int lower, int logp, double *out)
{
    double lg, v = perron_log((int) n, q, &lg);
    if (std::isnan(v))
        return 0;
    *out = evaluated_tail(v, lg, lower, logp);
    return 1;
}

int p_pair(double q, double n, int lower, int logp, int method, double *out, int off_main)
{
    // the tail bound's scratch comes from R
    if (off_main && bound_cut(q, n, lower, logp) < 0)
        return needs_main;
    double ll, lu, uv;
    int mat = 0;
    int r = two_sided_tails(q, n, lower, logp, method, &ll, &lu, &mat, &uv);
    if (r == 2) {
        *out = R_NaN;
        return refused_unverified;
    }
    if (r == 1) {
        double m = pair_order(q, n);
        if (method == method_matrix && m > matrix_max_order)
            return refused_order;
        if (mat == 1 && matrix_memory(m) > max_memory())
            return refused_memory;
        if (off_main)
            return mat == 2 && perron_tail(q, n, lower, logp, out) ? 0 : needs_main;
        int ni = (int) n, mi = mat;
        double v, lg;
        evaluate_pairs(&q, &ni, &mi, 1, &v, &lg);
        *out = evaluated_tail(v, lg, lower, logp);
        return 0;
    }
    double v = asked_tail(ll, lu, lower);
    *out = !std::isnan(uv) ? uv : logp ? v : std::exp(v);
    return 0;
}

// ---- the R entry point -------------------------------------------------------

static int method_code(SEXP s)
{
    const char *m = CHAR(STRING_ELT(s, 0));
    return !std::strcmp(m, "vector") ? method_vector : !std::strcmp(m, "matrix") ? method_matrix :
        !std::strcmp(m, "asymptotic") ? method_asymptotic : method_auto;
}

// One call of pvemdar(): its flags, and over its pairs the largest order
// method = "matrix" needs and the count left to an evaluator.
struct p_call {
    int lower, logp, meth, two;
    R_xlen_t nev, nexit;
    double order_max;
};

// A pair's tail where a formula gives it; else out[i] keeps q and aux n for
// the evaluators, state the evaluator (1 the vector recurrence, 2 the matrix
// power, 4 the dominant eigenvalue, 5 the spectral sum; 3 no verified
// answer); 6 the upper tail's sum of exits.
static void p_each(pairs *pp, R_xlen_t i, double x, double nr, void *ctx)
{
    p_call *c = (p_call *) ctx;
    double *out = pp->out, *tl = pp->aux;
    int *st = pp->state;
    int lower = c->lower, logp = c->logp, meth = c->meth;
    if (!c->two) {
        out[i] = onesided_tail(x, nr, lower, logp);
        return;
    }
    if (meth == method_matrix) {
        double m = pair_order(x, nr);
        if (m > c->order_max)
            c->order_max = m;
    }
    out[i] = x;           // kept for the evaluation
    int mat = 0;
    double uv;
    int r = two_sided_tails(x, nr, lower, logp, meth, tl + 2 * i, tl + 2 * i + 1, &mat, &uv);
    // The lower tail's log takes the upper tail's choice: as log1p(-Q) it
    // keeps Q's relative accuracy, where log() of P's double would err by
    // 1.1e-16 / Q relative.
    double qs, lqs;
    int u = r == 5 ? 0 : upper_region(x, nr, lower && !logp, meth, r == 1, r == 1 && mat == 3,
                                      r == 3, r == 4, tl[2 * i + 1], &qs, &lqs);
    if (u == region_spectral_upper || u == region_upper_sum) {
        out[i] = !logp ? qs : lower ? std::log1p(-qs) : lqs;
    } else if (u == region_first_exit) {
        st[i] = 6;
        tl[2 * i] = nr;
        c->nexit++;
    } else if (r == 1) {
        st[i] = mat >= 2 ? 2 + mat : 1 + mat;
        tl[2 * i] = nr;
        c->nev++;
    } else if (r == 2) {
        st[i] = 3;
        pp->warning = unverified_message;
        out[i] = R_NaN;
    } else {
        double v = asked_tail(tl[2 * i], tl[2 * i + 1], lower);
        out[i] = !std::isnan(uv) ? uv : logp ? v : std::exp(v);
    }
}

// p_each() off the main thread (pair_split), which also takes the dominant
// eigenvalue's pairs (plain arithmetic and malloc) in place of the later
// evaluation, with its arithmetic. It leaves to the main thread the pairs
// where the tail bound may run (its scratch comes from R: pairs for an
// evaluator anyway) and the one-sided pairs whose lower tail takes
// lchoose().
static int p_each_off_main(pairs *pp, R_xlen_t i, double x, double nr, void *part)
{
    p_call *c = (p_call *) part;
    if (c->two ? bound_cut(x, nr, c->lower, c->logp) < 0 : onesided_needs_main(x, nr, 0))
        return 0;
    p_each(pp, i, x, nr, part);
    if (c->two && pp->state[i] == 4 && perron_tail(x, nr, c->lower, c->logp, pp->out + i)) {
        pp->state[i] = 0;
        c->nev--;
    }
    return 1;
}

// A chunk's context: the call's flags, nothing counted yet.
static void p_part(void *part, const void *ctx)
{
    p_call *c = (p_call *) part;
    *c = *(const p_call *) ctx;
    c->nev = 0;
    c->order_max = 0;
}

static void p_merge(void *ctx, const void *part, const pairs *)
{
    p_call *c = (p_call *) ctx;
    const p_call *k = (const p_call *) part;
    c->nev += k->nev;
    if (k->order_max > c->order_max)
        c->order_max = k->order_max;
}

static const pair_split p_split = {p_each_off_main, sizeof(p_call), p_part, p_merge};

// The matrix power's refusals, before anything is evaluated; then the
// evaluators for all their pairs at once.
static void p_after(pairs *pp, void *ctx)
{
    p_call *c = (p_call *) ctx;
    double *out = pp->out, *tl = pp->aux;
    int *st = pp->state;
    R_xlen_t len = pp->len, nev = c->nev;
    double order_max = c->order_max;
    if (c->meth == method_matrix && order_max > 0) {
        if (order_max > matrix_max_order)
            refuse_order(order_max);
        if (matrix_memory(order_max) > max_memory())
            refuse_memory(order_max);
    }
    if (c->meth == method_auto && nev > 0) {
        double budget = max_memory(), mbad = 0, nbad = 0;
        for (R_xlen_t i = 0; i < len; i++)
            if (st[i] == 2) {
                double m = pair_order(out[i], tl[2 * i]);
                if (matrix_memory(m) > budget && m > mbad) {
                    mbad = m;
                    nbad = tl[2 * i];
                }
            }
        if (mbad > 0)
            refuse_auto(nbad, mbad);
    }

    if (nev > 0) {
        if (nev > INT_MAX)
            Rf_error("too many pairs for the evaluators at once");
        SEXP ed = Rf_protect(Rf_allocVector(REALSXP, nev));
        SEXP en = Rf_protect(Rf_allocVector(INTSXP, nev));
        SEXP em = Rf_protect(Rf_allocVector(INTSXP, nev));
        SEXP ev = Rf_protect(Rf_allocVector(REALSXP, nev));
        SEXP el = Rf_protect(Rf_allocVector(REALSXP, nev));
        R_xlen_t k = 0;
        for (R_xlen_t i = 0; i < len; i++)
            if (st[i] == 1 || st[i] == 2 || st[i] == 4 || st[i] == 5) {
                REAL(ed)[k] = out[i];
                INTEGER(en)[k] = (int) tl[2 * i];
                INTEGER(em)[k] = st[i] >= 4 ? st[i] - 2 : st[i] == 2;
                k++;
            }
        evaluate_pairs(REAL(ed), INTEGER(en), INTEGER(em), (int) nev, REAL(ev), REAL(el));
        k = 0;
        for (R_xlen_t i = 0; i < len; i++)
            if (st[i] == 1 || st[i] == 2 || st[i] == 4 || st[i] == 5) {
                out[i] = evaluated_tail(REAL(ev)[k], REAL(el)[k], c->lower, c->logp);
                k++;
            }
        Rf_unprotect(5);
    }
    if (c->nexit > 0) {
        R_xlen_t ne = c->nexit;
        if (ne > INT_MAX)
            Rf_error("too many pairs for the upper tail's sum at once");
        SEXP ed = Rf_protect(Rf_allocVector(REALSXP, ne));
        SEXP en = Rf_protect(Rf_allocVector(INTSXP, ne));
        SEXP eq = Rf_protect(Rf_allocVector(REALSXP, ne));
        R_xlen_t k = 0;
        for (R_xlen_t i = 0; i < len; i++)
            if (st[i] == 6) {
                REAL(ed)[k] = out[i];
                INTEGER(en)[k++] = (int) tl[2 * i];
            }
        first_exit_pairs(REAL(ed), INTEGER(en), (int) ne, REAL(eq));
        k = 0;
        for (R_xlen_t i = 0; i < len; i++)
            if (st[i] == 6) {
                double v = REAL(eq)[k++];
                out[i] = c->lower ? (c->logp ? std::log1p(-v) : 1 - v)
                                  : (c->logp ? std::log(v) : v);
            }
        Rf_unprotect(3);
    }
}

// pvemdar() for q and n, recycled as R's p-functions do (run_pairs()). The
// options are checked first, then the arguments (classed ones by the
// caller, whose is.numeric() may have methods). The matrix power's
// refusals (order or memory) come before any evaluation.
extern "C" SEXP vemdar_p(SEXP q, SEXP n, SEXP lower_tail, SEXP log_p, SEXP method,
                         SEXP alternative)
{
    check_pair_args(q, "q", n);
    p_call c;
    c.lower = flag_arg(lower_tail, "lower.tail");
    c.logp = flag_arg(log_p, "log.p");
    c.meth = method_code(method);
    c.two = two_sided_arg(alternative);
    c.nev = c.nexit = 0;
    c.order_max = 0;
    return run_pairs(q, n, 1, p_each, p_after, &c, &p_split);
}
