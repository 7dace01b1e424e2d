// Dense products for the matrix power. Every path sums each element as the
// plain triple loop does (A[i][l]*B[l][j] for l ascending from 0, a separate
// multiply and add), so results do not depend on the path, the blocking or
// the number of threads: only the order in which elements are visited and
// who computes them change.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <condition_variable>
#include <mutex>
#include <thread>
#if defined(_WIN32)
// getpid() (Windows has no fork, so the pool's owner never changes)
#include <process.h>
#else /* POSIX */
// pthread_sigmask() for the workers' signal mask, getpid() for fork()
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif
#ifdef __linux__
// sched_getaffinity(): Linux only; elsewhere the hardware's count
#include <sched.h>
#endif
// The AVX2 and SSE2 kernels: x86-64 only (aarch64 has neither), built with
// GCC's or clang's target attributes and chosen at run time.
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define VEMDAR_X86 1
#include <immintrin.h>
#endif

#include "kernels.h"
#include "progress.h"
// after the system headers, which need none of it
#include "no_contract.h"


// ---------------------------------------------------------------------------
// Interrupts. The main thread polls about every 0.1 s of its own work,
// counted across calls, so that a long run of short products polls too.

static const double poll_grain = 1e7;  // multiply-adds between clock reads
static double poll_pending = 0;
static std::chrono::steady_clock::time_point poll_last;
// The main thread's work stands for this much of the product's, for the
// progress bar: 1 on one thread, about the thread count when shared.
static double main_share_scale = 1;

static void poll_clock()
{
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - poll_last < std::chrono::milliseconds(100))
        return;
    poll_last = now;
    progress_poll();
}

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
    if (poll_pending >= poll_grain) {
        progress_add(poll_pending * main_share_scale);
        poll_pending = 0;
        poll_clock();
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
// Choice of kernel.

enum { k_plain = 0, k_sse2 = 1, k_avx2 = 2 };

static int best_kernel()
{
    static int best = -1;
    if (best < 0) {
#if defined(VEMDAR_X86)
        __builtin_cpu_init();
        best = __builtin_cpu_supports("avx2") ? k_avx2 : k_sse2;
#else
        best = k_plain;
#endif
    }
    return best;
}

// VEMDAR_KERNEL = plain | sse2 | avx2 forces a path, read at every call; a
// path the processor lacks falls back to the best one it has. Any other
// value is ignored too, and reported once by kernel_warn_unknown().
static const char *const kernel_names[] = {"plain", "sse2", "avx2"};

static int chosen_kernel()
{
    int best = best_kernel();
    const char *e = std::getenv("VEMDAR_KERNEL");
    if (e && *e)
        for (int k = k_plain; k <= k_avx2; k++)
            if (!std::strcmp(e, kernel_names[k]))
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
    const char *e = std::getenv("VEMDAR_KERNEL");
    if (!e || !*e)
        return;
    for (int k = k_plain; k <= k_avx2; k++)
        if (!std::strcmp(e, kernel_names[k]))
            return;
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
    if (kernel == k_avx2)
        return avx2_rows;
    if (kernel == k_sse2)
        return pair_rows<sse2_ops>;
#endif
    (void) kernel;
    return pair_rows<plain_ops>;
}

static size_t kernel_scratch(int kernel, int m)
{
    return kernel == k_avx2 ? avx2_scratch(m) : 0;
}

// ---------------------------------------------------------------------------
// Threads. Rows are cut into one contiguous range per thread at multiples
// of the tile height, by a rule that depends only on m, upper_left and the
// thread count; each element is computed by exactly the same arithmetic
// whichever thread has it, so results are the same for every count.

// Below this order a product runs on the calling thread: starting threads
// costs more than they save: on the 15-core EPYC virtual machine this was
// tuned on, 2 threads lost to 1 at m = 384 and won from m ~ 525 on.
static const int thread_min_order = 400;
// At least this many rows per thread.
static const int thread_min_rows = 48;

// CPUs this process may run on: its affinity mask, and a cgroup CPU quota
// where one is set (a container's --cpus); at least 1.
#ifdef __linux__
// CPUs in the affinity mask, or 0 if it cannot be read.
static int affinity_cpus()
{
    for (int size = 1024; size <= (1 << 20); size *= 4) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (!set)
            return 0;
        size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        int rc = sched_getaffinity(0, bytes, set);
        int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
        int err = errno;
        CPU_FREE(set);
        if (rc == 0)
            return count;
        if (err != EINVAL)
            return 0;  // EINVAL: the kernel's mask is larger, try again
    }
    return 0;
}

