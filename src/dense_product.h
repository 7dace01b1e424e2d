/* Dense products for the matrix power, dispatched at run time to the
 * fastest kernel the processor runs. Main thread only. */
#ifndef VEMDAR_DENSE_PRODUCT_H
#define VEMDAR_DENSE_PRODUCT_H

/* P[i][j] = sum over l = 0 .. m-1, ascending, of A[i][l] * B[l][j], with a
 * separate multiply and add per term: bit for bit the plain triple loop.
 * upper_left == 0: every element of P. upper_left != 0: at least every
 * element with i + j <= m - 1 (on and above the anti-diagonal); others may
 * be written too, but which ones does not depend on the thread count.
 * P must not overlap A or B. Uses the call's settings (options_read()).
 * May raise R's interrupt condition, only after every worker thread has
 * stopped. */
void mm_product(const double *A, const double *B, double *P, int m, int upper_left);

/* Bytes of per-thread scratch that a product of order m allocates at most
 * (about 4.3 MB a thread from order 2048), with the thread count it would
 * use now. An R error for an invalid thread setting. */
double mm_scratch_bytes(int m);

/* The same product with C linkage, the path the next product takes (0 the
 * plain pair code, 1 SSE2, 2 AVX2; VEMDAR_KERNEL = plain | sse2 | avx2
 * forces one the processor has) and the threads a product of order m uses,
 * each reading the settings first: for tests and benchmarks, which reach
 * them through the library's symbols. */
#ifdef __cplusplus
extern "C" {
#endif
void vemdar_mm_product(const double *A, const double *B, double *P, int m, int upper_left);
int vemdar_mm_kernel(void);
int vemdar_mm_threads(int m);
#ifdef __cplusplus
}
#endif

#endif
