/* The two-sided upper tail Q = P(D_n >= q) from the one-sided sum P+, for
 * 1/n < q < 1/2, and the bounds that decide where that form is used. */
#ifndef VEMDAR_UPPER_TAIL_H
#define VEMDAR_UPPER_TAIL_H

/* log Q by 2 P+(q) - 2 (1 - 4q/3) P+(2q), from lp = log P+(q). */
double log_upper_sum(double lp, double q, double n);

/* The second term's part of log_upper_sum(): log(1 - (1 - 4q/3) P+(2q) /
 * P+(q)), 0 where it cannot reach the result. */
double upper_sum_correction(double lp, double q, double n);

/* 2 P+ e^corr (logp: its log) from the double-double sum of P+'s terms;
 * NaN where that sum declines. */
double upper_sum_fine(double q, double n, double corr, int logp);

/* The same from that sum's log P+ = hi + lo (NaN where it declined). */
double upper_sum_fine_of(double hi, double lo, double corr, int logp);

/* Q by the same form for 1/n < q < 1/2 from an estimate lp of log P+
 * (for the correction only): the value, and its log in *lg; NaN where the
 * double-double sum declines. */
double upper_sum_fine_tail(double q, double n, double lp, double *lg);

/* Bound on the relative error of log_upper_sum()'s value, given P+ = pp. */
double upper_sum_error(double pp, double n);

/* log of the bound on the relative error of the plain form
 * 2 P+ (1 - (P+)^3), from l = log P+ (the density differentiates that form). */
double plain_sum_log_error(double l, double n);

/* Relative rounding error of the sum P+ at sample size n. */
double sum_rounding(double n);

/* log P+ below which log_upper_sum() is more accurate than 1 - P from an
 * evaluator with absolute error err: the root l of
 * upper_sum_error(e^l, n) = err / (2 e^l). */
double sum_switch(double err, double n);

#endif
