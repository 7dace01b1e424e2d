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
#include <climits>

#include "two_sample.h"
#include "progress.h"
#include "two_sample_step.h"

// Cells share a power-of-two exponent in chunks of 2^chunk_bits along the
// diagonal (by i): on a diagonal of the far tail the cells span far more
// than the range of doubles, but neighbours differ by a factor of at most
// about (m + n)^2, so a chunk's cells stay within some 2^700 of each other.
static const int chunk_bits = 4;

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

long long ts_ring_size(const ts_band *b)
{
    long long need = (ts_width(b) >> chunk_bits) + 4, size = 1;
    while (size < need)
        size <<= 1;
    return 4 * size;
}

double ts_cells(const ts_band *b)
{
    return (double) ts_width(b) * (double) (b->m + b->n);
}

// The sum of cnt cells (a few, or a tie block's) in double-double.
static dd cell_sum(const double *p, long long cnt)
{
    return cnt < 4 ? (cnt == 1 ? dd{p[0], 0} : cnt == 2 ? two_sum(p[0], p[1])
                      : dd_add(two_sum(p[0], p[1]), dd{p[2], 0}))
                   : dd_sum(p, (int) cnt);
}

// The largest cell and the least nonzero one.
static void band_range(const double *p, long long w, double *big, double *least)
{
    double b = 0, l = INFINITY;
    for (long long t = 0; t < w; t++) {
        b = p[t] > b ? p[t] : b;
        l = p[t] > 0 && p[t] < l ? p[t] : l;
    }
    *big = b;
    *least = l;
}

// The walk's running sums. Between rescalings (an epoch) the diagonal's
// factor is D0 r, D0 that at the epoch's start and r a plain double-double,
// and the mass leaving from cells at the common exponent Ec is summed in
// units of D0 2^Ec: one double-double division a step, nothing scaled.
struct ts_sums {
    scaled D0;
    dd r, exit, cut;
    long long Ec;
};

static void flush(ts_sums *a, ts_tails *out)
{
    scaled unit = a->D0;
    unit.e += a->Ec;
    if (a->exit.hi != 0)
        out->exit = sc_add(out->exit, sc_mul(sc_norm(a->exit, 0), unit));
    if (a->cut.hi != 0)
        out->cut = sc_add(out->cut, sc_mul(sc_norm(a->cut, 0), unit));
    a->D0 = sc_mul(a->D0, sc_norm(a->r, 0));
    a->r = dd{1, 0};
    a->exit = a->cut = dd{0, 0};
}

// Cells of mass x 2^e (times the diagonal's factor) leave, on a real side
// or through the cut. A mass off the common exponent, or so small that x r
// could underflow, goes to the scaled sums directly.
static void leave(ts_sums *a, dd x, long long e, bool real, ts_tails *out)
{
    if (x.hi == 0)
        return;
    if (e == a->Ec && x.hi > 0x1p-500) {
        dd y = dd_mul(x, a->r);
        if (real)
            a->exit = dd_add(a->exit, y);
        else
            a->cut = dd_add(a->cut, y);
        return;
    }
    scaled unit = sc_mul(a->D0, sc_norm(a->r, 0));
    unit.e += e;
    scaled v = sc_mul(sc_norm(x, 0), unit);
    if (real)
        out->exit = sc_add(out->exit, v);
    else
        out->cut = sc_add(out->cut, v);
}

// The exponents of the chunks in use, in a ring of a power-of-two size (the
// band only moves up), and the chunks whose exponent differs from the one
// below, as of the last rescaling (a chunk entered since takes its
// neighbour's): nearly always none, else a few at the band's edges.
struct ts_ring {
    long long *ex, mask;
    long long *steps, nsteps;
    long long *scratch;  // two arrays of mask + 1, for rescale()
    long long &at(long long c) { return ex[c & mask]; }
};

// Cells i0 .. i1 (at p[0 ..]) leave, chunk by chunk.
static void leave_cells(ts_sums *a, ts_ring *ring, const double *p, long long i0, long long i1,
                        bool real, ts_tails *out)
{
    for (long long i = i0; i <= i1;) {
        long long c = i >> chunk_bits, end = ((c + 1) << chunk_bits) - 1;
        if (end > i1)
            end = i1;
        leave(a, cell_sum(p + (i - i0), end - i + 1), ring->at(c), real, out);
        i = end + 1;
    }
}