// The quota in CPUs (rounded up) in the files of one cgroup directory, or
// 0 if it sets none: v2 cpu.max holds "quota period" or "max period"; v1
// cpu.cfs_quota_us holds -1 for none beside cpu.cfs_period_us.
static double dir_quota(const char *dir, bool v2)
{
    char path[4200];
    double quota = -1, period = 0;
    if (v2) {
        std::snprintf(path, sizeof path, "%s/cpu.max", dir);
        FILE *f = std::fopen(path, "r");
        if (!f)
            return 0;
        char q[64];
        if (std::fscanf(f, "%63s %lf", q, &period) == 2 && std::strcmp(q, "max"))
            quota = std::strtod(q, NULL);
        std::fclose(f);
    } else {
        std::snprintf(path, sizeof path, "%s/cpu.cfs_quota_us", dir);
        FILE *f = std::fopen(path, "r");
        if (!f)
            return 0;
        if (std::fscanf(f, "%lf", &quota) != 1)
            quota = -1;
        std::fclose(f);
        std::snprintf(path, sizeof path, "%s/cpu.cfs_period_us", dir);
        f = std::fopen(path, "r");
        if (!f)
            return 0;
        if (std::fscanf(f, "%lf", &period) != 1)
            period = 0;
        std::fclose(f);
    }
    if (!(quota > 0) || !(period > 0))
        return 0;
    return std::ceil(quota / period);
}

// The tightest quota from the process's cgroup up to the root of the
// hierarchy mounted at mount (cgroup path rel, from /proc/self/cgroup);
// 0 for none.
static double tree_quota(const char *mount, const char *rel, bool v2)
{
    char dir[4096];
    int len = std::snprintf(dir, sizeof dir, "%s%s", mount, rel);
    if (len <= 0 || len >= (int) sizeof dir)
        return 0;
    size_t root = std::strlen(mount);
    double best = 0;
    for (;;) {
        size_t l = std::strlen(dir);
        while (l > root && dir[l - 1] == '/')
            dir[--l] = '\0';
        double q = dir_quota(dir, v2);
        if (q > 0 && (best == 0 || q < best))
            best = q;
        char *slash = std::strrchr(dir, '/');
        if (l <= root || !slash || (size_t) (slash - dir) < root)
            break;
        *slash = '\0';
    }
    return best;
}

// The CPU quota that applies to this process, in CPUs, or 0 for none.
static double quota_cpus()
{
    char v1[4096] = "", v2[4096] = "";
    bool have1 = false, have2 = false;
    if (FILE *f = std::fopen("/proc/self/cgroup", "r")) {
        char line[4200];
        while (std::fgets(line, sizeof line, f)) {
            line[std::strcspn(line, "\n")] = '\0';
            // id:controllers:path
            char *c1 = std::strchr(line, ':');
            char *c2 = c1 ? std::strchr(c1 + 1, ':') : NULL;
            if (!c2)
                continue;
            *c2 = '\0';
            const char *ctl = c1 + 1, *rel = c2 + 1;
            if (!*ctl && !have2) {
                std::snprintf(v2, sizeof v2, "%s", rel);
                have2 = true;
            }
            // v1: a controller list that names cpu (e.g. "cpu,cpuacct")
            for (const char *t = ctl; *t && !have1;) {
                size_t n = std::strcspn(t, ",");
                if (n == 3 && !std::strncmp(t, "cpu", 3)) {
                    std::snprintf(v1, sizeof v1, "%s", rel);
                    have1 = true;
                }
                t += n + (t[n] == ',');
            }
        }
        std::fclose(f);
    }
    double best = 0;
    const char *v2_mounts[] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
    const char *v1_mounts[] = {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct",
                               "/sys/fs/cgroup/cpuacct,cpu"};
    // A container's own hierarchy may be mounted at its root while
    // /proc/self/cgroup still shows the host's path: try both.
    for (const char *m : v2_mounts)
        for (const char *rel : {have2 ? (const char *) v2 : "/", "/"}) {
            double q = tree_quota(m, rel, true);
            if (q > 0 && (best == 0 || q < best))
                best = q;
        }
    for (const char *m : v1_mounts)
        for (const char *rel : {have1 ? (const char *) v1 : "/", "/"}) {
            double q = tree_quota(m, rel, false);
            if (q > 0 && (best == 0 || q < best))
                best = q;
        }
    return best;
}
#endif

struct cpu_info {
    int hardware, affinity, quota, usable;  // affinity, quota: 0 if unknown or none
};

