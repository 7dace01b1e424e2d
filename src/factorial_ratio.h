/* n!/n^n and its logarithm (factorial_ratio.cpp), the factor that turns the
 * evaluators' matrix powers into probabilities, and Stirling's remainder.
 * Each evaluator takes the variant it was calibrated with: they agree to
 * rounding but not to the bit, and each evaluator's results keep theirs.
 * Calls no R API but factorial_ratio_dd()'s polling. */
#ifndef VEMDAR_FACTORIAL_RATIO_H
#define VEMDAR_FACTORIAL_RATIO_H

/* Sample sizes from which factorial_ratio_dd() takes Stirling's series
 * instead of the running product, which would take seconds. */
static const int factorial_stirling_n = 1 << 24;

/* Work units of one factor of that running product, in the matrix power's
 * progress count (multiply-adds of the dense product). */
static const double factorial_weight = 6;

/* n!/n^n = (hi + lo) 2^e2 in double-double, for the matrix power: the
 * running product of n! and repeated squaring of 1/n below
 * factorial_stirling_n, Stirling's series from there. Polls for an
 * interrupt and adds to the progress bar during the product (main thread). */
void factorial_ratio_dd(int n, double *hi, double *lo, long long *e2);

/* n!/n^n = mant 2^e2 in double, mant to a few units in its last place, for
 * the derivative of the matrix power: the product below n = 64, Stirling's
 * series to n^-5 from there. */
void factorial_ratio_d(int n, double *mant, long long *e2);

/* log(n!/n^n) + n = log(2 pi n)/2 + S(n) in double-double (hi, lo) for
 * n >= 50, Stirling's series to n^-13: for the dominant eigenvalue's form. */
void log_factorial_ratio_e(double n, double *hi, double *lo);

/* log(n!/n^n) in double-double for n >= 1: log_factorial_ratio_e() - n from
 * n = 50, below from the product; for the order-one form. */
void log_factorial_ratio(double n, double *hi, double *lo);

/* Stirling's remainder S(k) = log k! - (k + 1/2) log k + k - log(2 pi)/2
 * for whole k >= 1, as a double (it is below 0.082, so that is within
 * 1e-17): below 16 from k! in double-double, beyond by the series to
 * k^-15. */
double stirling_rest(double k);

#endif
