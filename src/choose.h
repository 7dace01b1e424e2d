/* The choice of formula for a pair (q, n) of the distribution function or
 * the density: the one-sided sum, the asymptotic expansion or an exact
 * evaluator, chosen between by the cost model (cost_model.h), and, for the
 * distribution function's small upper tails, the sums that keep their
 * digits. */
#ifndef VEMDAR_CHOOSE_H
#define VEMDAR_CHOOSE_H

enum { method_auto, method_vector, method_matrix, method_asymptotic };

/* Which formula answers a pair. */
enum { region_zero, region_closed, region_half, region_sum, region_asymptotic,
       region_evaluator, region_vector, region_matrix, region_unverified,
       region_perron, region_spectral, region_spectral_upper, region_first_exit,
       region_upper_sum };

/* The order 2 floor(n q) + 1 of the evaluators' matrix for a pair that
 * may need one (1/n < q < 1/2), 0 for any other. */
int pair_order(double q, double n);

/* For 1/n < q < 1/2 and a method: region_sum, region_asymptotic,
 * region_evaluator (*mat: whether by the matrix power) or
 * region_unverified (method_asymptotic without a verified bound). *lp is
 * log P+ where it was summed on the way (NaN elsewhere), *lb a bound on
 * it, *ea the expansion's error bound (Inf where it is not considered),
 * *spectral spectral_applies() for method_auto without density (0
 * elsewhere). density != 0 takes the expansion from sqrt(n) q = 0.31 only. */
int mid_region(double q, double n, int method, int density, double *lp,
               double *lb, int *mat, double *ea, int *spectral);

/* Where pvemdar()'s tail for a pair with 1/n < q < 1/2 comes from neither
 * the formula of mid_region() nor the evaluator: region_spectral_upper (the
 * upper tail from the spectral sum with P in double-double: Q in *qv, log Q
 * in *lqv, summed on the way, as the sum may refuse), region_upper_sum (the
 * upper tail from the one-sided sum's form in place of the expansion, Q and
 * log Q likewise), region_first_exit (the upper tail, or the lower as its
 * complement, from the sum over the path's first exits), else 0. lower:
 * whether the lower tail's value is wanted (its log, as log1p(-Q), takes
 * the upper tail's choice); evaluator: whether an evaluator would answer,
 * spectral: whether that is the spectral sum, by_sum: whether the one-sided
 * sum's form would, asy: whether the expansion would, lu: their log Q (NaN
 * elsewhere). */
int upper_region(double q, double n, int lower, int method, int evaluator, int spectral,
                 int by_sum, int asy, double lu, double *qv, double *lqv);

/* Whether method "auto" would take the spectral sum for a pair, n <= 3e4,
 * and its time model is within spectral_auto_seconds. */
int spectral_quick(double q, double n);

/* Whether the upper tail (or the lower tail's log) of method "auto" comes
 * from the spectral sum in double-double before any other formula is
 * tried: where upper_region() would take it whichever formula answers, so
 * that the one-sided sum that decides between them need not be summed. */
int spectral_first(double q, double n);

/* Whether upper_region() takes the spectral sum in double-double for a
 * pair whose upper tail the one-sided sum's form gives (method "auto"),
 * from lp, log P+ (NaN: estimated from the expansion): decided before
 * that form's double-double terms are summed, which would be thrown away. */
int spectral_replaces_sum(double q, double n, double lp);

/* Whether the lower tail of method "auto" (not its log) comes from the
 * spectral sum's P (within 1.2e-16): for sqrt(n) q <= 2.4, n <= 3e4, where
 * the sum applies and its time model is within spectral_auto_seconds or
 * (n <= 3000) below that of the one-sided sum, the dominant eigenvalue does not, and
 * the expansion is not the closer. */
int spectral_lower(double q, double n);

/* The density's region (region_zero .. region_matrix but not
 * region_evaluator), and log P+ in *lp where the sum answers (NaN
 * elsewhere). */
int density_region(double q, double n, double *lp);

#endif
