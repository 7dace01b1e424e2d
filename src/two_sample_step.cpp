// One step of the two-sample band walk, the loop that takes nearly all of
// its time: q[t] = pl[t] (a0 - t f) + pr[t] (b0 + t f). The weights are
// whole numbers below 2^53 times a power of two f, exact in double, and
// every path does the same two products and one sum per cell in the same
// order (no fused multiply-add), so the result is the same bit for bit
// whichever path runs.
#include "no_contract.h"
#include "two_sample_step.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

static void step_plain(double *__restrict q, const double *__restrict pl,
                       const double *__restrict pr, int w, double a0, double b0, double f)
{
    for (int t = 0; t < w; t++)
        q[t] = pl[t] * (a0 - (double) t * f) + pr[t] * (b0 + (double) t * f);
}

static void step_sse2(double *__restrict q, const double *__restrict pl,
                      const double *__restrict pr, int w, double a0, double b0, double f)
{
    __m128d a = _mm_set_pd(a0 - f, a0), b = _mm_set_pd(b0 + f, b0), two = _mm_set1_pd(2 * f);
    int t = 0;
    for (; t + 2 <= w; t += 2) {
        __m128d x = _mm_mul_pd(_mm_loadu_pd(pl + t), a);
        __m128d y = _mm_mul_pd(_mm_loadu_pd(pr + t), b);
        _mm_storeu_pd(q + t, _mm_add_pd(x, y));
        a = _mm_sub_pd(a, two);
        b = _mm_add_pd(b, two);
    }
    step_plain(q + t, pl + t, pr + t, w - t, a0 - (double) t * f, b0 + (double) t * f, f);
}

__attribute__((target("avx2"))) static void step_avx2(double *__restrict q,
                                                      const double *__restrict pl,
                                                      const double *__restrict pr, int w,
                                                      double a0, double b0, double f)
{
    __m256d a = _mm256_set_pd(a0 - 3 * f, a0 - 2 * f, a0 - f, a0);
    __m256d b = _mm256_set_pd(b0 + 3 * f, b0 + 2 * f, b0 + f, b0);
    __m256d four = _mm256_set1_pd(4 * f), eight = _mm256_set1_pd(8 * f);
    int t = 0;
    // two independent vectors a turn, so that the products overlap
    __m256d a2 = _mm256_sub_pd(a, four), b2 = _mm256_add_pd(b, four);
    for (; t + 8 <= w; t += 8) {
        __m256d x = _mm256_mul_pd(_mm256_loadu_pd(pl + t), a);
        __m256d y = _mm256_mul_pd(_mm256_loadu_pd(pr + t), b);
        __m256d x2 = _mm256_mul_pd(_mm256_loadu_pd(pl + t + 4), a2);
        __m256d y2 = _mm256_mul_pd(_mm256_loadu_pd(pr + t + 4), b2);
        _mm256_storeu_pd(q + t, _mm256_add_pd(x, y));
        _mm256_storeu_pd(q + t + 4, _mm256_add_pd(x2, y2));
        a = _mm256_sub_pd(a, eight);
        b = _mm256_add_pd(b, eight);
        a2 = _mm256_sub_pd(a2, eight);
        b2 = _mm256_add_pd(b2, eight);
    }
    step_sse2(q + t, pl + t, pr + t, w - t, a0 - (double) t * f, b0 + (double) t * f, f);
}

typedef void (*step_fn)(double *, const double *, const double *, int, double, double, double);

static step_fn pick(void)
{
    return __builtin_cpu_supports("avx2") ? step_avx2 : step_sse2;
}

void ts_step(double *q, const double *pl, const double *pr, int w, double a0, double b0,
             double f)
{
    static step_fn fn = pick();
    fn(q, pl, pr, w, a0, b0, f);
}

#else

void ts_step(double *__restrict q, const double *__restrict pl, const double *__restrict pr,
             int w, double a0, double b0, double f)
{
    for (int t = 0; t < w; t++)
        q[t] = pl[t] * (a0 - (double) t * f) + pr[t] * (b0 + (double) t * f);
}

#endif
