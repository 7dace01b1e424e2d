/* The two-sample statistic's tails for equal sizes without ties, in closed
 * form. */
#ifndef VEMDAR_TWO_SAMPLE_EQUAL_H
#define VEMDAR_TWO_SAMPLE_EQUAL_H

#include "double_double.h"
#include "scaled.h"

/* P(D >= c/n) in *upper and P(D < c/n) in *lower for m = n and 1 <= c <= n
 * (D two-sided, else D+). Returns bit 1 where *upper has its digits, bit 2
 * where *lower has (0: neither, the walk must answer). */
int ts_equal(long long n, long long c, int two_sided, scaled *upper, scaled *lower);

#endif
