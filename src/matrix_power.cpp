// The matrix power evaluator K0(): P(D_n < d) as the centre element of H^n,
// by banded double-double squarings and then dense ones, and the band
// algebra it runs on.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cmath>
#include <climits>
#include <cstring>

#include "double_double.h"
#include "column_dd.h"
#include "factorial_ratio.h"
#include "matrix_power.h"
#include "order_one.h"
#include "cost_model.h"
#include "dense_product.h"
#include "options.h"
#include "progress.h"




// ---------------------------------------------------------------------------
// K0: the centre element of H^n.
//
// Every power of H is persymmetric (H[i][j] = H[m-1-j][m-1-i]), so a square
// needs only its elements with i + j <= m - 1; the rest are mirrored. Only
// e_c' H^n e_c is wanted (c = k - 1, the centre): H^(2^j) is formed for
// j < L = floor(log2 n), the set bits of n below L are applied to the row
// vector e_c', and the top power H^(2^L) = (H^(2^(L-1)))^2 enters as one more
// vector product and a dot product with column c.
//
// Accuracy: a relative error made in squaring j is doubled by every later
// squaring, and an error in the entries of H is multiplied by n. So H is
// built in double-double, and the first squarings are done in double-double
// too. Those early powers are numerically banded (H^q has q superdiagonals,
// and its entries fall like q^g / g! below the diagonal), so they are held
// as bands, which keeps them cheap. Later squarings run in double through
// mm_product. H and its powers are nearly Toeplitz, so the rounding errors
// of one diagonal share their sign and do not average out: left alone they
// act like a perturbation of the dominant eigenvalue, about 1e-17 relative
// per squaring, that the remaining squarings multiply by up to n. The
// rounding to double of the last double-double power and each double
// squaring therefore get a scalar factor, carried beside the exponent, that
// makes the sum of all elements exact (from the exact operand, in
// double-double, in O(m^2)); what is left is about 1e-14 up to n = 1e6.
//
// Scaling: the powers and the row vector carry 64-bit binary exponents and
// are rescaled by exact powers of two whenever their largest element leaves
// 2^-256 .. 2^256, so no element leaves the double range and the scaling
// adds no rounding.
// ---------------------------------------------------------------------------

namespace {

// Entries below this fraction of a row's scale are dropped from the bands:
// far below what double-double resolves.
const double band_drop = 1e-32;


// A banded double-double matrix: element (i, j) for -lo <= j - i <= hi at
// i*w + (j - i + lo), w = lo + hi + 1; elements outside the matrix are 0.
// sh, sl: the Dekker halves of h, for the matrix on the right of a product.
struct band {
    int lo, hi, w;
    double *h, *l, *sh, *sl;
};

} // namespace

// Lower width of the band of H^q: its entries at i - j = o are at most
// q^(o+q) / (o+q)!, those of the Toeplitz matrix that bounds H elementwise;
// offsets whose bound is below `drop` times the largest are left out.
int lower_width(double q, int m, double drop)
{
    double term = 1, top = 1;
    int g = 0;
    while (true) {
        g++;
        term *= q / g;
        if (term > top)
            top = term;
        if ((g > q && term < drop * top) || g - q > m)
            break;
    }
    int o = g - (int) q - 1;
    return o < m - 1 ? o : m - 1;
}

// How many of the first squarings run in double-double. With the scalar
// corrections below, the later squarings and the rounding to double add
// little, so a few suffice; the bands of H^(2^j) widen with j. At most 8,
// since the bands are not rescaled.
#ifndef VEMDAR_DD_SQUARINGS
#define VEMDAR_DD_SQUARINGS 3
#endif
static const int dd_squarings = VEMDAR_DD_SQUARINGS;

struct k0_state {
    int n, k, m;
    double h;
    double *block, *V, *W, *r, *a, *tw;
    double s;
    squaring_plan plan;
    // log of the result, kept where s underflows (want_log: skip no work
    // for a result that is 0 in double)
    double lg;
    int want_log;
};

// Rows of an O(m)-per-row loop between polls.
static int rows_per_poll_linear(double per_row)
{
    double rows = poll_work / (per_row + 1);
    return rows < 1 ? 1 : (rows > INT_MAX ? INT_MAX : (int) rows);
}

