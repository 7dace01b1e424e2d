/* The distribution of D_n under a null with jumps: the evaluator's pass
 * over the points of the probability scale (discrete.cpp) and the pairs
 * of pvemdar(cdf = ) (discrete_pair.cpp). */
#ifndef VEMDAR_DISCRETE_H
#define VEMDAR_DISCRETE_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

/* One pass for sample size n over the M points n t = xi + xf (increasing,
 * xi whole, the last n), where the count keeps the range lo .. hi (beyond
 * 0 .. n means no bound), with an artificial band of half-widths Llo, Lhi
 * around n t (Inf for none) whose exits are summed apart, and tilt 2 with
 * log theta lth for a constant tilt (tilt 0 for none). out[0 .. 4]: log
 * P(D < q), the logs of the parts of P(D >= q) that leave above and below,
 * the log of what left through the artificial band, and 1 where entries of
 * the band fell out of the range of doubles (0 else). Uses R_alloc; the
 * call's options must have been read. */
void discrete_pass(int n, int M, const double *xi, const double *xf, const double *lo,
                   const double *hi, double Llo, double Lhi, int tilt, double lth,
                   double *out);

#endif
