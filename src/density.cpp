// The density of D_n from the two exact evaluators, by forward-mode
// differentiation. P(D_n < d) = (n!/n^n) (H^n)_{k-1,k-1}, where H depends
// on d only through h = k - n d, and only in its first column, its last row
// and their corner; dH/dh is those entries' derivatives and zero elsewhere.
// Each evaluator carries the derivative of its state in h beside the state
// (vector recurrence: (v, v') -> u (H^T v, H'^T v + H^T v'); matrix power:
// (A, A') (B, B') = (AB, A'B + AB')), and dP/dd = -n dP/dh.
//
// At d with n d a whole number t, h = 1 and m = 2t + 1: the polynomial of
// the piece to the right of d, so the derivative returned there is the
// right derivative.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/BLAS.h>
#include <cmath>
#include <climits>
#include <cstring>

#include "double_double.h"
#include "column_dd.h"
#include "density.h"
#include "factorial_ratio.h"
#include "matrix_power.h"
#include "cost_model.h"
#include "dense_product.h"
#include "options.h"
#include "progress.h"
#include "recurrence_step.h"

// The pair domain of both routines: n >= 1 and 1 <= n d with a finite
// product; the closed forms serve n d < 1.
static bool d_domain(int n, double d)
{
    double nd = d * (double) n;
    return n != NA_INTEGER && n >= 1 && std::isfinite(nd) && nd >= 1;
}

// Writes P, the density and its logarithm from s, s' (derivative in h) and
// the binary exponent e of both, for n.
static void finish(int n, double s, double ds, long long e, double *out)
{
    double mant;
    long long e2;
    factorial_ratio_d(n, &mant, &e2);
    long long et = e + e2;
    double lscale = (double) et * M_LN2 + std::log(mant);
    double dens = -ds * (double) n;
    if (et > 4000)
        et = 4000;
    if (et < -4000)
        et = -4000;
    out[0] = std::ldexp(s * mant, (int) et);
    out[1] = dens > 0 ? std::ldexp(dens * mant, (int) et) : 0;
    out[2] = dens > 0 ? std::log(dens) + lscale : R_NegInf;
}

// ---------------------------------------------------------------------------
// Vector recurrence: v <- u H^T v and v' <- u (H'^T v + H^T v') for
// u = 1/n, 2/n, .., 1 from v = e_{k-1}, v' = 0 (recurrence_step.h).
// ---------------------------------------------------------------------------

static void dK_vector(int n, double d, double *work, double base, double *out)
{
    double nd = d * (double) n;
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    double h = (double) k - nd;
    double *c = work, *dc = work + m, *v = work + 2 * m, *g = work + 3 * m,
        *f = work + 4 * m;
    build_column(m, h, c, dc, f);
    for (int j = 0; j < m; j++)
        v[j] = g[j] = 0;
    v[k - 1] = 1;

    double step = (double) m * (double) m + 2;
    double steps = poll_work / step;
    int poll = steps >= n ? 0 : (steps < 1 ? 1 : (int) steps);
    const double up = 0x1p465, down = 0x1p-465;
    long long e = 0;
    for (long long i = 1; i <= n; i++) {
        if (poll && i % poll == 0) {
            progress_at(base + (double) (i - 1) * step);
            progress_poll();
        }
        double u = (double) i / (double) n;
        recurrence_step<true>(m, c, dc, f, v, g, u, 0, 0);
        // both lanes rescaled together, by the largest magnitude (g takes
        // either sign) and in binary steps (a scale apart from K_vector's,
        // whose values keep their own)
        double big = 0;
        for (int j = 0; j < m; j++) {
            double a = std::fabs(v[j]), b = std::fabs(g[j]);
            big = a > big ? a : big;
            big = b > big ? b : big;
        }
        if (big > 0x1p465) {
            for (int j = 0; j < m; j++) {
                v[j] *= down;
                g[j] *= down;
            }
            e++;
        } else if (big < 0x1p-465) {
            if (big == 0)
                break;
            for (int j = 0; j < m; j++) {
                v[j] *= up;
                g[j] *= up;
            }
            e--;
        }
    }
    // the factors u have brought in n!/n^n already
    double s = v[k - 1], ds = g[k - 1];
    double lscale = (double) e * 465 * M_LN2;
    double dens = -ds * (double) n;
    long long et = e * 465;
    if (et > 4000)
        et = 4000;
    if (et < -4000)
        et = -4000;
    out[0] = std::ldexp(s, (int) et);
    out[1] = dens > 0 ? std::ldexp(dens, (int) et) : 0;
    out[2] = dens > 0 ? std::log(dens) + lscale : R_NegInf;
}