// H in double-double as a band of lower width lo: one value per diagonal,
// 1/g! by successive divisions, plus the first column and last row
// c[i] = (1 - h^(i+1)) / (i+1)! and the corner c[m-1].
static void build_band(band &B, int m, double h, double *cw, double *fw)
{
    // cw: c as 2m doubles (hi, lo); fw: 1/g! for g = 0 .. lo + 1, hi and lo.
    column_dd col(h);
    fw[0] = 1;
    fw[1] = 0;
    for (int i = 0; i < m; i++) {
        dd c = col.next(i);
        if (i + 1 <= B.lo + 1) {
            fw[2 * (i + 1)] = col.q.hi;
            fw[2 * (i + 1) + 1] = col.q.lo;
        }
        if (i < m - 1) {
            cw[2 * i] = c.hi;
            cw[2 * i + 1] = c.lo;
        }
    }
    // 2h - 1 is exact for h in (1/2, 1]
    dd corner = col.corner(h > 0.5 ? dd_pow(dd{2 * h - 1, 0}, m) : dd{0, 0});
    cw[2 * (m - 1)] = corner.hi;
    cw[2 * (m - 1) + 1] = corner.lo;

    for (int i = 0; i < m; i++) {
        for (int o = -B.lo; o <= B.hi; o++) {
            int j = i + o;
            if (j < 0 || j >= m)
                continue;
            double vh, vl;
            if (i == m - 1) {
                vh = cw[2 * (m - 1 - j)];
                vl = cw[2 * (m - 1 - j) + 1];
            } else if (j == 0) {
                vh = cw[2 * i];
                vl = cw[2 * i + 1];
            } else {
                vh = fw[2 * (i - j + 1)];
                vl = fw[2 * (i - j + 1) + 1];
            }
            size_t at = (size_t) i * B.w + (o + B.lo);
            B.h[at] = vh;
            B.l[at] = vl;
        }
    }
}

static void band_split(band &B, int m)
{
    size_t len = (size_t) m * B.w;
#ifdef FP_FAST_FMA
    (void) len;
#else
    for (size_t t = 0; t < len; t++)
        split(B.h[t], B.sh[t], B.sl[t]);
#endif
}

// C = A^2 in double-double on the bands, elements with i + j <= m - 1
// computed and the rest mirrored. C's arrays must be zero on entry.
static void band_square(const band &A, band &C, int m)
{
    double per_row = 20.0 * A.w * C.w;
    int poll = rows_per_poll_linear(per_row);
    auto term = [&](int i, int l, int j0, int j1) {
        double *crow_h = C.h + (size_t) i * C.w, *crow_l = C.l + (size_t) i * C.w;
        size_t at = (size_t) i * A.w + (l - i + A.lo);
        double ah = A.h[at], al = A.l[at];
        if (ah == 0)
            return;
        int len = j1 - j0 + 1;
        double *__restrict__ ch = crow_h + (j0 - i + C.lo);
        double *__restrict__ cl = crow_l + (j0 - i + C.lo);
        size_t from = (size_t) l * A.w + (j0 - l + A.lo);
        const double *__restrict__ bh = A.h + from;
        const double *__restrict__ bl = A.l + from;
#ifdef FP_FAST_FMA
        for (int t = 0; t < len; t++) {
            double p = ah * bh[t];
            double e = std::fma(ah, bh[t], -p) + (ah * bl[t] + al * bh[t]);
            double s = ch[t] + p, bb = s - ch[t];
            double u = (ch[t] - (s - bb)) + (p - bb);
            ch[t] = s;
            cl[t] += u + e;
        }
#else
        double ahh = A.sh[at], ahl = A.sl[at];
        const double *__restrict__ bsh = A.sh + from;
        const double *__restrict__ bsl = A.sl + from;
        for (int t = 0; t < len; t++) {
            double p = ah * bh[t];
            double e = ((ahh * bsh[t] - p) + ahh * bsl[t] + ahl * bsh[t]) + ahl * bsl[t];
            e += ah * bl[t] + al * bh[t];
            double s = ch[t] + p, bb = s - ch[t];
            double u = (ch[t] - (s - bb)) + (p - bb);
            ch[t] = s;
            cl[t] += u + e;
        }
#endif
    };
    auto row_done = [&](int i, int jlo, int jhi) {
        double *ch = C.h + (size_t) i * C.w + (jlo - i + C.lo);
        double *cl = C.l + (size_t) i * C.w + (jlo - i + C.lo);
        for (int t = 0; t <= jhi - jlo; t++) {
            dd v = fast_two_sum(ch[t], cl[t]);
            ch[t] = v.hi;
            cl[t] = v.lo;
        }
    };
    band_square_terms(m, A.lo, A.hi, C.lo, C.hi, poll, term, row_done);
    mirror_band(C.h, C.l, m, C.lo, C.hi, C.w);
}

