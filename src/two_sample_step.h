/* The inner step of the two-sample band walk. */
#ifndef VEMDAR_TWO_SAMPLE_STEP_H
#define VEMDAR_TWO_SAMPLE_STEP_H

/* q[t] = pl[t] (a0 - t f) + pr[t] (b0 + t f) for t < w, with a0 / f - t and
 * b0 / f + t whole numbers below 2^53 and f a power of two (so the weights
 * are exact). q must not overlap pl or pr. */
void ts_step(double *q, const double *pl, const double *pr, int w, double a0, double b0,
             double f);

#endif
