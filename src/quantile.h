/* The quantile of D_n (continuous null) for one pair, for the searches
 * that start from it. */
#ifndef VEMDAR_QUANTILE_H
#define VEMDAR_QUANTILE_H

/* qvemdar(x, nr, lower, logp, two.sided or not) for x in [0, 1] (logp:
 * x <= 0) and nr a sample size; a refused evaluation is R's error. */
double quantile_value(double x, double nr, int lower, int logp, int two);

#endif