static double dvector_work(int n, double d)
{
    double m = 2.0 * (int) (d * (double) n) + 1;
    return (double) n * (m * m + 2);
}

static SEXP dvec_run(void *data)
{
    pair_job *job = (pair_job *) data;
    job->work = (double *) R_chk_calloc(job->size, sizeof(double));
    double base = 0, done = 0;
    for (int i = 0; i < job->count; i++) {
        double *out = job->res + 3 * (size_t) i;
        if (!d_domain(job->n[i], job->d[i])) {
            out[0] = out[1] = out[2] = NA_REAL;
            continue;
        }
        double w = dvector_work(job->n[i], job->d[i]);
        poll_between_pairs(w, base, poll_work, &done);
        dK_vector(job->n[i], job->d[i], job->work, base, out);
        base += w;
    }
    return R_NilValue;
}

void density_vector(const double *dd, const int *nn, int cnt, double *res)
{
    int mmax = 1;
    double total = 0;
    for (int i = 0; i < cnt; i++)
        if (d_domain(nn[i], dd[i])) {
            double nd = dd[i] * (double) nn[i];
            if (nd >= (INT_MAX - 1) / 10)
                Rf_error("n*d = %g is too large for the vector recurrence", nd);
            int mi = 2 * (int) nd + 1;
            mmax = mi > mmax ? mi : mmax;
            total += dvector_work(nn[i], dd[i]);
        }
    pair_job job = {dd, nn, res, cnt, (size_t) 5 * mmax, NULL, NULL, NULL};
    progress_run(total, "density", dvec_run, &job, pair_job_free, &job);
}

extern "C" SEXP vemdar_dvector(SEXP d, SEXP n, SEXP count)
{
    options_read();
    int cnt = Rf_asInteger(count);
    if (cnt == NA_INTEGER || cnt < 0 || cnt > XLENGTH(d) || cnt > XLENGTH(n))
        Rf_error("count must be at most the length of d and of n");
    SEXP res = Rf_protect(Rf_allocMatrix(REALSXP, 3, cnt));
    density_vector(REAL(d), INTEGER(n), cnt, REAL(res));
    Rf_unprotect(1);
    return res;
}

// ---------------------------------------------------------------------------
// Matrix power. As for P alone, H^(2^j) is formed for j < L = floor(log2 n),
// the set bits of n are applied to the row vector e_{k-1}', and the top
// power enters as one more vector product and a dot product with column
// k-1. Beside each power A its derivative A' is carried. All powers and
// their derivatives are persymmetric (H and H' are), so a square needs its
// elements with i + j <= m - 1 only. The first powers are numerically
// banded and are squared on their bands, the rest densely: A^2 by the
// package's product on the upper-left half, A'A + AA' from the full product
// X = A'A, since AA' = J (A'A)^T J.
//
// Accuracy: the products run in plain double. H and its powers are nearly
// Toeplitz, so the rounding errors of one diagonal share their sign: their
// net effect is mostly a perturbation of the dominant eigenvalue, which
// every later squaring doubles (1e-12 relative at n = 1e5 if left alone).
// As in K0, a scalar takes it out: the true pair is 2^e g (A, A'), and
// after each rounding (of H's entries, then of each square) g is set so
// that the sum of all elements of the power is exact, known in
// double-double from the row sums t of the operand (1' A = (J t)' by
// persymmetry, so 1' A A 1 = (J t)' t). The same g serves A': the rounding
// of A, frozen, enters the derivative of the later squares as it enters the
// squares. A term of A' of its own (y A, fixing the sum of the derivative
// too) would be wrong: the sum of A' is dominated by elements far from the
// centre, and where P is near 1 the centre's derivative is a small
// difference, so y A costs 2e-10 to 3e-10 of the density at n = 1e5, x = 2.2.
// ---------------------------------------------------------------------------