// Rescales the cells L .. H (at p[0 ..]) by powers of two. Chunks whose
// cells all stay well inside the range of doubles at the common exponent Ec
// keep it (nearly always all of them: then nothing moves); the others take
// their own, that of their largest cell. A cell may fall by 2^500 before
// the next rescaling, so the least must be 2^-400 or more at Ec. Ec follows
// the largest cell only once it is 2^200 away. Returns false if every cell
// is 0.
static bool rescale(double *p, long long L, long long H, ts_ring *ring, ts_sums *a)
{
    long long c0 = L >> chunk_bits, c1 = H >> chunk_bits;
    long long *hb = ring->scratch, *lb = ring->scratch + (ring->mask + 1);
    long long top = LLONG_MIN;
    for (long long c = c0; c <= c1; c++) {
        long long i = c << chunk_bits > L ? c << chunk_bits : L;
        long long end = ((c + 1) << chunk_bits) - 1 < H ? ((c + 1) << chunk_bits) - 1 : H;
        double big, least;
        band_range(p + (i - L), end - i + 1, &big, &least);
        hb[c - c0] = big > 0 ? (long long) std::ilogb(big) + ring->at(c) : LLONG_MIN;
        lb[c - c0] = big > 0 ? (long long) std::ilogb(least) + ring->at(c) : LLONG_MIN;
        top = hb[c - c0] > top ? hb[c - c0] : top;
    }
    if (top == LLONG_MIN)
        return false;
    long long Ec = a->Ec;
    if (top > Ec + 200 || top < Ec - 200)
        Ec = top;
    for (long long c = c0; c <= c1; c++) {
        long long to = Ec;
        if (hb[c - c0] != LLONG_MIN && (lb[c - c0] < Ec - 400 || hb[c - c0] > Ec + 200))
            to = hb[c - c0];
        long long d = ring->at(c) - to;
        if (d != 0 && hb[c - c0] != LLONG_MIN) {
            long long i = c << chunk_bits > L ? c << chunk_bits : L;
            long long end = ((c + 1) << chunk_bits) - 1 < H ? ((c + 1) << chunk_bits) - 1 : H;
            double *q = p + (i - L);
            // a factor of 2^d itself overflows past 2^1023 (subnormal cells)
            if (d > -1000 && d < 1000) {
                double f = std::ldexp(1.0, (int) d);
                for (long long t = 0; t <= end - i; t++)
                    q[t] *= f;
            } else {
                int dd = d < -2200 ? -2200 : d > 2200 ? 2200 : (int) d;
                for (long long t = 0; t <= end - i; t++)
                    q[t] = std::ldexp(q[t], dd);
            }
        }
        ring->at(c) = to;
    }
    ring->nsteps = 0;
    for (long long c = c0 + 1; c <= c1; c++)
        if (ring->at(c) != ring->at(c - 1))
            ring->steps[ring->nsteps++] = c;
    a->Ec = Ec;
    return true;
}

// The band's bounds lo, hi on diagonal s, as the walk tracks them.
static void block_bounds(const ts_band *b, long long s, long long *lo, long long *hi)
{
    long long N = b->m + b->n;
    *lo = floor_div(s * b->m - b->klo, N) + 1;
    *hi = floor_div(s * b->m + b->khi - 1, N);
}

