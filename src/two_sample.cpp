// The band walk for the two-sample statistic. A cell holds w, the
// probability of reaching it inside the band divided by the diagonal's
// factor D_s = (N - s)! / N! (N = m + n): then one step is
//   w_{s+1}(i) = w_s(i - 1) (m - i + 1) + w_s(i) (n - s + i)
// with exact integer weights and no division, and D_s is carried apart in
// double-double. The cells are rescaled by powers of two (exact) before
// they could overflow. Every mass that leaves the band is a sum of positive
// terms: the upper tail is never 1 minus the lower.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>

#include "two_sample.h"
#include "progress.h"

// Poll for an interrupt about every this many cells (~0.03 s).
static const double poll_cells = 5e7;

static long long floor_div(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

static long long longest_block(const ts_band *b)
{
    long long t = 0;
    for (long long r = 0; r < b->nblocks; r++)
        if (b->blocks[r] > t)
            t = b->blocks[r];
    return t;
}

// Cells on a diagonal: at most min(m, n) + 1, and at most the band's width
// (klo + khi) / N + 1 grown by one a step between checks.
static long long ts_width(const ts_band *b)
{
    long long N = b->m + b->n, small = b->m < b->n ? b->m : b->n;
    double band = ((double) b->klo + (double) b->khi) / (double) N + 3;
    if (b->blocks)
        band += (double) longest_block(b);
    return band < (double) small + 1 ? (long long) band : small + 1;
}

long long ts_buffer_size(const ts_band *b)
{
    return ts_width(b) + 4;
}

double ts_cells(const ts_band *b)
{
    return (double) ts_width(b) * (double) (b->m + b->n);
}

// The mass of cnt cells from p, times the diagonal's factor and 2^E.
static scaled cell_mass(const double *p, long long cnt, long long E, scaled D)
{
    dd s = dd_sum(p, (int) cnt);
    return sc_mul(sc_norm(s, E), D);
}

// One step's new cells: q[t] for i = i0 + t, t < w, from the cells below
// (pl[t] holds w_s(i - 1)) and beside (pr[t] holds w_s(i)).
static void ts_step(double *__restrict q, const double *__restrict pl,
                    const double *__restrict pr, int w, double a0, double b0)
{
    for (int t = 0; t < w; t++)
        q[t] = pl[t] * (a0 - (double) t) + pr[t] * (b0 + (double) t);
}

static double band_max(const double *p, long long w)
{
    double big = 0;
    for (long long t = 0; t < w; t++)
        big = p[t] > big ? p[t] : big;
    return big;
}

void ts_walk(const ts_band *b, double *buf0, double *buf1, double base, ts_tails *out)
{
    const long long m = b->m, n = b->n, N = m + n;
    out->stay = out->exit = out->cut = sc_zero();

    // lo: least i with i N - s m > -klo; rlo = lo N - s m + klo in 1 .. N.
    long long lo = floor_div(-b->klo, N) + 1, rlo = lo * N + b->klo;
    // hi: largest i with i N - s m < khi; rhi = khi + s m - hi N in 1 .. N.
    long long hi = floor_div(b->khi - 1, N), rhi = b->khi - hi * N;

    // Rescale before the cells could grow by 2^500: a step multiplies them
    // by at most N - s.
    int every = (int) (500 / std::log2((double) N + 1));
    if (every < 1)
        every = 1;

    // p points at cell L in the buffer `in`; the next diagonal goes to `to`
    double *in = buf0, *to = buf1, *p = buf0 + 1;
    p[-1] = 0;
    p[0] = 1;
    p[1] = 0;
    long long L = 0, H = 0, E = 0;
    scaled D = sc_norm(dd{1, 0}, 0);

    // the next check of the real sides (the end of a tie block)
    long long block = 0, check = b->blocks ? (b->nblocks > 0 ? b->blocks[0] : N) : 1;
    double pending = 0, done = 0;

    for (long long s = 0; s < N; s++) {
        long long s1 = s + 1;
        long long Lc = L > s1 - n ? L : s1 - n, Hc = H + 1 < m ? H + 1 : m;
        long long w = Hc - Lc + 1;
        double *q = to + 1;
        ts_step(q, p + (Lc - L) - 1, p + (Lc - L), (int) w, (double) (m - Lc + 1),
                (double) (n - s + Lc));
        rlo -= m;
        while (rlo <= 0) {
            lo++;
            rlo += N;
        }
        rhi += m;
        while (rhi > N) {
            hi++;
            rhi -= N;
        }
        D = sc_norm(dd_div_d(dd{D.hi, D.lo}, (double) (N - s)), D.e);

        bool checked = s1 == check;
        if (checked && b->blocks) {
            block++;
            check = block < b->nblocks ? check + b->blocks[block] : N + 1;
        } else if (checked)
            check++;
        long long nl = Lc, nh = Hc;
        if ((checked || !b->lo_real) && lo > Lc) {
            nl = lo;
            long long cnt = (lo <= Hc ? lo : Hc + 1) - Lc;
            scaled mass = cell_mass(q, cnt, E, D);
            if (b->lo_real)
                out->exit = sc_add(out->exit, mass);
            else
                out->cut = sc_add(out->cut, mass);
        }
        if ((checked || !b->hi_real) && hi < Hc) {
            nh = hi;
            long long from = hi + 1 > nl ? hi + 1 : nl;
            if (from <= Hc) {
                scaled mass = cell_mass(q + (from - Lc), Hc - from + 1, E, D);
                if (b->hi_real)
                    out->exit = sc_add(out->exit, mass);
                else
                    out->cut = sc_add(out->cut, mass);
            }
        }
        double *t = in;
        in = to;
        to = t;
        if (nl > nh)
            return;  // every path has left
        p = q + (nl - Lc);
        L = nl;
        H = nh;
        p[-1] = 0;
        p[H - L + 1] = 0;

        if (s1 % every == 0 || s1 == N) {
            double big = band_max(p, H - L + 1);
            if (big == 0)
                return;
            int e;
            std::frexp(big, &e);
            double f = std::ldexp(1.0, -e);
            for (long long t = 0; t <= H - L; t++)
                p[t] *= f;
            E += e;
        }
        pending += (double) w;
        if (pending > poll_cells) {
            done += pending;
            pending = 0;
            progress_at(base + done);
            progress_poll();
        }
    }
    // at (m, n)
    out->stay = sc_mul(sc_norm(dd{p[0], 0}, E), D);
}