// Row sums (rows of len elements, stride len) of x in double-double into
// tw; returns their total.
static dd row_sums(const double *x, int rows, int len, double *tw)
{
    double t[2];
    dd_row_sums(x, rows, len, tw, 4096, nullptr, t);
    return dd{t[0], t[1]};
}

// The sum of all elements of the band of H (lower width lo, upper width 1)
// in double-double, from entries formed in double-double. c[i], i < m - 1,
// stands at (i, 0) and (m-1, m-1-i), both in the band when i <= lo; the
// corner c[m-1] when m - 1 <= lo; diagonal g = i - j + 1 of the interior
// (rows < m - 1, columns > 0) holds m - 1 - g copies of 1/g!.
static dd dd_band_sum(int m, double h, int lo)
{
    column_dd col(h);
    dd sc = {0, 0};
    for (int i = 0; i < m - 1 && i <= lo; i++) {
        dd ci = col.next(i);
        sc = dd_add(sc, dd{2 * ci.hi, 2 * ci.lo});
    }
    if (m - 1 <= lo) {
        // (2h - 1)^m by repeated products, not dd_pow(): the two may differ
        // in their last bits, and the density's values keep these
        dd r = {0, 0};
        if (h > 0.5) {
            r = dd{1, 0};
            for (int e = 0; e < m; e++)
                r = dd_mul_d(r, 2 * h - 1); // 2h - 1 is exact
        }
        col.next(m - 1);
        sc = dd_add(sc, col.corner(r));
    }
    dd f = {1, 0}, inside = {0, 0};
    for (int g = 0; g <= lo + 1 && g <= m - 2; g++) {
        if (g > 0)
            f = dd_div_d(f, (double) g);
        inside = dd_add(inside, dd_mul_d(f, (double) (m - 1 - g)));
    }
    return dd_add(sc, inside);
}

// Entries of the bands below this fraction of the largest bound are left
// out; the derivative's entries carry at most a factor of order m^2 more.
static const double band_drop = 1e-40;

struct dband {
    int lo, hi, w;
    double *v, *d; // value and derivative, element (i, j) at i*w + (j-i+lo)
};

struct dk0_state {
    int n, k, m;
    double h;
    double *mem;       // one block for everything
    double *V, *dV, *W, *X;
    double *r, *dr, *a, *da;
    double *tw;        // row sums of the power (hi, lo)
    dband A, C;
    double out[3];
};

static void dk0_free(void *data, Rboolean)
{
    dk0_state *z = (dk0_state *) data;
    R_chk_free(z->mem);
    z->mem = NULL;
}

// Largest |x|, |y| over len elements.
static double largest2(const double *x, const double *y, size_t len)
{
    double big = 0;
    for (size_t i = 0; i < len; i++) {
        double a = std::fabs(x[i]), b = std::fabs(y[i]);
        big = a > big ? a : big;
        big = b > big ? b : big;
    }
    return big;
}

// H and H' on a band of lower width lo and upper width 1.
static void build_dband(dband &B, int m, double h, double *c, double *dc)
{
    build_column(m, h, c, dc, NULL);
    double fact = 1; // 1/g! by offset g = i - j + 1
    double *inv = dc + m; // scratch for 1/g!, g = 0 .. lo + 1
    inv[0] = 1;
    for (int g = 1; g <= B.lo + 1; g++) {
        fact /= g;
        inv[g] = fact;
    }
    for (int i = 0; i < m; i++)
        for (int o = -B.lo; o <= B.hi; o++) {
            int j = i + o;
            if (j < 0 || j >= m)
                continue;
            double x, dx = 0;
            if (i == m - 1) {
                x = c[m - 1 - j];
                dx = dc[m - 1 - j];
            } else if (j == 0) {
                x = c[i];
                dx = dc[i];
            } else {
                x = inv[i - j + 1];
            }
            size_t at = (size_t) i * B.w + (o + B.lo);
            B.v[at] = x;
            B.d[at] = dx;
        }
}

