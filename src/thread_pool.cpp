// The worker pool of the dense products and the count of threads they use.
//
// The protocol. The main thread publishes a job (pool_post): under the
// mutex it stores the job and how many workers have a share in it, then
// raises the generation counter `gen` (release) and wakes the sleepers.
// Each worker waits for `gen` to move past the last one it saw: first
// spinning for pool_spin, then asleep on the condition variable (under the
// mutex, so that a post cannot slip between its check and its wait). Worker
// w runs share w + 1 of the job and raises the job's `finished` (release).
// The main thread runs share 0 and any share the pool has no worker for,
// then waits (pool_join) until `finished` counts every worker's share
// (acquire: their writes to the result are then visible), polling for an
// interrupt meanwhile. On the way out of an interrupt or error it raises
// the job's `stop` flag, which the workers' kernels check between blocks,
// and still waits for every share to end (pool_stop) before the job's
// memory goes. A job lives on the main thread's stack; a worker touches it
// only between seeing its generation and raising `finished`, so no worker
// holds it once the main thread has returned.
//
// Results do not depend on the thread count: a job's shares are fixed
// ranges of output cut by the caller, each computed by the same arithmetic
// whichever thread runs it, and no thread reads another's output.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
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
#include <cerrno>
#include <cmath>
#include <sched.h>
#endif
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#include <immintrin.h>  // _mm_pause() while spinning
#define VEMDAR_X86 1
#endif

#include "options.h"
#include "refusal.h"
#include "thread_pool.h"

// ---------------------------------------------------------------------------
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

int threads_now(void)
{
    int t = threads_setting();
    return t > 0 ? t : default_threads(usable_cpus());
}

// For vemdar_threads() in R, through the library's symbols (not registered,
// so the registration table keeps the three evaluator routines): the
// threads the next large product uses, the default count, the CPUs it
// is derived from (usable, affinity mask, quota, hardware; NA where the
// system does not say or sets none), and the order from which products
// use threads. An invalid setting is R's error.
extern "C" SEXP vemdar_thread_info(void)
{
    stop_on_bad_options();
    cpu_info c = usable_cpus();
    int threads = threads_now();
    SEXP res = Rf_protect(Rf_allocVector(INTSXP, 7));
    int *r = INTEGER(res);
    r[0] = threads;
    r[1] = default_threads(c);
    r[2] = c.usable;
    r[3] = c.affinity > 0 ? c.affinity : NA_INTEGER;
    r[4] = c.quota > 0 ? c.quota : NA_INTEGER;
    r[5] = c.hardware > 0 ? c.hardware : NA_INTEGER;
    r[6] = thread_min_order;
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, 7));
    const char *nm[] = {"threads", "default", "cpus", "affinity", "quota", "hardware",
                        "min_order"};
    for (int i = 0; i < 7; i++)
        SET_STRING_ELT(names, i, Rf_mkChar(nm[i]));
    Rf_setAttrib(res, R_NamesSymbol, names);
    Rf_unprotect(2);
    return res;
}

// ---------------------------------------------------------------------------
// The pool. It outlasts a product: the matrix power runs its products back
// to back with little serial work between them, and a thread started for
// each product paid its start (0.1 - 0.2 ms here) and began on a processor
// that had been idle.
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

struct worker_pool {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<unsigned long> gen;  // jobs posted so far
    pool_job *job;                   // under mu: the last job posted
    int active;                      // under mu: workers with a share in it
    int sleeping;                    // under mu: workers waiting on cv
    bool quit;                       // under mu
    int n, cap;                      // threads running, slots
    std::thread *threads;
    pid_t pid;
};

// Made, grown and shut down by the main thread only.
static worker_pool *pool = NULL;

static void worker_loop(worker_pool *p, int w, unsigned long seen)
{
    for (;;) {
        std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
        for (int spin = 1; p->gen.load(std::memory_order_acquire) == seen; spin++) {
            cpu_relax();
            if (spin % 256 == 0 && std::chrono::steady_clock::now() - t0 > pool_spin)
                break;
        }
        pool_job *j = NULL;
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
            j->share(j->data, w + 1, &j->stop);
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

void pool_post(pool_job *j)
{
    j->nworkers = 0;
    j->stop.store(0);
    j->finished.store(0);
    worker_pool *p = j->shares > 1 ? pool_get(j->shares - 1) : NULL;
    if (!p)
        return;
    j->nworkers = p->n < j->shares - 1 ? p->n : j->shares - 1;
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

// Yields at first (the workers usually end within microseconds of the main
// thread), then sleeps in steps of 0.1 ms.
void pool_join(pool_job *j, void (*poll)(void))
{
    for (long spin = 0; j->finished.load(std::memory_order_acquire) < j->nworkers; spin++) {
        if (spin < 2000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (spin % 64 == 0)
            poll();
    }
}

void pool_stop(pool_job *j)
{
    j->stop.store(1, std::memory_order_relaxed);
    while (j->finished.load(std::memory_order_acquire) < j->nworkers)
        std::this_thread::yield();
}
