/* The loop of the elementwise entry points pvemdar(), dvemdar() and
 * qvemdar() over pairs (x, n), as R's distribution functions recycle them. */
#ifndef VEMDAR_PAIR_DRIVER_H
#define VEMDAR_PAIR_DRIVER_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

/* The pairs of one call. out is the result; state (zero on entry) and aux
 * (two doubles a pair) are the caller's, for the pairs it leaves to a
 * later evaluation; set nan for one "NaNs produced" warning at the end and
 * warning for another one before it. */
struct pairs {
    R_xlen_t len;
    double *out;
    int *state;
    double *aux;
    int nan;
    const char *warning;
};

/* One valid pair i (x not NaN, n a sample size): sets pp->out[i], or
 * raises a refusal (refusal.h). */
typedef void (*pair_fn)(pairs *pp, R_xlen_t i, double x, double n, void *ctx);

/* After all pairs: the evaluations the pairs left, or a refusal. */
typedef void (*pairs_fn)(pairs *pp, void *ctx);

/* How a long vector's pairs may be split across the worker threads. each
 * answers valid pair i as the serial pair_fn would, off the main thread:
 * it calls no R, writes only pair i's entries of pp->out, pp->state and
 * pp->aux, pp->nan, pp->warning (pp is the chunk's own copy) and its chunk's context
 * `part` (part_size bytes, made from the call's context by init), and
 * returns 0 where the pair needs R, with nothing counted in part for it:
 * the serial pair_fn answers those on the main thread after the split, in
 * pair order, from scratch.
 * merge adds a chunk's part into the call's context, in chunk order (pp the
 * call's pairs); what it merges must not depend on how the pairs were cut. */
struct pair_split {
    int (*each)(pairs *pp, R_xlen_t i, double x, double n, void *part);
    size_t part_size;
    void (*init)(void *part, const void *ctx);
    void (*merge)(void *ctx, const void *part, const pairs *pp);
};

/* The checks every such entry point makes first: the package's options,
 * then that x (named `name`) and n are numeric (classed arguments are
 * checked by the R caller, whose is.numeric() may have methods). */
void check_pair_args(SEXP x, const char *name, SEXP n);

/* Whether alternative (one string) is "two.sided". */
int two_sided_arg(SEXP alternative);

/* x and n (numeric, checked) recycled to the longer length (0 if either is
 * empty): a pair with an NA gives NA, else one with a NaN gives NaN; n
 * within 1e-7 max(1, |n|) of a whole number counts as that number, other n
 * give NaN and the warning. each answers the other pairs, then after (if
 * not NULL). The result has the attributes of the longer argument.
 * scratch: whether state and aux are allocated. With split, from
 * split_min_pairs pairs on and more than one thread (vemdar.threads),
 * contiguous chunks of pairs go to the worker threads; every pair's value
 * is the same either way. */
SEXP run_pairs(SEXP x, SEXP n, int scratch, pair_fn each, pairs_fn after, void *ctx,
               const pair_split *split = NULL);

/* The fewest pairs that run_pairs() splits across threads, and the pairs of
 * one chunk of a split. Waking the pool costs about as much as a few
 * hundred of the cheapest pairs (0.3 us each), once a split; a chunk costs
 * a claim from a shared counter and a check for an interrupt (about a
 * microsecond) and is small enough for pairs of 100 us to spread. */
static const R_xlen_t split_min_pairs = 4096;
static const R_xlen_t split_chunk = 256;

#endif