// C = A^2, C' = A'A + AA' on the bands, elements with i + j <= m - 1
// computed and the rest mirrored. C's arrays must be zero on entry.
static void dband_square(const dband &A, dband &C, int m)
{
    double per_row = 3.0 * A.w * C.w + 1;
    double rows = poll_work / per_row;
    int poll = rows < 1 ? 1 : (rows > INT_MAX ? INT_MAX : (int) rows);
    auto term = [&](int i, int l, int j0, int j1) {
        double *cv = C.v + (size_t) i * C.w, *cd = C.d + (size_t) i * C.w;
        size_t at = (size_t) i * A.w + (l - i + A.lo);
        double x = A.v[at], dx = A.d[at];
        size_t from = (size_t) l * A.w + (j0 - l + A.lo);
        const double *__restrict__ bv = A.v + from;
        const double *__restrict__ bd = A.d + from;
        double *__restrict__ ov = cv + (j0 - i + C.lo);
        double *__restrict__ od = cd + (j0 - i + C.lo);
        for (int t = 0; t <= j1 - j0; t++) {
            ov[t] += x * bv[t];
            od[t] += dx * bv[t] + x * bd[t];
        }
    };
    band_square_terms(m, A.lo, A.hi, C.lo, C.hi, poll, term, [](int, int, int) {});
    // A'A + AA' is persymmetric but each product is not: the half computed
    // holds (A'A + AA')_{ij} only because every l was summed for both.
    mirror_band(C.v, C.d, m, C.lo, C.hi, C.w);
}

// (out, dout) = (r A, r' A + r A') on the band.
static void dband_vector(const double *r, const double *dr, const dband &A,
                         double *out, double *dout, int m)
{
    for (int j = 0; j < m; j++)
        out[j] = dout[j] = 0;
    for (int i = 0; i < m; i++) {
        double x = r[i], dx = dr[i];
        int o0 = -i > -A.lo ? -i : -A.lo;
        int o1 = m - 1 - i < A.hi ? m - 1 - i : A.hi;
        const double *rv = A.v + (size_t) i * A.w + A.lo;
        const double *rd = A.d + (size_t) i * A.w + A.lo;
        for (int o = o0; o <= o1; o++) {
            out[i + o] += x * rv[o];
            dout[i + o] += dx * rv[o] + x * rd[o];
        }
    }
}

// The same with dense V, V'.
static void ddense_vector(const double *r, const double *dr, const double *V,
                          const double *dV, double *out, double *dout, int m)
{
    int poll = (int) (poll_work / (3.0 * m)) + 1;
    for (int j = 0; j < m; j++)
        out[j] = dout[j] = 0;
    for (int i = 0; i < m; i++) {
        if (i > 0 && i % poll == 0)
            progress_poll();
        double x = r[i], dx = dr[i];
        const double *__restrict__ rv = V + (size_t) i * m;
        const double *__restrict__ rd = dV + (size_t) i * m;
        for (int j = 0; j < m; j++) {
            out[j] += x * rv[j];
            dout[j] += dx * rv[j] + x * rd[j];
        }
    }
}

// X = A'A in full becomes A'A + AA' = X + J X^T J, in place.
static void add_reflection(double *X, int m)
{
    for (int i = 0; i < m; i++) {
        double *row = X + (size_t) i * m;
        for (int j = 0; j < m - 1 - i; j++) {
            size_t at = (size_t) (m - 1 - j) * m + (m - 1 - i);
            double s = row[j] + X[at];
            row[j] = s;
            X[at] = s;
        }
        row[m - 1 - i] *= 2;
    }
}

// Squarings on the bands (in double, so as many as pay: all L of them at
// most) while a band is narrower than a fifth of the order (beyond, the
// dense product is faster).
static void plan_dk0(int n, int m, squaring_plan &p)
{
    plan_squarings(n, m, band_drop, 31, 5, p);
}

