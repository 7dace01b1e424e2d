/* An upper bound on log P(D_n < d), for skipping evaluations whose result
 * underflows. */
#ifndef VEMDAR_TAIL_BOUND_H
#define VEMDAR_TAIL_BOUND_H

/* A number at least log P(D_n < d); +Inf where no bound is formed (n < 1,
 * d not finite, n*d < 0 or n*d beyond 10000). */
double K_log_bound(int n, double d);

#endif