void ts_walk(const ts_band *b, double *buf0, double *buf1, long long *exps, double base,
             ts_tails *out)
{
    const long long m = b->m, n = b->n, N = m + n;
    out->stay = out->exit = out->cut = sc_zero();

    // lo: least i with i N - s m > -klo; rlo = lo N - s m + klo in 1 .. N.
    long long lo = floor_div(-b->klo, N) + 1, rlo = lo * N + b->klo;
    // hi: largest i with i N - s m < khi; rhi = khi + s m - hi N in 1 .. N.
    long long hi = floor_div(b->khi - 1, N), rhi = b->khi - hi * N;

    // A step's weights sum to N - s: they are scaled by 2^-e, e chosen so
    // that the product of (N - s) 2^-e so far (grow) stays in [1, 2). Then
    // the cells stay within a factor 2 of the probabilities, and r within
    // [1/2, 1]. The rescaling keeps each chunk's cells within the range of
    // doubles: a step changes a cell against its neighbours by a factor of
    // at most N, so it comes before that could add up to 2^500.
    int every = (int) (500 / std::log2((double) N + 1));
    if (every < 1)
        every = 1;
    double grow = 1;

    // p points at cell L in the buffer `in`; the next diagonal goes to `to`
    double *in = buf0, *to = buf1, *p = buf0 + 1;
    p[-1] = 0;
    p[0] = 1;
    p[1] = 0;
    long long L = 0, H = 0;
    long long quarter = ts_ring_size(b) / 4;
    ts_ring ring = {exps, quarter - 1, exps + quarter, 0, exps + 2 * quarter};
    ring.at(0) = 0;
    ts_sums a = {sc_norm(dd{1, 0}, 0), dd{1, 0}, dd{0, 0}, dd{0, 0}, 0};

    // the next check of the real sides (the end of a tie block), and their
    // bounds there
    long long block = 0, check = b->blocks ? (b->nblocks > 0 ? b->blocks[0] : N) : 1;
    long long lo_end = 0, hi_end = 0;
    if (b->blocks)
        block_bounds(b, check, &lo_end, &hi_end);
    double pending = 0, done = 0;
    const bool lo_real = b->lo_real, hi_real = b->hi_real;

    for (long long s = 0; s < N; s++) {
        long long s1 = s + 1;
        long long Lc = L > s1 - n ? L : s1 - n, Hc = H + 1 < m ? H + 1 : m;
        long long w = Hc - Lc + 1;
        double *q = to + 1;
        // a chunk entered at the top starts at its neighbour's exponent
        if (Hc > H && (Hc & ((1 << chunk_bits) - 1)) == 0)
            ring.at(Hc >> chunk_bits) = ring.at((Hc >> chunk_bits) - 1);
        int e = std::ilogb(grow * (double) (N - s));
        double f = std::ldexp(1.0, -e);
        grow = grow * (double) (N - s) * f;
        ts_step(q, p + (Lc - L) - 1, p + (Lc - L), (int) w, (double) (m - Lc + 1) * f,
                (double) (n - s + Lc) * f, f);
        // the first cell of a chunk whose neighbour below has another
        // exponent: its share from there, brought to this chunk's
        for (long long r = 0; r < ring.nsteps; r++) {
            long long c = ring.steps[r], i = c << chunk_bits;
            if (i < Lc || i > Hc || i - 1 < L)
                continue;
            long long d = ring.at(c - 1) - ring.at(c);
            if (d < -2000)
                d = -2000;
            double below = std::ldexp(p[i - 1 - L], (int) d);
            q[i - Lc] = below * ((double) (m - i + 1) * f) + p[i - L] * ((double) (n - s + i) * f);
        }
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
        a.r = dd_div_d(a.r, (double) (N - s) * f);

        // Within a tie block a real side is checked only at its end; but a
        // cell above that end's band stays above (i never falls), and one
        // more than the steps left below it cannot climb back: their paths
        // leave there for certain, so they leave now.
        long long blo = lo, bhi = hi;
        if (b->blocks) {
            if (lo_real)
                blo = lo_end - (check - s1);
            if (hi_real)
                bhi = hi_end;
            if (s1 == check && ++block < b->nblocks) {
                check += b->blocks[block];
                block_bounds(b, check, &lo_end, &hi_end);
            }
        }
        long long nl = Lc, nh = Hc;
        if (blo > Lc) {
            nl = blo;
            leave_cells(&a, &ring, q, Lc, blo <= Hc ? blo - 1 : Hc, lo_real, out);
        }
        if (bhi < Hc) {
            nh = bhi;
            long long from = bhi + 1 > nl ? bhi + 1 : nl;
            if (from <= Hc)
                leave_cells(&a, &ring, q + (from - Lc), from, Hc, hi_real, out);
        }
        double *t = in;
        in = to;
        to = t;
        if (nl > nh) {
            flush(&a, out);
            return;  // every path has left
        }
        p = q + (nl - Lc);
        L = nl;
        H = nh;
        p[-1] = 0;
        p[H - L + 1] = 0;

        if (s1 % every == 0 || s1 == N) {
            flush(&a, out);
            if (!rescale(p, L, H, &ring, &a))
                return;
        }
        pending += (double) w;
        if (pending > poll_work) {
            done += pending;
            pending = 0;
            progress_at(base + done);
            progress_poll();
        }
    }
    // at (m, n); the last diagonal flushed the sums
    scaled unit = a.D0;
    unit.e += ring.at(m >> chunk_bits);
    out->stay = sc_mul(sc_norm(dd{p[0], 0}, 0), unit);
}
