/* Both exact evaluators behind one call, for the distribution engine. */
#ifndef VEMDAR_EVALUATE_H
#define VEMDAR_EVALUATE_H

/* value[i] = P(D_n[i] < d[i]) and lg[i] its log (finite where the value
 * underflows), by the matrix power where mat[i] != 0, else the vector
 * recurrence. Main thread; may raise R's interrupt condition, having
 * released its memory. */
void evaluate_pairs(const double *d, const int *n, const int *mat, int cnt,
                    double *value, double *lg);

#endif