static double dk0_work(int m, const squaring_plan &p)
{
    double w = 0, mm = (double) m;
    for (int j = 0; j < p.L - 1; j++)
        w += j + 1 <= p.J ? 3.0 * m * (p.lo[j] + p.hi[j] + 1) * (double) (p.lo[j + 1] + p.hi[j + 1] + 1) / 2
            : 1.5 * mm * mm * mm;
    return w;
}

struct dk0_job {
    dk0_state *z;
    squaring_plan plan;
};

// After a square A of an operand whose exact square sum want was known,
// rescaled since by 2^-s: the new row sums into tw, and the factor c with
// which c A 2^s has the exact sum.
static dd correction(const double *v, int m, int len, double *tw, dd want, long long s)
{
    dd c = dd_div(want, row_sums(v, m, len, tw));
    return dd{std::ldexp(c.hi, (int) -s), std::ldexp(c.lo, (int) -s)};
}

static SEXP dk0_step(void *data)
{
    dk0_job *job = (dk0_job *) data;
    dk0_state *z = job->z;
    const squaring_plan &pl = job->plan;
    const int n = z->n, m = z->m, c = z->k - 1, L = pl.L, J = pl.J;
    bool dense = L - 1 > J;
    size_t mm = (size_t) m * m, bandlen = (size_t) m * pl.wmax;
    size_t need = 4 * bandlen + (size_t) 8 * m + (size_t) (pl.lo[0] + 4);
    if (dense)
        need += 4 * mm;
    z->mem = (double *) R_chk_calloc(need, sizeof(double));
    double *p = z->mem;
    z->r = p; z->dr = p + m; z->a = p + 2 * m; z->da = p + 3 * m;
    double *cw = p + 4 * m; // c and dc (2m), then 1/g! scratch
    p += 6 * m + pl.lo[0] + 4;
    z->tw = p;
    p += 2 * m;
    z->A = {pl.lo[0], pl.hi[0], pl.lo[0] + pl.hi[0] + 1, p, p + bandlen};
    z->C = {0, 0, 0, p + 2 * bandlen, p + 3 * bandlen};
    p += 4 * bandlen;
    if (dense) {
        z->V = p; z->dV = p + mm; z->W = p + 2 * mm; z->X = p + 3 * mm;
    }
    // 1/g! scratch lies after c, dc: cw + 2m, length lo + 2 (allocated above)
    build_dband(z->A, m, z->h, cw, cw + m);
    dband &A = z->A, &C = z->C;
    double *tw = z->tw;

    // The true power and derivative are 2^ev g (A, A'), the true row vector
    // and its derivative 2^er gr (r, r'). First the rounding of H's entries.
    dd g = dd_div(dd_band_sum(m, z->h, A.lo), row_sums(A.v, m, A.w, tw)), gr = {1, 0};

    double *r = z->r, *dr = z->dr, *a = z->a, *da = z->da;
    r[c] = 1;
    long long er = 0, ev = 0;
    double acc = 0;
    z->out[0] = z->out[1] = 0;
    z->out[2] = R_NegInf;
    for (int j = 0; j < L; j++) {
        progress_poll();
        bool in_band = j <= J;
        int times = ((n >> j) & 1) + (j == L - 1);
        for (int t = 0; t < times; t++) {
            if (in_band)
                dband_vector(r, dr, A, a, da, m);
            else
                ddense_vector(r, dr, z->V, z->dV, a, da, m);
            er += ev;
            gr = dd_mul(gr, g);
            std::swap(r, a);
            std::swap(dr, da);
            if (!normalise(r, dr, 1, m, largest2(r, dr, m), &er))
                return R_NilValue;
        }
        if (j == L - 1) {
            double s = 0, ds = 0;
            for (int i = 0; i < m; i++) {
                double x, dx;
                if (in_band) {
                    int o = c - i;
                    bool inb = o >= -A.lo && o <= A.hi;
                    size_t at = (size_t) i * A.w + (o + A.lo);
                    x = inb ? A.v[at] : 0;
                    dx = inb ? A.d[at] : 0;
                } else {
                    x = z->V[(size_t) i * m + c];
                    dx = z->dV[(size_t) i * m + c];
                }
                s += r[i] * x;
                ds += dr[i] * x + r[i] * dx;
            }
            er += ev;
            dd G = dd_mul(gr, g);
            finish(n, dd_mul_d(G, s).hi, dd_mul_d(G, ds).hi, er, z->out);
            return R_NilValue;
        }
        if (j + 1 <= J) {
            C.lo = pl.lo[j + 1];
            C.hi = pl.hi[j + 1];
            C.w = C.lo + C.hi + 1;
            std::memset(C.v, 0, (size_t) m * C.w * sizeof(double));
            std::memset(C.d, 0, (size_t) m * C.w * sizeof(double));
            double bw = 1.5 * m * (double) A.w * C.w;
            progress_segment(acc, acc + bw);
            dd want = dd_square_sum(tw, m);
            dband_square(A, C, m);
            acc += bw;
            A.lo = C.lo;
            A.hi = C.hi;
            A.w = C.w;
            std::memcpy(A.v, C.v, (size_t) m * C.w * sizeof(double));
            std::memcpy(A.d, C.d, (size_t) m * C.w * sizeof(double));
            ev *= 2;
            long long e0 = ev;
            if (!normalise(A.v, A.d, m, A.w, largest2(A.v, A.d, (size_t) m * A.w), &ev))
                return R_NilValue;
            g = dd_mul(dd_mul(g, g), correction(A.v, m, A.w, tw, want, ev - e0));
        } else {
            if (j == J) {
                // leave the bands
                std::memset(z->V, 0, mm * sizeof(double));
                std::memset(z->dV, 0, mm * sizeof(double));
                band_to_dense(A.v, m, A.lo, A.hi, A.w, z->V);
                band_to_dense(A.d, m, A.lo, A.hi, A.w, z->dV);
            }
            double sw = 1.5 * (double) m * m * m;
            progress_segment(acc, acc + sw);
            dd want = dd_square_sum(tw, m);
            vemdar_mm_product(z->V, z->V, z->W, m, 1);
            vemdar_mm_product(z->dV, z->V, z->X, m, 0);
            acc += sw;
            progress_segment(acc, acc);
            mirror(z->W, m);
            add_reflection(z->X, m);
            std::swap(z->V, z->W);
            std::swap(z->dV, z->X);
            ev *= 2;
            long long e0 = ev;
            if (!normalise(z->V, z->dV, m, m, largest2(z->V, z->dV, mm), &ev))
                return R_NilValue;
            g = dd_mul(dd_mul(g, g), correction(z->V, m, m, tw, want, ev - e0));
        }
    }
    return R_NilValue;
}