void mirror_band(double *x, double *y, int m, int lo, int hi, int w)
{
    for (int i = 0; i < m; i++) {
        for (int o = -lo; o <= hi; o++) {
            int j = i + o;
            if (j < 0 || j >= m || i + j <= m - 1)
                continue;
            size_t to = (size_t) i * w + (o + lo);
            size_t from = (size_t) (m - 1 - j) * w + (o + lo);
            x[to] = x[from];
            y[to] = y[from];
        }
    }
}

// out = r A on the band (its leading parts), length m.
static void band_vector(const double *r, const band &A, double *out, int m)
{
    for (int j = 0; j < m; j++)
        out[j] = 0;
    for (int i = 0; i < m; i++) {
        double x = r[i];
        if (x == 0)
            continue;
        int o0 = -i > -A.lo ? -i : -A.lo;
        int o1 = m - 1 - i < A.hi ? m - 1 - i : A.hi;
        const double *row = A.h + (size_t) i * A.w + A.lo;
        for (int o = o0; o <= o1; o++)
            out[i + o] += x * row[o];
    }
}

static double band_at(const band &A, int i, int j)
{
    int o = j - i;
    return (o < -A.lo || o > A.hi) ? 0 : A.h[(size_t) i * A.w + (o + A.lo)];
}

// out = r V for a dense V.
static void dense_vector(const double *r, const double *V, double *out, int m)
{
    int poll = rows_per_poll_linear((double) m);
    for (int j = 0; j < m; j++)
        out[j] = 0;
    for (int i = 0; i < m; i++) {
        if (i > 0 && i % poll == 0)
            progress_poll();
        double x = r[i];
        if (x == 0)
            continue;
        const double *row = V + (size_t) i * m;
        for (int j = 0; j < m; j++)
            out[j] += x * row[j];
    }
}

// Largest element of rows x cols.
static double largest(const double *x, int rows, int cols)
{
    int poll = rows_per_poll_linear((double) cols);
    double big = 0;
    for (int i = 0; i < rows; i++) {
        if (i > 0 && i % poll == 0)
            progress_poll();
        const double *row = x + (size_t) i * cols;
        for (int j = 0; j < cols; j++)
            big = row[j] > big ? row[j] : big;
    }
    return big;
}

bool normalise(double *x, double *y, int rows, int cols, double big, long long *e)
{
    if (big == 0)
        return false;
    int s = std::ilogb(big);
    if (s >= -256 && s <= 256)
        return true;
    int poll = rows_per_poll_linear((double) cols);
    // Two exact factors: s lies within [-1074, 1023].
    double f1 = s < -1000 ? 0x1p1000 : 1;
    double f2 = std::ldexp(1.0, s < -1000 ? -(s + 1000) : -s);
    for (int i = 0; i < rows; i++) {
        if (i > 0 && i % poll == 0)
            progress_poll();
        double *row = x + (size_t) i * cols;
        for (int j = 0; j < cols; j++)
            row[j] = (row[j] * f1) * f2;
        if (y) {
            row = y + (size_t) i * cols;
            for (int j = 0; j < cols; j++)
                row[j] = (row[j] * f1) * f2;
        }
    }
    *e += s;
    return true;
}

// In tiles so that the column-wise reads stay in cache.
void mirror(double *W, int m)
{
    const int tile = 32;
    int poll = rows_per_poll_linear((double) m * tile);
    for (int ib = 0, count = 0; ib < m; ib += tile, count++) {
        if (count > 0 && count % poll == 0)
            progress_poll();
        int ie = ib + tile < m ? ib + tile : m;
        int jstart = m - ie > 0 ? m - ie : 0;
        for (int jb = jstart - jstart % tile; jb < m; jb += tile) {
            int je = jb + tile < m ? jb + tile : m;
            for (int i = ib; i < ie; i++) {
                double *row = W + (size_t) i * m;
                int j0 = jb > m - i ? jb : m - i;
                for (int j = j0; j < je; j++)
                    row[j] = W[(size_t) (m - 1 - j) * m + (m - 1 - i)];
            }
        }
    }
}

