// The recycling loop shared by the elementwise entry points, and its split
// of a long vector across the worker threads.

#include <atomic>
#include <cstring>

#include "onesided.h"
#include "pair_driver.h"
#include "progress.h"
#include "r_vectors.h"
#include "refusal.h"
#include "thread_pool.h"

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

// ---- the split -----------------------------------------------------------------
//
// The pairs are cut into chunks of split_chunk consecutive pairs, which the
// main thread and the workers take in turn from a shared counter: a chunk's
// pairs are answered by the same code as the serial loop's, and each pair's
// value depends on nothing but the pair, so the cut and the thread that
// takes a chunk change no bit. What the chunks count for the call's after()
// is merged in chunk order. The main thread checks for an interrupt between
// its chunks and while it waits; the workers stop between chunks once asked.

struct split_job {
    pool_job job;  // first: the pool's share callback receives it
    const pair_split *split;
    const numeric_view *x, *n;
    R_xlen_t len, chunks;
    int scratch;
    pairs *chunk_pairs;       // chunk k's copy of the call's pairs
    char *parts;              // chunk k's context at k * part_size
    unsigned char *deferred;  // pairs left to the serial pair_fn
    std::atomic<R_xlen_t> next;
};

// Pair i's recycled values where they are valid, else its NA or NaN answer
// (and the flag of the warning) and 0.
static int valid_pair(pairs *pp, const numeric_view *x, const numeric_view *n, int scratch,
                      R_xlen_t i, double *xi, double *ni)
{
    if (scratch)
        pp->state[i] = 0;
    int ok = recycled_pair(x, n, i, xi, ni, pp->out + i);
    pp->nan |= ok < 0;
    return ok > 0;
}

// A chunk where most of the pairs tried so far (and at least this many) were
// left to the main thread leaves it the rest untried: a quantile's search
// that stops at its first evaluation would otherwise run twice.
static const R_xlen_t chunk_give_up = 4;

static void run_chunk(split_job *j, R_xlen_t k)
{
    const pair_split *s = j->split;
    pairs *cp = j->chunk_pairs + k;
    void *part = j->parts + (size_t) k * s->part_size;
    R_xlen_t from = k * split_chunk, to = from + split_chunk < j->len ? from + split_chunk : j->len;
    R_xlen_t tried = 0, left = 0;
    for (R_xlen_t i = from; i < to; i++) {
        double xi, ni;
        if (!valid_pair(cp, j->x, j->n, j->scratch, i, &xi, &ni))
            continue;
        if (left >= chunk_give_up && 2 * left > tried) {
            j->deferred[i] = 1;
            continue;
        }
        tried++;
        if (!s->each(cp, i, xi, ni, part)) {
            j->deferred[i] = 1;
            left++;
        }
    }
}

static void split_share(void *data, int, const std::atomic<int> *stop)
{
    split_job *j = (split_job *) data;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        R_xlen_t k = j->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= j->chunks)
            return;
        run_chunk(j, k);
        if (!stop)
            progress_poll();
    }
}

static SEXP split_body(void *data)
{
    split_job *j = (split_job *) data;
    pool_post(&j->job);
    // the shares the pool has no worker for find the counter spent
    split_share(j, 0, NULL);
    pool_join(&j->job, progress_poll);
    return R_NilValue;
}

// However the body ends, no worker is left in the job.
static void split_clean(void *data, Rboolean)
{
    pool_stop(&((split_job *) data)->job);
}

// The pairs of pp on `threads` threads (the main one among them), then the
// deferred ones on the main thread in pair order.
static void split_pairs(pairs *pp, const numeric_view *x, const numeric_view *n, int scratch,
                        int threads, pair_fn each, const pair_split *s, void *ctx)
{
    R_xlen_t len = pp->len, chunks = (len + split_chunk - 1) / split_chunk;
    SEXP cps = Rf_protect(Rf_allocVector(RAWSXP, chunks * (R_xlen_t) sizeof(pairs)));
    SEXP parts = Rf_protect(Rf_allocVector(RAWSXP, chunks * (R_xlen_t) s->part_size));
    SEXP deferred = Rf_protect(Rf_allocVector(RAWSXP, len));
    split_job j;
    pool_job_init(&j.job, split_share, &j, threads);
    j.split = s;
    j.x = x;
    j.n = n;
    j.len = len;
    j.chunks = chunks;
    j.scratch = scratch;
    j.chunk_pairs = (pairs *) RAW(cps);
    j.parts = (char *) RAW(parts);
    j.deferred = RAW(deferred);
    j.next.store(0);
    std::memset(j.deferred, 0, (size_t) len);
    onesided_tables();
    for (R_xlen_t k = 0; k < chunks; k++) {
        j.chunk_pairs[k] = *pp;
        j.chunk_pairs[k].nan = 0;
        j.chunk_pairs[k].warning = NULL;
        s->init(j.parts + (size_t) k * s->part_size, ctx);
    }
    // no bar (the work is not known ahead), but the polls of an evaluation
    progress_run(0, "pairs", split_body, &j, split_clean, &j);
    for (R_xlen_t k = 0; k < chunks; k++) {
        s->merge(ctx, j.parts + (size_t) k * s->part_size, pp);
        pp->nan |= j.chunk_pairs[k].nan;
        if (j.chunk_pairs[k].warning)
            pp->warning = j.chunk_pairs[k].warning;
    }
    for (R_xlen_t i = 0; i < len; i++)
        if (j.deferred[i]) {
            double xi, ni;
            recycled_pair(x, n, i, &xi, &ni, pp->out + i);
            each(pp, i, xi, ni, ctx);
        }
    Rf_unprotect(3);
}

SEXP run_pairs(SEXP x, SEXP n, int scratch, pair_fn each, pairs_fn after, void *ctx,
               const pair_split *split)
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
    numeric_view xv = view_numeric(x), nv = view_numeric(n);
    int threads = split && len >= split_min_pairs ? threads_now() : 1;
    if (threads > 1) {
        split_pairs(&pp, &xv, &nv, scratch, threads, each, split, ctx);
    } else {
        for (R_xlen_t i = 0; i < len; i++) {
            double xi, ni;
            if (valid_pair(&pp, &xv, &nv, scratch, i, &xi, &ni))
                each(&pp, i, xi, ni, ctx);
        }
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
