/* The exact null distribution of the two-sample statistic: the lattice path
 * (i, j) = (x's, y's among the first s = i + j pooled values), every path
 * to (m, n) equally likely, by a walk along the anti-diagonals s with the
 * band of cells the path may still occupy. The statistic is checked through
 * d = i (m + n) - s m = i n - j m, an integer (D+ = max d / (m n)). */
#ifndef VEMDAR_TWO_SAMPLE_H
#define VEMDAR_TWO_SAMPLE_H

#include "double_double.h"
#include "scaled.h"

struct ts_band {
    long long m, n;
    // The path stays where -klo < d < khi (klo, khi >= 1); leaving on a side
    // whose flag is false is an artificial cut (far from the statistic's
    // own bound), whose mass is given apart.
    long long klo, khi;
    bool lo_real, hi_real;
    // tie-block sizes in pooled order (the real sides are checked only at
    // their ends), or NULL for every diagonal
    const int *blocks;
    long long nblocks;
};

struct ts_tails {
    scaled stay;   // P(the path never leaves the band)
    scaled exit;   // P(it leaves on a real side)
    scaled cut;    // P(it leaves on an artificial side first)
};

/* Doubles each of the walk's two buffers needs. */
long long ts_buffer_size(const ts_band *b);

/* Exponents (long long) the walk's ring needs. */
long long ts_ring_size(const ts_band *b);

/* Cells the walk visits (an estimate, for the cost and the progress bar). */
double ts_cells(const ts_band *b);

/* The walk. buf0, buf1: ts_buffer_size() doubles each; exps:
 * ts_ring_size() exponents. base: progress units done before it. Polls for
 * interrupts (may jump out: holds no memory). */
void ts_walk(const ts_band *b, double *buf0, double *buf1, long long *exps, double base,
             ts_tails *out);

#endif
