/* The one-sided statistic D_n^+ = sup (F_n - F): the sum P+ = P(D_n^+ >= q)
 * and the one-sided distribution, for one pair at a time. n is a sample
 * size (a whole number from 1 to 2^31 - 1) held as a double; q is finite.
 * The terms come from R's dbinom() and pbinom() at whole counts and
 * probabilities in [0, 1], where those are plain arithmetic (they neither
 * warn nor allocate), and from R's lchoose(), which also checks the C stack
 * against the main thread's: off the main thread, only after
 * onesided_tables() and where onesided_needs_main() is 0. */
#ifndef VEMDAR_ONESIDED_H
#define VEMDAR_ONESIDED_H

#include <cfloat>
#include <cmath>

/* log P+ for 0 < q < 1, summed until what is left out is at most rel times
 * the sum, or abs in absolute terms (abs = 0: relative only). */
double log_plus(double q, double n, double rel, double abs);

/* The default relative tolerance of log_plus(). */
static const double plus_rel = 1.0 / 72057594037927936.0;  /* 2^-56 */

/* log P(D_n^+ < q) for 0 < q < 1 by the alternating sum, NaN where that sum
 * is not the more accurate form (or is not tried). */
double log_lower_plus(double q, double n);

/* Whether the alternating sum of the lower tail runs at (q, n) for the tail
 * (density 0: log_lower_plus(), as onesided_log_tail() takes it) or for
 * its density (density 1: log_lower_dplus() where n q >= 1): its
 * terms call R's lchoose(), which checks the C stack against the main
 * thread's, so such a pair must be evaluated on the main thread. */
int onesided_needs_main(double q, double n, int density);

/* Makes the table of lchoose() the sums take up to n = 256, once: on the
 * main thread, before other threads may need it. */
void onesided_tables(void);

/* log P(D_n^+ < q) (lower_tail) or log P(D_n^+ >= q), any q not NaN. */
double onesided_log_tail(double q, double n, int lower_tail);

/* The same tail as a value, or (logp) its log, with the upper tail from
 * the terms in double-double where they keep digits the double ones lose. */
double onesided_tail(double q, double n, int lower_tail, int logp);

/* log dP(D_n^+ < q)/dq from the right for 0 < q < 1 by the alternating sum
 * differentiated, NaN where its error bound exceeds 2^-40 relative. */
double log_lower_dplus(double q, double n);

/* P+ for 0 < q < 1 as a value, summed from terms whose logs are taken in
 * double-double: for the value of a far tail, which exp() of log_plus()
 * would leave up to |log P+| ulps off. NaN where it would take over 2^16
 * terms. */
double plus_fine_value(double q, double n);

/* log P+ as that double-double sum gives it, hi + lo (NaN where it would
 * take over 2^16 terms). */
void plus_log_fine_parts(double q, double n, double *hi, double *lo);

/* log(-dP+/dq) as hi + lo from the same double-double terms and strided
 * grids, for a bell far from both ends of the sum (NaN elsewhere, where the
 * grids do not settle, or where the slope's two parts nearly cancel). */
void dplus_log_fine_parts(double q, double n, double *hi, double *lo);

/* The same where the terms form a bell summed at a stride from
 * sqrt(n) q = 2.4 on (tens of terms), NaN elsewhere. */
void plus_log_bell_parts(double q, double n, double *hi, double *lo);

/* Whether sqrt(n) q is where the upper tail takes that bell's sum (from
 * 2.4 on). */
int plus_bell_applies(double q, double n);

/* on: keep the bell's sums for later calls at the same (q, n) on this
 * thread; off: forget them (and keep none). */
void plus_keep(int on);

/* A lower bound on log P+ (a binomial tail). */
double plus_log_low(double q, double n);

/* An upper bound on log P+ (the terms' envelope), NaN outside 0 < q < 1. */
double plus_log_high(double q, double n);

/* log(1 - exp(x)) for x <= 0, accurate in either range. */
double log1m_exp(double x);

/* Pieces of the sum for the density's derivative of it: the minimum of
 * phi(p) = D(p - q || p) on (q, 1), phi''(p), log t_j, and the bound on
 * the terms outside from..to (J the last term). */
double phi_min(double q);
double d2phi(double p, double q);
double plus_log_term(double q, double n, double j);
double outside_log_bound(double q, double n, double from, double to, double J);

#endif
