/* Choice between the two evaluators for pairs that need one: what each
 * costs, how accurate each is and what the matrix power allocates. Both
 * models were measured with the reference BLAS and are recalibrated by
 * bench/calibrate.R when the kernels change. */
#ifndef VEMDAR_COST_MODEL_H
#define VEMDAR_COST_MODEL_H

/* Largest matrix order whose element count m * m fits a 32-bit signed int. */
static const int matrix_max_order = 46340;

/* Seconds per evaluation on one core, by the vector recurrence and by the
 * matrix power, for sample size n and matrix order m = 2 floor(n q) + 1. */
double vector_seconds(double n, double m);
double matrix_seconds(double n, double m);
/* The spectral sum's time (perron.cpp) for order m. */
double spectral_seconds(double n, double m);

/* Nonzero where the matrix power is expected to be the cheaper evaluator
 * and its order can be indexed. */
int use_matrix(double n, double m);

/* Absolute error of P(D_n < q) from the matrix power (matrix != 0) or the
 * vector recurrence. */
double evaluator_error(double n, int matrix);

/* Bytes the matrix power allocates at most for order m, its products'
 * per-thread scratch included (so it depends on the thread count). Main
 * thread. */
double matrix_memory(double m);

#endif