void density_matrix(double dd, int nn, double *out)
{
    out[0] = out[1] = out[2] = NA_REAL;
    if (!d_domain(nn, dd))
        return;
    double nd = dd * (double) nn;
    if (nd >= (double) ((matrix_max_order + 1) / 2))
        Rf_error("n*d = %g needs a matrix of order over %d, beyond the matrix method",
                 nd, matrix_max_order);
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    dk0_state z = {};
    z.n = nn;
    z.k = k;
    z.m = m;
    z.h = (double) k - nd;
    dk0_job job = {&z, {}};
    plan_dk0(nn, m, job.plan);
    progress_run(dk0_work(m, job.plan), "density (matrix power)", dk0_step, &job,
                 dk0_free, &z);
    out[0] = z.out[0];
    out[1] = z.out[1];
    out[2] = z.out[2];
}

extern "C" SEXP vemdar_dmatrix(SEXP d, SEXP n)
{
    options_read();
    int nn = Rf_asInteger(n);
    double dd = Rf_asReal(d);
    SEXP res = Rf_protect(Rf_allocVector(REALSXP, 3));
    density_matrix(dd, nn, REAL(res));
    Rf_unprotect(1);
    return res;
}

double density_matrix_memory(int nn, int mm)
{
    squaring_plan p;
    plan_dk0(nn, mm, p);
    double b = 4.0 * mm * p.wmax + 8.0 * mm + p.lo[0] + 4;
    if (p.L - 1 > p.J)
        b += 4.0 * mm * (double) mm;
    return 8 * b + mm_scratch_bytes(mm);
}