// Row sums of the rows x len array x (stride len) in double-double into tw
// (2 rows doubles), polling every `poll` rows; their total goes to total[0]
// + total[1], and *big, if given, is raised to the largest element.
void dd_row_sums(const double *x, int rows, int len, double *tw, int poll, double *big,
                 double *total)
{
    dd acc = {0, 0};
    for (int i = 0; i < rows; i++) {
        if (i > 0 && i % poll == 0)
            progress_poll();
        dd t = dd_sum(x + (size_t) i * len, len, big);
        tw[2 * i] = t.hi;
        tw[2 * i + 1] = t.lo;
        acc = dd_add(acc, t);
    }
    total[0] = acc.hi;
    total[1] = acc.lo;
}

// Row sums of V, and its largest element in *big.
static dd row_sums(const double *V, int m, double *tw, double *big)
{
    double t[2];
    *big = 0;
    dd_row_sums(V, m, m, tw, rows_per_poll_linear(6.0 * m), big, t);
    return dd{t[0], t[1]};
}

// Row sums follow their matrix when it is rescaled by 2^-s (exactly).
static void scale_sums(double *tw, int m, long long s)
{
    if (s == 0)
        return;
    for (int i = 0; i < 2 * m; i++)
        tw[i] = std::ldexp(tw[i], (int) -s);
}

void band_to_dense(const double *b, int m, int lo, int hi, int w, double *V)
{
    int poll = rows_per_poll_linear((double) w);
    for (int i = 0; i < m; i++) {
        if (i > 0 && i % poll == 0)
            progress_poll();
        for (int o = -lo; o <= hi; o++)
            if (i + o >= 0 && i + o < m)
                V[(size_t) i * m + (i + o)] = b[(size_t) i * w + (o + lo)];
    }
}

void plan_squarings(int n, int m, double drop, int max_band, int ratio, squaring_plan &p)
{
    int L = 0;
    while (L < 31 && (n >> (L + 1)) > 0)
        L++;
    int J = L - 1 < max_band ? L - 1 : max_band;
    if (J < 0)
        J = 0;
    int wmax = 0;
    for (int j = 0; j <= J; j++) {
        double q = std::ldexp(1.0, j);
        p.lo[j] = lower_width(q, m, drop);
        p.hi[j] = (1 << j) < m - 1 ? (1 << j) : m - 1;
        if (j > 0 && ratio * (p.lo[j] + p.hi[j] + 1) > m) {
            J = j - 1;
            break;
        }
        if (p.lo[j] + p.hi[j] + 1 > wmax)
            wmax = p.lo[j] + p.hi[j] + 1;
    }
    p.L = L;
    p.J = J;
    p.wmax = wmax;
}

// A band wider than a quarter of the order saves nothing over the dense
// product and costs twenty times as much in double-double: the squarings
// stop short of it (small n, whose error is small anyway).
static void plan_k0(int n, int m, squaring_plan &p)
{
    plan_squarings(n, m, band_drop, dd_squarings, 4, p);
}

// Work units (multiply-adds of the dense product, or their time's worth)
// of the steps that dominate: a squaring on the bands (about half the rows,
// some twenty operations a term), a dense squaring (the elements on and
// above the anti-diagonal), and n! in double-double (factorial_weight a
// factor).
static double band_square_work(int m, int wa, int wc)
{
    return 10.0 * wa * (double) wc * m;
}

static double dense_square_work(int m)
{
    return 0.5 * (double) m * (double) m * ((double) m + 1);
}

static double k0_work(int n, int m, const squaring_plan &p)
{
    double w = n < factorial_stirling_n ? factorial_weight * n : 0;
    for (int j = 0; j < p.L - 1; j++) {
        if (j + 1 <= p.J)
            w += band_square_work(m, p.lo[j] + p.hi[j] + 1, p.lo[j + 1] + p.hi[j + 1] + 1);
        else
            w += dense_square_work(m);
    }
    return w;
}

