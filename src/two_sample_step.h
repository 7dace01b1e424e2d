/* The inner step of the two-sample band walk. */
#ifndef VEMDAR_TWO_SAMPLE_STEP_H
#define VEMDAR_TWO_SAMPLE_STEP_H

/* q[t] = pl[t] (a0 - t) + pr[t] (b0 + t) for t < w, with a0 - t and b0 + t
 * whole numbers below 2^53. q must not overlap pl or pr. */
void ts_step(double *q, const double *pl, const double *pr, int w, double a0, double b0);

#endif
