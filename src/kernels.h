/* Dense products for the matrix power, dispatched to the fastest kernel the
 * processor runs, and the thread count they use. Main thread only. */
#ifndef VEMDAR_KERNELS_H
#define VEMDAR_KERNELS_H

/* P[i][j] = sum over l = 0 .. m-1, ascending, of A[i][l] * B[l][j], with a
 * separate multiply and add per term: bit for bit the plain triple loop.
 * upper_left == 0: every element of P. upper_left != 0: at least every
 * element with i + j <= m - 1 (on and above the anti-diagonal); others may
 * be written too, but which ones does not depend on the thread count.
 * P must not overlap A or B. May raise R's interrupt condition, only after
 * every worker thread has stopped. */
void mm_product(const double *A, const double *B, double *P, int m, int upper_left);

/* Bytes of per-thread scratch that a product of order m allocates at most
 * (about 4.3 MB a thread from order 2048), with the thread count it would
 * use now. An R error for an invalid thread setting. */
double mm_scratch_bytes(int m);

/* Threads for the next parallel phase: options(vemdar.threads), else the
 * environment variable VEMDAR_THREADS, else half the CPUs the process may
 * run on (affinity mask and cgroup CPU quota); >= 1. An R error for an
 * invalid setting. */
int vemdar_threads(void);

/* 0 where the package's options and VEMDAR_THREADS are valid, else the
 * number of the first invalid one (1 threads option, 2 VEMDAR_THREADS,
 * 3 max_memory, 4 progress, 5 progress_threshold), for R to word. */
int check_options_code(void);

/* The same product with C linkage, the path the next product takes (0 the
 * plain pair code, 1 SSE2, 2 AVX2; VEMDAR_KERNEL = plain | sse2 | avx2
 * forces one the processor has) and the threads a product of order m uses:
 * for tests and benchmarks, which reach them through the library's symbols. */
#ifdef __cplusplus
extern "C" {
#endif
void vemdar_mm_product(const double *A, const double *B, double *P, int m, int upper_left);
int vemdar_mm_kernel(void);
int vemdar_mm_threads(int m);
/* Stops and joins the product's worker threads (kept between products);
 * for the library's unload. */
void mm_pool_shutdown(void);
#ifdef __cplusplus
}
#endif

#endif