static SEXP k0_step(void *data)
{
    k0_state *z = (k0_state *) data;
    const int n = z->n, m = z->m, c = z->k - 1;
    const double h = z->h;

    const squaring_plan &pl = z->plan;
    const int L = pl.L, J = pl.J, wmax = pl.wmax;
    const int *lo = pl.lo, *hi = pl.hi;
    bool dense = L - 1 > J;
    double acc = 0; // work units done, for the progress bar

    // Memory: the dense V and W when needed; the bands (six arrays of m*wmax
    // for the squarings, plus c and 1/g! while building) inside W when they
    // fit, else on their own; r and a, two vectors of m.
    size_t mm = (size_t) m * m, bandlen = (size_t) m * wmax;
    size_t need = 6 * bandlen + 2 * (size_t) m + 2 * (size_t) (lo[0] + 2);
    z->r = (double *) R_chk_calloc((size_t) 4 * m, sizeof(double));
    z->a = z->r + m;
    z->tw = z->r + 2 * m;
    double *blk;
    if (dense) {
        z->V = (double *) R_chk_calloc(mm, sizeof(double));
        z->W = (double *) R_chk_calloc(need > mm ? need : mm, sizeof(double));
        blk = z->W;
    } else {
        z->block = (double *) R_chk_calloc(need, sizeof(double));
        blk = z->block;
    }
    band A = {lo[0], hi[0], lo[0] + hi[0] + 1, blk, blk + bandlen,
              blk + 2 * bandlen, blk + 3 * bandlen};
    band C = {0, 0, 0, blk + 4 * bandlen, blk + 5 * bandlen, NULL, NULL};
    double *cw = blk + 6 * bandlen, *fw = cw + 2 * m;
    build_band(A, m, h, cw, fw);
    band_split(A, m);

    double *r = z->r, *a = z->a;
    r[c] = 1;
    long long er = 0, ev = 0;
    // Scalar factors carried beside the exponents: the true vector is
    // r 2^er gr and the true power V 2^ev gv.
    dd gr = {1, 0}, gv = {1, 0};
    z->s = 0;

    if (L == 0) {
        // n = 1: the centre of H itself.
        size_t at = (size_t) c * A.w + A.lo;
        z->s = A.h[at] + A.l[at];
        z->lg = std::log(z->s);
        return R_NilValue;
    }

    for (int j = 0; j < L; j++) {
        progress_poll();
        bool in_band = j <= J;
        // Apply bit j; at the top, one more product stands for half of
        // H^(2^L), the other half is column c.
        int times = ((n >> j) & 1) + (j == L - 1);
        for (int t = 0; t < times; t++) {
            if (in_band)
                band_vector(r, A, a, m);
            else
                dense_vector(r, z->V, a, m);
            er += ev;
            gr = dd_mul(gr, gv);
            double *tmp = r;
            r = a;
            a = tmp;
            if (!normalise(r, NULL, 1, m, largest(r, 1, m), &er))
                return R_NilValue; // all zero: the answer is 0
        }
        if (j == L - 1) {
            double s = 0;
            for (int i = 0; i < m; i++)
                s += r[i] * (in_band ? band_at(A, i, c) : z->V[(size_t) i * m + c]);
            er += ev;
            if (s == 0)
                return R_NilValue;
            // Results of at most about 2^-1100 are 0 in double: skip n!.
            double lg = std::log2(s) + (double) er +
                (std::lgamma((double) n + 1) - n * std::log((double) n)) / std::log(2.0);
            if (lg < -1200 && !z->want_log)
                return R_NilValue;
            dd f;
            long long ef;
            progress_segment(acc, acc + (n < factorial_stirling_n ? factorial_weight * n : 0));
            factorial_ratio_dd(n, &f.hi, &f.lo, &ef);
            dd v = dd_mul(dd_mul_d(f, s), in_band ? gr : dd_mul(gr, gv));
            long long e = er + ef;
            z->lg = std::log(v.hi) + (double) e * std::log(2.0);
            if (e < -4000)
                e = -4000;
            if (e > 4000)
                e = 4000;
            z->s = std::ldexp(v.hi, (int) e);
            return R_NilValue;
        }
        if (j + 1 <= J) {
            // Next power in double-double on the bands.
            C.lo = lo[j + 1];
            C.hi = hi[j + 1];
            C.w = C.lo + C.hi + 1;
            std::memset(C.h, 0, (size_t) m * C.w * sizeof(double));
            std::memset(C.l, 0, (size_t) m * C.w * sizeof(double));
            double bw = band_square_work(m, A.w, C.w);
            progress_segment(acc, acc + bw);
            band_square(A, C, m);
            acc += bw;
            // C becomes the new A, in A's arrays.
            A.lo = C.lo;
            A.hi = C.hi;
            A.w = C.w;
            std::memcpy(A.h, C.h, (size_t) m * C.w * sizeof(double));
            std::memcpy(A.l, C.l, (size_t) m * C.w * sizeof(double));
            band_split(A, m);
        } else {
            if (j == J) {
                // Leave the bands: V = the current power, dense.
                double *V = z->V; // zero-filled by the allocator
                band_to_dense(A.h, m, A.lo, A.hi, A.w, V);
                ev = 0;
                // Rounding a nearly Toeplitz matrix to double errs alike
                // along each diagonal, an error that the remaining powers
                // multiply by n / 2^J; a scalar that keeps the sum of all
                // elements exact takes out most of it.
                {
                    dd want = {0, 0};
                    for (int i = 0; i < m; i++) {
                        dd t = dd_sum(A.l + (size_t) i * A.w, A.w);
                        want = dd_add(want, dd_add(dd_sum(A.h + (size_t) i * A.w, A.w), t));
                    }
                    double big;
                    gv = dd_div(want, row_sums(V, m, z->tw, &big));
                    long long e0 = ev;
                    normalise(V, NULL, m, m, big, &ev);
                    scale_sums(z->tw, m, ev - e0);
                }
            }
            // The rounding errors of a square share their sign along its
            // diagonals and so barely average out; their net effect, which
            // every later squaring doubles, is mostly a common factor. A
            // scalar that makes the sum of all elements exact, known from
            // the row sums of V in double-double, takes it out. The row sums
            // of the square serve the next squaring in turn.
            dd want = dd_square_sum(z->tw, m);
            double sw = dense_square_work(m);
            progress_segment(acc, acc + sw);
            mm_product(z->V, z->V, z->W, m, 1);
            acc += sw;
            progress_segment(acc, acc);
            mirror(z->W, m);
            double big;
            gv = dd_mul(dd_mul(gv, gv), dd_div(want, row_sums(z->W, m, z->tw, &big)));
            double *tmp = z->V;
            z->V = z->W;
            z->W = tmp;
            ev *= 2;
            long long e0 = ev;
            if (!normalise(z->V, NULL, m, m, big, &ev))
                return R_NilValue;
            scale_sums(z->tw, m, ev - e0);
        }
    }
    return R_NilValue;
}

