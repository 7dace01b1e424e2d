/* Worker threads for the dense products and long vectors of pairs, and how
 * many to use. Main thread only: workers never call R and never call any
 * of these. */
#ifndef VEMDAR_THREAD_POOL_H
#define VEMDAR_THREAD_POOL_H

#include <atomic>

/* Threads for the next parallel phase: the call's setting (vemdar.threads,
 * else VEMDAR_THREADS), else half the CPUs the process may run on (its
 * affinity mask and cgroup CPU quota), from 1 to 1024. An R error for an
 * invalid setting. */
int threads_now(void);

/* Below this order a dense product runs on the calling thread: starting
 * threads costs more than they save: on the 15-core EPYC virtual machine
 * this was tuned on, 2 threads lost to 1 at m = 384 and won from m ~ 525
 * on. Here so that vemdar_threads() can state it. */
static const int thread_min_order = 400;

/* One parallel phase cut into shares 0 .. shares-1. share(data, t, stop)
 * computes share t; on a worker it returns early once *stop is nonzero,
 * on the main thread stop is NULL. */
struct pool_job {
    void (*share)(void *data, int t, const std::atomic<int> *stop);
    void *data;
    int shares;
    int nworkers;  // set by pool_post: workers with a share (shares 1 .. nworkers)
    std::atomic<int> stop, finished;
};

/* A job of `shares` shares of share() over data, not yet posted. */
inline void pool_job_init(pool_job *j, void (*share)(void *, int, const std::atomic<int> *),
                          void *data, int shares)
{
    j->share = share;
    j->data = data;
    j->shares = shares;
    j->nworkers = 0;
    j->stop.store(0);
    j->finished.store(0);
}

/* Hands shares 1 .. shares-1 to the pool's workers, as many as it has;
 * job->nworkers says how many were taken. The caller runs share 0 and
 * those past nworkers itself, then pool_join(). */
void pool_post(pool_job *job);

/* Waits for the workers' shares, calling poll() now and then. */
void pool_join(pool_job *job, void (*poll)(void));

/* Asks the workers to stop early and waits for them (for a cleanup on the
 * way out of an interrupt or error; a no-op once pool_join() returned). */
void pool_stop(pool_job *job);

#ifdef __cplusplus
extern "C" {
#endif
/* Stops and joins the workers (kept between products); for the library's
 * unload. */
void mm_pool_shutdown(void);
#ifdef __cplusplus
}
#endif

#endif
