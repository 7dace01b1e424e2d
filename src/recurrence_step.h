/* The vector recurrence's matrix H and its step, shared by P (K_vector() in
 * vemdar.cpp) and by its derivative in h (density.cpp), which carries
 * g = dv/dh beside v. Include after no_contract.h and <R_ext/BLAS.h>. */
#ifndef VEMDAR_RECURRENCE_STEP_H
#define VEMDAR_RECURRENCE_STEP_H

#include <cmath>

#include "progress.h"

namespace {

const int blas_one = 1;

// Column 0 of H: c[i] = (1 - h^(i+1)) / (i+1)!, i < m - 1, the corner
// c[m-1] = (1 - 2 h^m + max(0, 2h - 1)^m) / m!; f[g] = 1 / (g+1)! for
// g < m - 2 (the band factors), if f is given; and, if dc is given, the
// derivatives in h, dc[i] = -h^i / i!, dc[m-1] = 2 (max(0, 2h - 1)^(m-1) -
// h^(m-1)) / (m-1)!.
inline void build_column(int m, double h, double *c, double *dc, double *f)
{
    double p = 1, q = 1;
    for (int i = 0; i < m - 1; i++) {
        if (dc)
            dc[i] = -p * q;
        p *= h;
        q /= i + 1;
        if (f && i < m - 2)
            f[i] = q;
        c[i] = (1 - p) * q;
    }
    // here p = h^(m-1), q = 1/(m-1)!
    double s = (p + p) * h;
    double r = h > 0.5 ? std::pow(2 * h - 1, m) : 0;
    c[m - 1] = q * ((1 - s) + r) / m;
    if (dc) {
        double r1 = h > 0.5 ? std::pow(2 * h - 1, m - 1) : 0;
        dc[m - 1] = 2 * q * (r1 - p);
    }
}

// One step at factor u: v <- u H^T v and, with Deriv, g <- u (H'^T v +
// H^T g) from the old v, where H'^T v is v[m-1] dc in every element but the
// first, which is dc . v. The value lane's operations are the same either
// way. With jpoll > 0 the step polls every jpoll rows, reporting at + the
// work of the rows done (rows 1 .. j take about j (m - 1 - j/2)).
template <bool Deriv>
inline void recurrence_step(int m, const double *c, const double *dc, const double *f,
                            double *v, double *g, double u, int jpoll, double at)
{
    double vm = v[m - 1], gm = Deriv ? g[m - 1] : 0;
    double ov = v[0], og = Deriv ? g[0] : 0;
    if (Deriv)
        g[0] = (F77_CALL(ddot)(&m, dc, &blas_one, v, &blas_one) +
                F77_CALL(ddot)(&m, c, &blas_one, g, &blas_one)) * u;
    v[0] = F77_CALL(ddot)(&m, c, &blas_one, v, &blas_one) * u;
    for (int j = 1; j <= m - 2; j++) {
        if (jpoll && j % jpoll == 0) {
            progress_at(at + (double) j * ((double) m - 1 - 0.5 * (double) j));
            progress_poll();
        }
        double oldv = v[j];
        int len = m - 1 - j;
        if (Deriv) {
            double oldg = g[j];
            double wg = F77_CALL(ddot)(&len, f, &blas_one, g + j, &blas_one);
            g[j] = (((c[m - 1 - j] * gm + wg) + og) + dc[m - 1 - j] * vm) * u;
            og = oldg;
        }
        double wv = F77_CALL(ddot)(&len, f, &blas_one, v + j, &blas_one);
        v[j] = ((c[m - 1 - j] * vm + wv) + ov) * u;
        ov = oldv;
    }
    if (m > 1) {
        if (Deriv)
            g[m - 1] = u * ((og + c[0] * gm) + dc[0] * vm);
        v[m - 1] = u * (ov + c[0] * vm);
    }
}

// The pairs (d[i], n[i]) of one call, evaluated under R_UnwindProtect (in
// progress_run) so that an interrupt frees the work array on its way out.
struct pair_job {
    const double *d;
    const int *n;
    double *res;
    int count;
    size_t size;
    double *work;
    double *lres;    // logs of the results, or NULL
    const int *skip; // pairs left alone (another evaluator's), or NULL
};

inline void pair_job_free(void *data, Rboolean)
{
    pair_job *job = (pair_job *) data;
    R_chk_free(job->work);
    job->work = NULL;
}

// Between pairs: w the work of the next, base the work done before it; a
// poll once the work since the last one passes `every` (short pairs never
// poll inside).
inline void poll_between_pairs(double w, double base, double every, double *done)
{
    *done += w;
    if (*done > every) {
        progress_at(base);
        progress_poll();
        *done = 0;
    }
}

} // namespace

#endif