static void k0_free(void *data, Rboolean jump)
{
    k0_state *z = (k0_state *) data;
    R_chk_free(z->block);
    R_chk_free(z->V);
    R_chk_free(z->W);
    R_chk_free(z->r);
    z->block = z->V = z->W = z->r = z->a = z->tw = NULL;
}

// K0() and, in *lg where lg is not NULL, the log of the result, finite
// where the result underflows to 0.
double K0_log(int n, double d, double *lg)
{
    double nd = d * (double) n;
    // Outside the domain: n < 1, and the cast of a NaN product to int is
    // undefined. A finite d whose product overflows is too large, below.
    if (n < 1 || !std::isfinite(d) || nd < 0) {
        if (lg)
            *lg = NA_REAL;
        return NA_REAL;
    }
    if (nd >= (double) ((matrix_max_order + 1) / 2))
        Rf_error("n*d = %g needs a matrix of order over %d, beyond the matrix method",
                 nd, matrix_max_order);
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    // order one: the closed form, with 2nd - 1 formed exactly
    if (m == 1) {
        double l;
        double r1 = order_one(d, (double) n, (double) n, &l);
        if (lg)
            *lg = l;
        return r1;
    }
    k0_state z = {n, k, m, (double) k - nd, NULL, NULL, NULL, NULL, NULL, NULL, 0, {},
                  -INFINITY, lg != NULL};

    plan_k0(n, m, z.plan);
    progress_run(k0_work(n, m, z.plan), "matrix power", k0_step, &z, k0_free, &z);
    if (lg)
        *lg = z.s > 1e-300 ? std::log(z.s) : z.lg;
    return z.s;
}

extern "C" double K0(int n, double d)
{
    options_read();
    return K0_log(n, d, NULL);
}
