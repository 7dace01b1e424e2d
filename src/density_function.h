/* The density of D_n and of D_n^+ for one pair, by the formula each
 * region takes (density_region() in choose.h). */
#ifndef VEMDAR_DENSITY_FUNCTION_H
#define VEMDAR_DENSITY_FUNCTION_H

/* log of the density of D_n (two_sided) or of D_n^+ at q, in *out, for q
 * not NaN and n a sample size. Returns 0, or refused_memory (distribution.h)
 * where the matrix power's density would exceed the memory budget (nothing
 * is allocated then). Main thread; may raise R's interrupt condition during
 * an evaluation. With off_main, any thread: it calls no R and returns
 * needs_main (distribution.h) where an exact evaluator would be needed. */
int density_pair(double q, double n, int two_sided, double *out, int off_main = 0);

#endif
