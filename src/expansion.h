/* The asymptotic expansion of the two-sided distribution for large n, and
 * Kolmogorov's limit, for one pair at a time. */
#ifndef VEMDAR_EXPANSION_H
#define VEMDAR_EXPANSION_H

/* Where the theta and Jacobi forms hand over: K0(asym_switch) = 1/2; the
 * density's differences take the tail on the same side. */
static const double asym_switch = 0.8276;

/* Sample size from which the expansion takes K4..K6 (below, it stops at K3
 * with a wider bound, so method "auto" keeps the evaluators there). */
static const double asym_high_n = 1000;

/* log of the expansion's P(D_n < q) (lower_tail) or P(D_n >= q); the exact
 * values outside 1/(2n) < q < 1; NaN where the truncated series is not a
 * probability, or q or n is NaN. */
double asymptotic_log_tail(double q, double n, int lower_tail);

/* Bound on the expansion's absolute error (either tail), Inf where none has
 * been verified. */
double asymptotic_error(double q, double n);

/* log K0(x) = log lim P(sqrt(n) D_n < x) (lower_tail), or log(1 - K0(x)). */
double kolmogorov_log_tail(double x, int lower_tail);

/* n q^2 to about one rounding. */
double n_q2(double q, double n);

#endif
