/* The two-sided upper tail P(D_n >= d) as a sum of positive terms over the
 * step and state where the path first leaves the band (first_exit.cpp). */
#ifndef VEMDAR_FIRST_EXIT_H
#define VEMDAR_FIRST_EXIT_H

/* Work units of one evaluation (multiply-adds, as the evaluators count). */
double first_exit_work(int n, double d);

/* q[i] = P(D_n[i] >= d[i]) for pairs with 1/n < d < 1/2. Main thread; polls
 * for an interrupt, having its memory freed on the way out. */
void first_exit_pairs(const double *d, const int *n, int cnt, double *q);

/* Whether pvemdar()'s upper tail for a pair of method "auto" that an
 * evaluator or the one-sided sum would give comes from first_exit_pairs()
 * instead: evaluator whether it is an evaluator's, spectral whether that
 * evaluator is the spectral sum, lu log Q from the sum's form where it is
 * the sum's (NaN elsewhere). */
int first_exit_applies(double q, double n, int evaluator, int spectral, double lu);

/* The same at any n: whether the upper tail the evaluator or the one-sided
 * sum would give falls short of the exits' accuracy there. */
int upper_needs_more(double q, double n, int evaluator, int spectral, double lu);

#endif