static cpu_info usable_cpus()
{
    cpu_info c;
    unsigned hc = std::thread::hardware_concurrency();
    c.hardware = hc > 1024 * 1024 ? 1024 * 1024 : (int) hc;
    c.affinity = c.quota = 0;
#ifdef __linux__
    c.affinity = affinity_cpus();
    double q = quota_cpus();
    c.quota = q > 1024 * 1024 ? 1024 * 1024 : (int) q;
#endif
    int n = c.affinity > 0 ? c.affinity : c.hardware;
    if (c.quota > 0 && c.quota < n)
        n = c.quota;
    c.usable = n > 1 ? n : 1;
    return c;
}

// Half of them, from 1 to 1024.
static int default_threads(const cpu_info &c)
{
    int h = c.usable / 2;
    return h > 1 ? (h < 1024 ? h : 1024) : 1;
}

// VEMDAR_THREADS as vemdar_threads() reads it: a whole number from 1 to
// 1024, or -1.
static long env_threads(const char *e)
{
    char *end;
    errno = 0;
    long v = std::strtol(e, &end, 10);
    if (end == e || *end != '\0' || errno == ERANGE || v < 1 || v > 1024)
        return -1;
    return v;
}

// The range is checked on the double: converting Inf, NaN or 1e300 to an
// integer type first would be undefined.
int vemdar_threads(void)
{
    SEXP opt = Rf_GetOption1(Rf_install("vemdar.threads"));
    if (opt != R_NilValue) {
        double v = NA_REAL;
        if (XLENGTH(opt) == 1 && (TYPEOF(opt) == INTSXP || TYPEOF(opt) == REALSXP))
            v = Rf_asReal(opt);
        if (!(v >= 1 && v <= 1024) || v != std::floor(v))
            Rf_error("options(vemdar.threads) must be a whole number from 1 to 1024");
        return (int) v;
    }
    const char *e = std::getenv("VEMDAR_THREADS");
    if (e && *e) {
        long v = env_threads(e);
        if (v < 0)
            Rf_error("VEMDAR_THREADS must be a whole number from 1 to 1024, not '%s'", e);
        return (int) v;
    }
    return default_threads(usable_cpus());
}

// A number option: NULL, or one non-missing number (integer or double) at
// least lo; the value through *v.
static bool number_option(SEXP opt, double lo, double *v)
{
    *v = NA_REAL;
    if (opt == R_NilValue)
        return true;
    if (XLENGTH(opt) != 1 || (TYPEOF(opt) != INTSXP && TYPEOF(opt) != REALSXP))
        return false;
    *v = Rf_asReal(opt);
    return *v >= lo;  // false for NA and NaN
}

// For R's check_options() on entry to the exported functions, through the
// library's symbols: 0 if every option is valid, else which is not (1
// vemdar.threads, 2 VEMDAR_THREADS, 3 vemdar.max_memory, 4 vemdar.progress,
// 5 vemdar.progress_threshold); R words the error. In C because reading
// four options and the environment from R costs several microseconds, as
// much as a whole short evaluation.
int check_options_code(void)
{
    static SEXP s_threads = NULL, s_memory, s_progress, s_threshold;
    if (!s_threads) {
        s_threads = Rf_install("vemdar.threads");
        s_memory = Rf_install("vemdar.max_memory");
        s_progress = Rf_install("vemdar.progress");
        s_threshold = Rf_install("vemdar.progress_threshold");
    }
    int bad = 0;
    double v;
    SEXP th = Rf_GetOption1(s_threads);
    if (th != R_NilValue) {
        if (!number_option(th, 1, &v) || v > 1024 || v != std::floor(v))
            bad = 1;
    } else {
        const char *e = std::getenv("VEMDAR_THREADS");
        if (e && *e && env_threads(e) < 0)
            bad = 2;
    }
    if (!bad && !number_option(Rf_GetOption1(s_memory), 0, &v))
        bad = 3;
    if (!bad) {
        SEXP p = Rf_GetOption1(s_progress);
        if (p != R_NilValue &&
            (TYPEOF(p) != LGLSXP || XLENGTH(p) != 1 || LOGICAL(p)[0] == NA_LOGICAL))
            bad = 4;
    }
    if (!bad && !number_option(Rf_GetOption1(s_threshold), 0, &v))
        bad = 5;
    return bad;
}

extern "C" SEXP vemdar_check_options(void)
{
    return Rf_ScalarInteger(check_options_code());
}

