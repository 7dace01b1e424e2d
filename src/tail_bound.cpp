// An upper bound on log P(D_n < d), cheap beside either evaluator, that
// shows where the lower tail underflows so that no evaluator need run.
//
// P(D_n < d) = (n!/n^n) (H^n)[k-1][k-1] with H >= 0. For any positive row
// vector z and r = max_i (z H)_i / z_i (Collatz-Wielandt), z H <= r z, so
// z H^n <= r^n z and (H^n)[k-1][k-1] <= r^n. With z the left Perron vector
// of H, r is its Perron root and the bound is tight up to a factor of order
// m; z comes from a few steps of inverse iteration on the banded part of H
// (its entries fall like 1/g!), while r is formed from all of H, with the
// entries beyond the band bounded, and rounding allowed for.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <climits>
#include <cmath>

#include "tail_bound.h"

// Diagonals of H kept in the inverse iteration; those beyond add at most
// 2/(G+1)! times the largest element of z to any (z H)_i.
static const int G = 40;

// Largest order the bound is formed for: beyond it the lower tail is not
// small enough to underflow at any 32-bit n.
static const int max_bound_order = 20001;

// H[j][i] for g = j - i + 1 in [0, G]; pw[g] = h^g, f[g] = 1/g!.
static double h_entry(int j, int i, int m, const double *pw, const double *f, double corner)
{
    int g = j - i + 1;
    if (j == m - 1 && i == 0)
        return corner;
    if (i == 0)
        return (1 - pw[g]) * f[g];
    if (j == m - 1)
        return (1 - pw[g]) * f[g];
    return f[g];
}

// (z H)_i / z_i, largest over i, as an upper bound (entries beyond the band
// and rounding included); +Inf unless z > 0.
static double ratio_bound(const double *z, int m, const double *pw, const double *f,
                          double corner)
{
    double zmax = 0;
    for (int i = 0; i < m; i++) {
        if (!(z[i] > 0) || !std::isfinite(z[i]))
            return INFINITY;
        if (z[i] > zmax)
            zmax = z[i];
    }
    // sum over g > G of 1/g! < 2/(G+1)!
    double tail = 2 * f[G] / (G + 1) * zmax;
    double r = 0;
    for (int i = 0; i < m; i++) {
        double s = 0;
        int jhi = i + G - 1 < m - 1 ? i + G - 1 : m - 1;
        for (int j = i > 0 ? i - 1 : 0; j <= jhi; j++)
            s += z[j] * h_entry(j, i, m, pw, f, corner);
        double ri = (s + tail) / z[i];
        if (ri > r)
            r = ri;
    }
    // a sum of at most G + 1 positive terms, a division: relative rounding
    // below (G + 4) 2^-53 each
    return r * (1 + (G + 8) * 0x1p-52);
}

// Solves (H^T - sigma I) y = b (upper Hessenberg, band of G diagonals above
// the main one) by elimination with row pivoting; b is overwritten by y.
// u: (G + 1) m doubles of scratch, cur: G + 1.
static void shifted_solve(double *b, int m, double sigma, const double *pw, const double *f,
                          double corner, double *u, double *cur)
{
    const int w = G + 1;
    // row i of H^T - sigma I, columns i .. i + G (from i - 1 for the subdiagonal)
    auto row = [&](int i, double *out, double *sub) {
        for (int c = 0; c < w; c++) {
            int col = i + c;
            out[c] = col < m && col - i + 1 <= G ? h_entry(col, i, m, pw, f, corner) : 0;
        }
        out[0] -= sigma;
        *sub = i > 0 ? 1 : 0; // H[i-1][i] = 1/0!
    };
    double sub;
    row(0, cur, &sub);
    double rc = b[0];
    for (int j = 0; j < m; j++) {
        double *uj = u + (size_t) j * w;
        if (j == m - 1) {
            for (int c = 0; c < w; c++)
                uj[c] = cur[c];
            if (uj[0] == 0)
                uj[0] = 1e-18;
            b[j] = rc;
            break;
        }
        // next row j + 1: entry `sub` in column j, then columns j+1 .. j+1+G
        double nxt[G + 2];
        double s1;
        row(j + 1, nxt + 1, &s1);
        nxt[0] = s1;
        double rn = b[j + 1];
        // both rows over columns j .. j + G + 1
        double a[G + 2];
        for (int c = 0; c < w; c++)
            a[c] = cur[c];
        a[w] = 0;
        double *p = a, *o = nxt;
        double rp = rc, ro = rn;
        if (std::fabs(nxt[0]) > std::fabs(a[0])) {
            p = nxt;
            o = a;
            rp = rn;
            ro = rc;
        }
        double piv = p[0] != 0 ? p[0] : 1e-18;
        double mult = o[0] / piv;
        for (int c = 0; c < w; c++)
            uj[c] = c == 0 ? piv : p[c];
        // U row j spans columns j .. j + G: both rows are zero beyond it
        for (int c = 1; c <= w; c++)
            cur[c - 1] = o[c] - mult * p[c];
        rc = ro - mult * rp;
        b[j] = rp;
    }
    for (int i = m - 1; i >= 0; i--) {
        const double *ui = u + (size_t) i * w;
        double s = b[i];
        for (int c = 1; c < w && i + c < m; c++)
            s -= ui[c] * b[i + c];
        b[i] = s / ui[0];
    }
}

