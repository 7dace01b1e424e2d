/* The two-sided distribution for one pair, by the formula choose.h picks. */
#ifndef VEMDAR_DISTRIBUTION_H
#define VEMDAR_DISTRIBUTION_H

#include "choose.h"

static const char *const unverified_message =
    "NaNs produced: method = \"asymptotic\" has no verified error bound here "
    "(it needs 0.3 <= sqrt(n) q <= 7, n q^4 <= 1 and n >= 1000, or "
    "0.5 <= sqrt(n) q <= 7.6, n q^4 <= 1 and n >= 20 below n = 1000)";

/* For 0 < q, n a sample size: *ll and *lu get the logs of the lower and
 * upper tails where known (NaN where not computed: the tail asked for is
 * then the other's complement). Returns 0 then, or (1/n < q < 1/2) 3 where
 * they are the one-sided sum's, 4 where the expansion's, 5 where the
 * spectral sum in double-double gave the upper tail (or the lower tail's
 * log) in place of the sum's form; 1 where an exact evaluator must give the
 * value (*mat: 1 the matrix power, 2 the dominant eigenvalue, 3 the
 * spectral sum, 0 the vector recurrence); 2 where method = "asymptotic" has
 * no verified answer. *uv: the value of the tail asked for where its log
 * alone would cost it digits (without logp: the upper tail far out, from
 * the sum, and either tail on (1/(2n), 1/n]), NaN elsewhere. */
int two_sided_tails(double q, double n, int lower, int logp, int method,
                    double *ll, double *lu, int *mat, double *uv);

/* P(D_n < q) (lower) or P(D_n >= q), or its log (logp), for one pair (q
 * not NaN, n a sample size) by the same choice as pvemdar(), in *out.
 * Returns 0, or why nothing was computed: the matrix power over the memory
 * budget or beyond its largest order, or no verified answer from
 * method_asymptotic (*out NaN then). Main thread; may raise R's interrupt
 * condition during an evaluation. With off_main, any thread: it calls no R
 * and returns needs_main where an exact evaluator (or R) would be needed. */
enum { refused_memory = 1, refused_order, refused_unverified, needs_main };
int p_pair(double q, double n, int lower, int logp, int method, double *out, int off_main = 0);

#endif