// For vemdar_threads() in R, through the library's symbols (not registered,
// so the registration table keeps the three evaluator routines): the
// threads the next large product uses, the default count, and the CPUs it
// is derived from (usable, affinity mask, quota, hardware; NA where the
// system does not say or sets none).
extern "C" SEXP vemdar_thread_info(void)
{
    cpu_info c = usable_cpus();
    int threads = vemdar_threads();
    SEXP res = Rf_protect(Rf_allocVector(INTSXP, 6));
    int *r = INTEGER(res);
    r[0] = threads;
    r[1] = default_threads(c);
    r[2] = c.usable;
    r[3] = c.affinity > 0 ? c.affinity : NA_INTEGER;
    r[4] = c.quota > 0 ? c.quota : NA_INTEGER;
    r[5] = c.hardware > 0 ? c.hardware : NA_INTEGER;
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, 6));
    const char *nm[] = {"threads", "default", "cpus", "affinity", "quota", "hardware"};
    for (int i = 0; i < 6; i++)
        SET_STRING_ELT(names, i, Rf_mkChar(nm[i]));
    Rf_setAttrib(res, R_NamesSymbol, names);
    Rf_unprotect(2);
    return res;
}

// Threads a product of order m uses.
static int product_threads(int m)
{
    if (m < thread_min_order)
        return 1;
    int t = vemdar_threads();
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

// Workers live in a pool that outlasts a product: the matrix power runs its
// products back to back with little serial work between them, and a thread
// started for each product paid its start (0.1 - 0.2 ms here) and began on
// a processor that had been idle. Between products a worker spins for a
// short while, then sleeps on a condition variable.
//
// A forked child (parallel::mclapply) inherits the pool's memory but none of
// its threads, and perhaps a locked mutex: the pool records the process
// that made it, and a child leaves the inherited one untouched and makes
// its own. mm_pool_shutdown, at unload, stops and joins the workers.

// Meant to cover the serial passes over the matrix between the squarings
// of a matrix power at moderate orders (a worker asleep is woken, at some
// cost), while an R session that has stopped multiplying soon gives its
// processors back.
static const std::chrono::microseconds pool_spin(2000);

static inline void cpu_relax()
{
#if defined(VEMDAR_X86)
    _mm_pause();
#endif
}

struct product_job {
    const double *A, *B;
    double *P;
    int m, upper_left, T;
    rows_fn fn;
    size_t scratch_len;
    // Memory from R_chk_calloc, released by product_cleanup.
    int *bounds;
    double *scratch;
    int nworkers;  // pool workers with a share: worker w has share w + 1
    std::atomic<int> stop, finished;
};

struct worker_pool {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<unsigned long> gen;  // jobs posted so far
    product_job *job;                // under mu: the last job posted
    int active;                      // under mu: workers with a share in it
    int sleeping;                    // under mu: workers waiting on cv
    bool quit;                       // under mu
    int n, cap;                      // threads running, slots
    std::thread *threads;
    pid_t pid;
};

// Made, grown and shut down by the main thread only.
static worker_pool *pool = NULL;

static void run_share(product_job *j, int t, const run_ctx *c)
{
    double *scratch = j->scratch ? j->scratch + j->scratch_len * t : NULL;
    j->fn(j->A, j->B, j->P, j->m, j->upper_left, j->bounds[t], j->bounds[t + 1], scratch, c);
}

static void worker_loop(worker_pool *p, int w, unsigned long seen)
{
    for (;;) {
        std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
        for (int spin = 1; p->gen.load(std::memory_order_acquire) == seen; spin++) {
            cpu_relax();
            if (spin % 256 == 0 && std::chrono::steady_clock::now() - t0 > pool_spin)
                break;
        }
        product_job *j = NULL;
        {
            std::unique_lock<std::mutex> lock(p->mu);
            while (p->gen.load(std::memory_order_relaxed) == seen && !p->quit) {
                p->sleeping++;
                p->cv.wait(lock);
                p->sleeping--;
            }
            if (p->quit)
                return;
            seen = p->gen.load(std::memory_order_relaxed);
            if (w < p->active)
                j = p->job;
        }
        if (j) {
            run_ctx c = {&j->stop};
            run_share(j, w + 1, &c);
            j->finished.fetch_add(1, std::memory_order_release);
        }
    }
}

// The pool with at least `want` workers if threads can be had (fewer if
// not); NULL if even the pool cannot be made.
static worker_pool *pool_get(int want)
{
    pid_t me = getpid();
    if (pool && pool->pid != me)
        pool = NULL;  // inherited through fork: its threads are not here
    if (!pool) {
        void *mem = std::malloc(sizeof(worker_pool));
        if (!mem)
            return NULL;
        pool = new (mem) worker_pool();
        pool->gen.store(0);
        pool->job = NULL;
        pool->active = pool->sleeping = 0;
        pool->quit = false;
        pool->n = pool->cap = 0;
        pool->threads = NULL;
        pool->pid = me;
    }
    worker_pool *p = pool;
    if (want > p->cap) {
        std::thread *slots = (std::thread *) std::malloc(sizeof(std::thread) * want);
        if (!slots)
            return p;
        for (int w = 0; w < p->n; w++) {
            new (&slots[w]) std::thread(std::move(p->threads[w]));
            p->threads[w].~thread();
        }
        std::free(p->threads);
        p->threads = slots;
        p->cap = want;
    }
#if !defined(_WIN32) /* POSIX */
    // Workers start with every signal blocked (a new thread inherits the
    // mask): R's SIGINT handler may jump back into the main thread's event
    // loop, which from a worker's stack would corrupt the main one's.
    // (Windows has no signal masks: its Ctrl-C handler runs on a thread of
    // its own and only sets R's pending flag.)
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
#endif
    while (p->n < want) {
        try {
            new (&p->threads[p->n])
                std::thread(worker_loop, p, p->n, p->gen.load(std::memory_order_relaxed));
        } catch (...) {
            break;  // the main thread takes the shares of workers missing
        }
        p->n++;
    }
#if !defined(_WIN32) /* POSIX */
    pthread_sigmask(SIG_SETMASK, &saved, NULL);
#endif
    return p;
}

extern "C" void mm_pool_shutdown(void)
{
    worker_pool *p = pool;
    pool = NULL;
    if (!p || p->pid != getpid())
        return;
    {
        std::lock_guard<std::mutex> lock(p->mu);
        p->quit = true;
    }
    p->cv.notify_all();
    for (int w = 0; w < p->n; w++) {
        try {
            p->threads[w].join();
        } catch (...) {
        }
        p->threads[w].~thread();
    }
    std::free(p->threads);
    p->~worker_pool();
    std::free(p);
}

static SEXP product_body(void *data)
{
    product_job *j = (product_job *) data;
    int T = j->T;
    j->bounds = (int *) R_chk_calloc((size_t) T + 1, sizeof(int));
    if (j->scratch_len)
        j->scratch = (double *) R_chk_calloc(j->scratch_len * T, sizeof(double));
    partition(j->m, j->upper_left, T, j->bounds);
    worker_pool *p = T > 1 ? pool_get(T - 1) : NULL;
    if (p) {
        j->nworkers = p->n < T - 1 ? p->n : T - 1;
        bool wake;
        {
            std::lock_guard<std::mutex> lock(p->mu);
            p->job = j;
            p->active = j->nworkers;
            p->gen.fetch_add(1, std::memory_order_release);
            wake = p->sleeping > 0;
        }
        if (wake)
            p->cv.notify_all();
    }
    // The main thread takes share 0 and any the pool has no worker for.
    double all = 0, mine = 0;
    for (int t = 0; t < T; t++) {
        double w = rows_work(j->m, j->upper_left, j->bounds[t], j->bounds[t + 1]);
        all += w;
        if (t == 0 || t > j->nworkers)
            mine += w;
    }
    main_share_scale = mine > 0 ? all / mine : 1;
    run_ctx c = {NULL};
    run_share(j, 0, &c);
    for (int t = j->nworkers + 1; t < T; t++)
        run_share(j, t, &c);
    // Wait for the workers, still answering interrupts.
    for (long spin = 0; j->finished.load(std::memory_order_acquire) < j->nworkers; spin++) {
        if (spin < 2000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (spin % 64 == 0)
            poll_clock();
    }
    return R_NilValue;
}

// Runs however the body ends: stops the workers' shares and waits for them
// (they stay in the pool), then frees.
static void product_cleanup(void *data, Rboolean)
{
    product_job *j = (product_job *) data;
    main_share_scale = 1;
    j->stop.store(1, std::memory_order_relaxed);
    while (j->finished.load(std::memory_order_acquire) < j->nworkers)
        std::this_thread::yield();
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
    j.nworkers = 0;
    j.stop.store(0);
    j.finished.store(0);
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
// the threads a product of order m uses.
extern "C" void vemdar_mm_product(const double *A, const double *B, double *P, int m,
                                  int upper_left)
{
    mm_product(A, B, P, m, upper_left);
}

extern "C" int vemdar_mm_kernel(void)
{
    return chosen_kernel();
}

extern "C" int vemdar_mm_threads(int m)
{
    return product_threads(m);
}
