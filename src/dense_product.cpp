// Dense products for the matrix power. Every path sums each element as the
// plain triple loop does (A[i][l]*B[l][j] for l ascending from 0, a separate
// multiply and add), so results do not depend on the path, the blocking or
// the number of threads: only the order in which elements are visited and
// who computes them change.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
// The AVX2 and SSE2 kernels: x86-64 only (aarch64 has neither), built with
// GCC's or clang's target attributes and chosen at run time.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define VEMDAR_X86 1
#include <immintrin.h>
#endif

#include "dense_product.h"
#include "options.h"
#include "progress.h"
#include "thread_pool.h"
// after the system headers, which need none of it
#include "no_contract.h"

// ---------------------------------------------------------------------------
// Interrupts. The main thread polls about every poll_work multiply-adds of
// its own, counted across calls, so that a long run of short products polls
// too.

static double poll_pending = 0;
// The main thread's work stands for this much of the product's, for the
// progress bar: 1 on one thread, about the thread count when shared.
static double main_share_scale = 1;

// Where a kernel reports progress: the main thread polls R (which may jump
// out of the kernel: kernels hold nothing that needs a destructor), a worker
// checks whether the main thread has asked it to stop.
struct run_ctx {
    const std::atomic<int> *stop;  // NULL on the main thread
};

static inline bool checkpoint(const run_ctx *c, double work)
{
    if (c->stop)
        return c->stop->load(std::memory_order_relaxed) != 0;
    poll_pending += work;
    if (poll_pending >= poll_work) {
        progress_add(poll_pending * main_share_scale);
        poll_pending = 0;
        progress_poll();
    }
    return false;
}

// A kernel computes rows r0 .. r1-1 of P (r0 a multiple of grain). With
// upper_left it computes the tiles of a fixed grid whose first element lies
// on or above the anti-diagonal, whole, so which elements are written
// depends on the grid alone, not on how rows are shared between threads.
typedef void (*rows_fn)(const double *A, const double *B, double *P, int m,
                        int upper_left, int r0, int r1, double *scratch,
                        const run_ctx *c);

static const int grain = 6;  // rows per tile in every kernel

// ---------------------------------------------------------------------------
// Pair kernels: tiles of 6 rows by 4 columns held in pairs of doubles, the
// sums kept in registers while l runs over a block of kc values and stored
// back to P between blocks. Blocks over l and over rows keep the panel of B
// and the rows of A that a tile reuses in cache. Two flavours: SSE2 (part of
// x86-64) and a plain pair of doubles with the same arithmetic.

static const int tile_rows = 6, pair_kc = 256, row_block = 120;

struct plain_ops {
    struct v { double x, y; };
    static inline v zero() { return v{0, 0}; }
    static inline v load(const double *p) { return v{p[0], p[1]}; }
    static inline v dup(double x) { return v{x, x}; }
    static inline void store(double *p, v a) { p[0] = a.x; p[1] = a.y; }
    static inline v madd(v s, v a, v b)
    {
        double x = a.x * b.x, y = a.y * b.y;
        return v{s.x + x, s.y + y};
    }
};

#if defined(VEMDAR_X86)
struct sse2_ops {
    typedef __m128d v;
    static inline v zero() { return _mm_setzero_pd(); }
    static inline v load(const double *p) { return _mm_loadu_pd(p); }
    static inline v dup(double x) { return _mm_set1_pd(x); }
    static inline void store(double *p, v a) { _mm_storeu_pd(p, a); }
    static inline v madd(v s, v a, v b) { return _mm_add_pd(s, _mm_mul_pd(a, b)); }
};
#endif