double K_log_bound(int n, double d)
{
    double nd = d * (double) n;
    if (n < 1 || !std::isfinite(nd) || nd < 0 || nd > (double) (max_bound_order / 2))
        return INFINITY;
    int t = (int) nd, k = t + 1, m = 2 * k - 1;
    double h = (double) k - nd;
    (void) k;
    double pw[G + 1], f[G + 1];
    pw[0] = 1;
    f[0] = 1;
    for (int g = 1; g <= G; g++) {
        pw[g] = pw[g - 1] * h;
        f[g] = f[g - 1] / g;
    }
    double corner = 0;
    if (m <= G) {
        double r = h > 0.5 ? std::pow(2 * h - 1, m) : 0;
        corner = ((1 - 2 * pw[m]) + r) * f[m];
    }
    // The scratch goes back to R's allocation stack on return: a caller may
    // take the bound for many pairs in one call. An allocation failure jumps
    // out with nothing else held.
    const void *vmax = vmaxget();
    double *z = (double *) R_alloc((size_t) m, sizeof(double));
    double *u = (double *) R_alloc((size_t) m * (G + 1), sizeof(double));
    double cur[G + 2];
    const double pi = 3.141592653589793;
    for (int i = 0; i < m; i++)
        z[i] = std::sin(pi * (i + 1) / (m + 1));
    // the Perron root is close to exp(1 - pi^2 / (8 (n d + 1/6)^2))
    double sigma = std::exp(1 - pi * pi / (8 * (nd + 1.0 / 6) * (nd + 1.0 / 6)));
    double best = ratio_bound(z, m, pw, f, corner);
    int stalls = 0;
    for (int it = 0; it < 30 && stalls < 3; it++) {
        shifted_solve(z, m, sigma, pw, f, corner, u, cur);
        double big = 0, sum = 0;
        for (int i = 0; i < m; i++) {
            if (std::fabs(z[i]) > big)
                big = std::fabs(z[i]);
            sum += z[i];
        }
        if (!(big > 0) || !std::isfinite(big))
            break;
        double sc = (sum < 0 ? -1 : 1) / big;
        for (int i = 0; i < m; i++)
            z[i] *= sc;
        double r = ratio_bound(z, m, pw, f, corner);
        if (r < best) {
            bool settled = best - r <= 1e-15 * r;
            best = r;
            if (settled)
                break;
        } else {
            stalls++;
        }
        // shift just above the root, which the bound exceeds
        if (std::isfinite(best))
            sigma = best;
    }
    vmaxset(vmax);
    if (!std::isfinite(best))
        return INFINITY;
    // log(n!/n^n) <= log(2 pi n) / 2 + 1/(12 n) - n (Robbins), with
    // allowance for the rounding of the logs
    double dn = (double) n;
    return 0.5 * std::log(2 * pi * dn) + 1 / (12 * dn) + dn * (std::log(best) - 1) +
        dn * 1e-15 + 1e-6;
}