// R rows by 2*C columns of P from k values of l: a points at A[i][l0], b at
// B[l0][j], p at P[i][j]. The first block starts its sums at 0, later ones
// at the partial sums stored in P.
template <class O, int R, int C>
static inline void pair_tile(const double *a, const double *b, double *p, int m,
                             int k, bool first)
{
    typename O::v s[R][C];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int c = 0; c < C; c++)
            s[r][c] = first ? O::zero() : O::load(p + (size_t) r * m + 2 * c);
    for (int l = 0; l < k; l++) {
        typename O::v bl[C];
#pragma GCC unroll 8
        for (int c = 0; c < C; c++)
            bl[c] = O::load(b + 2 * c);
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            typename O::v x = O::dup(a[(size_t) r * m + l]);
#pragma GCC unroll 8
            for (int c = 0; c < C; c++)
                s[r][c] = O::madd(s[r][c], x, bl[c]);
        }
        b += m;
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
#pragma GCC unroll 8
        for (int c = 0; c < C; c++)
            O::store(p + (size_t) r * m + 2 * c, s[r][c]);
}

// The same for a single column.
template <int R>
static inline void pair_column(const double *a, const double *b, double *p, int m,
                               int k, bool first)
{
    double s[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
        s[r] = first ? 0 : p[(size_t) r * m];
    for (int l = 0; l < k; l++) {
        double y = *b;
#pragma GCC unroll 8
        for (int r = 0; r < R; r++)
            s[r] += a[(size_t) r * m + l] * y;
        b += m;
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++)
        p[(size_t) r * m] = s[r];
}

// R rows by w <= 4 columns.
template <class O, int R>
static inline void pair_strip(const double *a, const double *b, double *p, int m,
                              int k, bool first, int w)
{
    if (w == 4) {
        pair_tile<O, R, 2>(a, b, p, m, k, first);
        return;
    }
    int c = 0;
    if (w >= 2) {
        pair_tile<O, R, 1>(a, b, p, m, k, first);
        c = 2;
    }
    if (c < w)
        pair_column<R>(a, b + c, p + c, m, k, first);
}

template <class O>
static void pair_rows(const double *A, const double *B, double *P, int m,
                      int upper_left, int r0, int r1, double *, const run_ctx *ctx)
{
    for (int l0 = 0; l0 < m; l0 += pair_kc) {
        int k = m - l0 < pair_kc ? m - l0 : pair_kc;
        bool first = l0 == 0;
        for (int i0 = r0; i0 < r1; i0 += row_block) {
            int i1 = r1 - i0 < row_block ? r1 : i0 + row_block;
            // Rows i0.. need no column past m - 1 - i0.
            int jend = upper_left ? m - i0 : m;
            for (int j = 0; j < jend; j += 4) {
                int w = m - j < 4 ? m - j : 4;
                const double *b = B + (size_t) l0 * m + j;
                for (int i = i0; i < i1; i += tile_rows) {
                    if (upper_left && j > m - 1 - i)
                        break;
                    const double *a = A + (size_t) i * m + l0;
                    double *p = P + (size_t) i * m + j;
                    switch (i1 - i < tile_rows ? i1 - i : tile_rows) {
                    case 1: pair_strip<O, 1>(a, b, p, m, k, first, w); break;
                    case 2: pair_strip<O, 2>(a, b, p, m, k, first, w); break;
                    case 3: pair_strip<O, 3>(a, b, p, m, k, first, w); break;
                    case 4: pair_strip<O, 4>(a, b, p, m, k, first, w); break;
                    case 5: pair_strip<O, 5>(a, b, p, m, k, first, w); break;
                    default: pair_strip<O, 6>(a, b, p, m, k, first, w); break;
                    }
                }
            }
            if (checkpoint(ctx, (double) (i1 - i0) * k * jend))
                return;
        }
    }
}

// ---------------------------------------------------------------------------
// AVX2 kernel: 6 x 8 register tiles (12 accumulators of 4 doubles), packed
// panels of A (6 rows interleaved by l) and of B (8 columns, contiguous by
// l), blocked over l (kc), rows (mc) and columns (nc) so that a panel of B
// stays in L1 and the block of A in L2 while the tiles sweep them.

static const int ax_mr = 6, ax_nr = 8, ax_kc = 256, ax_mc = 72, ax_nc = 2048;

// Doubles of scratch one thread of the AVX2 kernel needs for order m, with
// room to align both panels to 64 bytes.
static size_t avx2_scratch(int m)
{
    size_t k = m < ax_kc ? m : ax_kc;
    size_t rows = m < ax_mc ? ((m + ax_mr - 1) / ax_mr) * ax_mr : ax_mc;
    size_t cols = ((size_t) m + ax_nr - 1) / ax_nr * ax_nr;
    if (cols > (size_t) ax_nc)
        cols = ax_nc;
    return rows * k + k * cols + 16;
}

#if defined(VEMDAR_X86)
static double *align64(double *p)
{
    uintptr_t u = (uintptr_t) p;
    return (double *) ((u + 63) & ~(uintptr_t) 63);
}

#define AVX2 __attribute__((target("avx2")))

// The 6 x 8 tile at p (row stride ldp) from k values of l.
AVX2 static void avx2_tile(int k, const double *a, const double *b, double *p,
                           int ldp, bool first)
{
    __m256d s[ax_mr][2];
#pragma GCC unroll 8
    for (int r = 0; r < ax_mr; r++) {
        s[r][0] = first ? _mm256_setzero_pd() : _mm256_loadu_pd(p + (size_t) r * ldp);
        s[r][1] = first ? _mm256_setzero_pd() : _mm256_loadu_pd(p + (size_t) r * ldp + 4);
    }
    for (int l = 0; l < k; l++) {
        __m256d b0 = _mm256_load_pd(b), b1 = _mm256_load_pd(b + 4);
#pragma GCC unroll 8
        for (int r = 0; r < ax_mr; r++) {
            __m256d x = _mm256_broadcast_sd(a + r);
            s[r][0] = _mm256_add_pd(s[r][0], _mm256_mul_pd(x, b0));
            s[r][1] = _mm256_add_pd(s[r][1], _mm256_mul_pd(x, b1));
        }
        a += ax_mr;
        b += ax_nr;
    }
#pragma GCC unroll 8
    for (int r = 0; r < ax_mr; r++) {
        _mm256_storeu_pd(p + (size_t) r * ldp, s[r][0]);
        _mm256_storeu_pd(p + (size_t) r * ldp + 4, s[r][1]);
    }
}

// A tile cut by the matrix's edge: computed whole in a buffer (the packed
// panels are padded with zeros) and its part inside the matrix copied out.
AVX2 static void avx2_edge(int k, const double *a, const double *b, double *p,
                           int ldp, bool first, int rows, int cols)
{
    alignas(32) double t[ax_mr * ax_nr];
    std::memset(t, 0, sizeof t);
    if (!first)
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                t[r * ax_nr + c] = p[(size_t) r * ldp + c];
    avx2_tile(k, a, b, t, ax_nr, first);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            p[(size_t) r * ldp + c] = t[r * ax_nr + c];
}

// Rows i0 .. i0+rows-1 of A, columns l0 .. l0+k-1, as panels of 6 rows, each
// stored l by l; rows past the end are zeros.
static void pack_a(const double *A, int m, int i0, int rows, int l0, int k, double *to)
{
    for (int r0 = 0; r0 < rows; r0 += ax_mr) {
        int h = rows - r0 < ax_mr ? rows - r0 : ax_mr;
        const double *src = A + (size_t) (i0 + r0) * m + l0;
        for (int l = 0; l < k; l++) {
            int r = 0;
            for (; r < h; r++)
                to[r] = src[(size_t) r * m + l];
            for (; r < ax_mr; r++)
                to[r] = 0;
            to += ax_mr;
        }
    }
}

// Rows l0 .. l0+k-1 of B, columns j0 .. j0+cols-1, as panels of 8 columns,
// each stored row by row; columns past the end are zeros.
static void pack_b(const double *B, int m, int l0, int k, int j0, int cols, double *to)
{
    for (int c0 = 0; c0 < cols; c0 += ax_nr) {
        int w = cols - c0 < ax_nr ? cols - c0 : ax_nr;
        const double *src = B + (size_t) l0 * m + j0 + c0;
        for (int l = 0; l < k; l++) {
            int c = 0;
            for (; c < w; c++)
                to[c] = src[(size_t) l * m + c];
            for (; c < ax_nr; c++)
                to[c] = 0;
            to += ax_nr;
        }
    }
}

AVX2 static void avx2_rows(const double *A, const double *B, double *P, int m,
                           int upper_left, int r0, int r1, double *scratch,
                           const run_ctx *ctx)
{
    int kmax = m < ax_kc ? m : ax_kc;
    int mrows = m < ax_mc ? ((m + ax_mr - 1) / ax_mr) * ax_mr : ax_mc;
    double *Ap = align64(scratch);
    double *Bp = align64(Ap + (size_t) mrows * kmax);
    // Rows r0.. need no column past m - 1 - r0; whole panels of 8 are packed
    // so that every tile computed is computed from all of B.
    int jlim = m;
    if (upper_left) {
        jlim = (m - r0 + ax_nr - 1) / ax_nr * ax_nr;
        if (jlim > m)
            jlim = m;
    }
    for (int jc = 0; jc < jlim; jc += ax_nc) {
        int nb = jlim - jc < ax_nc ? jlim - jc : ax_nc;
        for (int pc = 0; pc < m; pc += ax_kc) {
            int k = m - pc < ax_kc ? m - pc : ax_kc;
            bool first = pc == 0;
            pack_b(B, m, pc, k, jc, nb, Bp);
            for (int ic = r0; ic < r1; ic += ax_mc) {
                if (upper_left && jc > m - 1 - ic)
                    break;
                int mb = r1 - ic < ax_mc ? r1 - ic : ax_mc;
                pack_a(A, m, ic, mb, pc, k, Ap);
                int jstop = jc + nb;
                if (upper_left && jstop > m - ic)
                    jstop = m - ic;
                for (int jr = jc; jr < jstop; jr += ax_nr) {
                    const double *bp = Bp + (size_t) (jr - jc) * k;
                    int cols = m - jr < ax_nr ? m - jr : ax_nr;
                    for (int ir = ic; ir < ic + mb; ir += ax_mr) {
                        if (upper_left && jr > m - 1 - ir)
                            break;
                        int rows = ic + mb - ir < ax_mr ? ic + mb - ir : ax_mr;
                        const double *ap = Ap + (size_t) (ir - ic) * k;
                        double *p = P + (size_t) ir * m + jr;
                        if (rows == ax_mr && cols == ax_nr)
                            avx2_tile(k, ap, bp, p, m, first);
                        else
                            avx2_edge(k, ap, bp, p, m, first, rows, cols);
                    }
                }
                if (checkpoint(ctx, (double) mb * k * (jstop - jc)))
                    return;
            }
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// Choice of kernel: VEMDAR_KERNEL forces a path (as the call's settings
// read it); a path the processor lacks falls back to the best one it has,
// and so does any other value, reported once by kernel_warn_unknown().

static int best_kernel()
{
    static int best = -1;
    if (best < 0) {
#if defined(VEMDAR_X86)
        __builtin_cpu_init();
        best = __builtin_cpu_supports("avx2") ? kernel_avx2 : kernel_sse2;
#else
        best = kernel_plain;
#endif
    }
    return best;
}

static int chosen_kernel()
{
    int best = best_kernel();
    int k = options_now()->kernel;
    if (k >= kernel_plain && k <= kernel_avx2)
        return k <= best ? k : best;
    return best;
}

// A warning, once per process and value, for a VEMDAR_KERNEL that names no
// path: every value warned about is remembered (values compared on their
// first 63 characters; past 32 of them the oldest make way). Main thread
// only, and only where nothing owning memory is live: Rf_warning may jump
// (options(warn = 2)) or run R code.
static void kernel_warn_unknown()
{
    static const int kept = 32;
    static char warned[kept][64];
    static int count = 0, next = 0;
    const run_options *o = options_now();
    if (o->kernel != kernel_unknown)
        return;
    const char *e = o->kernel_name;
    for (int i = 0; i < count; i++)
        if (!std::strncmp(e, warned[i], sizeof warned[i] - 1))
            return;
    // Recorded before warning, so that a jump out of Rf_warning still
    // counts as warned.
    char *slot = warned[next];
    next = (next + 1) % kept;
    if (count < kept)
        count++;
    std::strncpy(slot, e, sizeof warned[0] - 1);
    slot[sizeof warned[0] - 1] = '\0';
    Rf_warningcall(R_NilValue,
                   "VEMDAR_KERNEL = '%.40s' is not one of 'plain', 'sse2', 'avx2': ignored, "
                   "the fastest path the processor runs is used", e);
}

static rows_fn kernel_fn(int kernel)
{
#if defined(VEMDAR_X86)
    if (kernel == kernel_avx2)
        return avx2_rows;
    if (kernel == kernel_sse2)
        return pair_rows<sse2_ops>;
#endif
    (void) kernel;
    return pair_rows<plain_ops>;
}

static size_t kernel_scratch(int kernel, int m)
{
    return kernel == kernel_avx2 ? avx2_scratch(m) : 0;
}

// ---------------------------------------------------------------------------
// Threads. Rows are cut into one contiguous range per thread at multiples
// of the tile height, by a rule that depends only on m, upper_left and the
// thread count; each element is computed by exactly the same arithmetic
// whichever thread has it, so results are the same for every count.

// Below thread_min_order (thread_pool.h) a product runs on the calling
// thread. At least this many rows per thread.
static const int thread_min_rows = 48;

// Threads a product of order m uses.
static int product_threads(int m)
{
    if (m < thread_min_order)
        return 1;
    int t = threads_now();
    int most = m / thread_min_rows;
    return t < most ? t : (most > 1 ? most : 1);
}

// Row boundaries at multiples of grain with about equal work (m - i
// columns in row i for upper_left, m otherwise).
static void partition(int m, int upper_left, int T, int *bounds)
{
    double total = upper_left ? (double) m * (m + 1) / 2 : (double) m * m;
    bounds[0] = 0;
    int r = 0;
    double done = 0;
    for (int t = 1; t < T; t++) {
        double target = total * t / T;
        while (r < m && done < target) {
            int h = m - r < grain ? m - r : grain;
            for (int i = r; i < r + h; i++)
                done += upper_left ? m - i : m;
            r += h;
        }
        bounds[t] = r;
    }
    bounds[T] = m;
}

// Multiply-adds (per element of l) in rows r0 .. r1-1: m - i columns in
// row i for upper_left, m otherwise.
static double rows_work(int m, int upper_left, int r0, int r1)
{
    double rows = (double) (r1 - r0);
    if (!upper_left)
        return rows * m;
    return rows * m - 0.5 * ((double) r0 + (double) r1 - 1) * rows;
}

struct product_job {
    pool_job job;  // first: the pool's share callback receives it
    const double *A, *B;
    double *P;
    int m, upper_left, T;
    rows_fn fn;
    size_t scratch_len;
    // Memory from R_chk_calloc, released by product_cleanup.
    int *bounds;
    double *scratch;
};

// Share t: rows bounds[t] .. bounds[t + 1] - 1, with scratch of its own.
static void run_share(void *data, int t, const std::atomic<int> *stop)
{
    product_job *j = (product_job *) data;
    run_ctx c = {stop};
    double *scratch = j->scratch ? j->scratch + j->scratch_len * t : NULL;
    j->fn(j->A, j->B, j->P, j->m, j->upper_left, j->bounds[t], j->bounds[t + 1], scratch, &c);
}

static SEXP product_body(void *data)
{
    product_job *j = (product_job *) data;
    int T = j->T;
    j->bounds = (int *) R_chk_calloc((size_t) T + 1, sizeof(int));
    if (j->scratch_len)
        j->scratch = (double *) R_chk_calloc(j->scratch_len * T, sizeof(double));
    partition(j->m, j->upper_left, T, j->bounds);
    pool_post(&j->job);
    int nworkers = j->job.nworkers;
    // The main thread takes share 0 and any the pool has no worker for.
    double all = 0, mine = 0;
    for (int t = 0; t < T; t++) {
        double w = rows_work(j->m, j->upper_left, j->bounds[t], j->bounds[t + 1]);
        all += w;
        if (t == 0 || t > nworkers)
            mine += w;
    }
    main_share_scale = mine > 0 ? all / mine : 1;
    run_share(j, 0, NULL);
    for (int t = nworkers + 1; t < T; t++)
        run_share(j, t, NULL);
    // Wait for the workers, still answering interrupts.
    pool_join(&j->job, progress_poll);
    return R_NilValue;
}

// Runs however the body ends: stops the workers' shares and waits for them
// (they stay in the pool), then frees.
static void product_cleanup(void *data, Rboolean)
{
    product_job *j = (product_job *) data;
    main_share_scale = 1;
    pool_stop(&j->job);
    R_chk_free(j->scratch);
    R_chk_free(j->bounds);
    j->scratch = NULL;
    j->bounds = NULL;
}

// Small products on one thread with scratch on the stack: no allocation and
// nothing to release on an interrupt.
static const size_t stack_scratch = 9 * 1024;

static void product_on_stack(rows_fn fn, const double *A, const double *B, double *P,
                             int m, int upper_left)
{
    double buf[stack_scratch];
    run_ctx c = {NULL};
    fn(A, B, P, m, upper_left, 0, m, buf, &c);
}

void mm_product(const double *A, const double *B, double *P, int m, int upper_left)
{
    if (m <= 0)
        return;
    kernel_warn_unknown();
    int kernel = chosen_kernel();
    rows_fn fn = kernel_fn(kernel);
    size_t len = kernel_scratch(kernel, m);
    int T = product_threads(m);
    if (T == 1 && len == 0) {
        run_ctx c = {NULL};
        fn(A, B, P, m, upper_left, 0, m, NULL, &c);
        return;
    }
    if (T == 1 && len <= stack_scratch) {
        product_on_stack(fn, A, B, P, m, upper_left);
        return;
    }
    product_job j;
    pool_job_init(&j.job, run_share, &j, T);
    j.A = A;
    j.B = B;
    j.P = P;
    j.m = m;
    j.upper_left = upper_left;
    j.T = T;
    j.fn = fn;
    j.scratch_len = len;
    j.bounds = NULL;
    j.scratch = NULL;
    SEXP cont = Rf_protect(R_MakeUnwindCont());
    R_UnwindProtect(product_body, &j, product_cleanup, &j, cont);
    Rf_unprotect(1);
}

// Each thread's scratch is counted at the AVX2 kernel's size (the other
// paths take none), so that the budget judges a pair alike on every
// processor.
double mm_scratch_bytes(int m)
{
    return 8.0 * (double) product_threads(m) * (double) avx2_scratch(m);
}

// For tests and benchmarks, through the library's symbols: the product with
// C linkage, the path the next product takes (0 plain, 1 SSE2, 2 AVX2) and
// the threads a product of order m uses, each with the settings now.
extern "C" void vemdar_mm_product(const double *A, const double *B, double *P, int m,
                                  int upper_left)
{
    options_read();
    mm_product(A, B, P, m, upper_left);
}

extern "C" int vemdar_mm_kernel(void)
{
    options_read();
    return chosen_kernel();
}

extern "C" int vemdar_mm_threads(int m)
{
    options_read();
    return product_threads(m);
}
