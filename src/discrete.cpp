// The distribution of D_n when F has jumps (discrete or mixed F).
//
// With U_i = F(X_i) uniform, F_n(x) = G_n(F(x)) for the uniform empirical
// distribution function G_n, so only the count process N(t) = n G_n(t) at
// a finite set of points t of the probability scale matters: both ends of
// every atom's interval (F(s-), F(s)] and, inside a continuous stretch, the
// times where the band's edge n t +- n q passes a whole number (between
// them the band's integer range is constant, so a path that is inside at
// those times is inside throughout). The caller gives those points with
// the integer range [lo_j, hi_j] that the count must keep at each.
//
// The counts are taken from a Poisson process of rate n, conditioned on
// N(1) = n: the increments between points are independent Poisson, so
// each step is a convolution of the band-limited state vector with one
// Poisson pmf, and the result is divided by dpois(n, n). What leaves the
// band at a step is weighted by the unconstrained chance dpois(n - s,
// n (1 - t_j)) of ending at n from state s and summed: that is the upper
// tail, a sum of positive terms, so it keeps its digits however small it
// is, while the lower tail is what is left at state n after the last step.
// The vector is kept with a separate log scale, in powers of two.
#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cmath>

#include "discrete.h"
#include "double_double.h"
#include "progress.h"
#include "r_arith.h"

// About how many entries of a Poisson kernel of mean lam are nonzero in
// doubles (where its log is above that of the least double, -745): some
// 38 standard deviations on either side, and up to 180 or so for small lam.
static double kernel_span(double lam)
{
    return 77 * std::sqrt(lam) + 180;
}

struct disc_job {
    int n, M;
    const double *xi, *xf, *lo, *hi;   // points n t = xi + xf, xi whole
    double Llo, Lhi;    // artificial half-widths below / above n t (Inf: none)
    int tilt;           // 0, or 2 for the constant tilt lth0
    double lth0;
    double *out;        // see discrete_pass (discrete.h)
    const double *done; // work expected up to the end of each step, for the bar
    double *v, *w, *kr, *kf, *kf2, *rest;
    int wcap;
};

// The Poisson kernel of one step, scaled by exp(-lk), computed lazily over
// a growing range [kl, kh] of increments j, in kf (indexed by j).
// Leading kernel entries whose rounding is corrected (see disc_run).
static const int ncorr = 8;

struct kernel {
    double *kf;
    double kc[ncorr];  // rounding errors of entries 0 .. nc-1
    int nc;
    double lam, lk;
    int kl, kh;        // computed range (kl > kh: none)
    int zl, zh;        // hull of the nonzero entries computed (zl > zh: none)
};

static void kernel_note(kernel *k, int j)
{
    if (k->kf[j] > 0) {
        if (k->zl > k->zh) {
            k->zl = k->zh = j;
        } else {
            if (j < k->zl) k->zl = j;
            if (j > k->zh) k->zh = j;
        }
    }
}

static void kernel_exact(kernel *k, int j)
{
    k->kf[j] = std::exp(Rf_dpois((double) j, k->lam, 1) - k->lk);
    kernel_note(k, j);
}

// Entries next to computed ones by the ratio of neighbours, p(j) / p(j-1)
// = lam / j, which costs a few ulps each; exactly every 32nd entry, and
// where the neighbour is too small to carry digits towards the mode.
// Away from the mode a zero stays zero.
static const double carry_min = 1e-280;

static void kernel_up(kernel *k, int j)
{
    double prev = k->kf[j - 1];
    if ((j & 31) == 0 || (prev < carry_min && (prev > 0 || j <= k->lam)))
        kernel_exact(k, j);
    else {
        k->kf[j] = prev * k->lam / j;
        kernel_note(k, j);
    }
}

static void kernel_down(kernel *k, int j)
{
    double prev = k->kf[j + 1];
    if ((j & 31) == 0 || k->lam == 0 || (prev < carry_min && (prev > 0 || j >= k->lam)))
        kernel_exact(k, j);
    else {
        k->kf[j] = prev * (j + 1) / k->lam;
        kernel_note(k, j);
    }
}

// Makes sure entries a .. b are computed (0 <= a <= b). The first range is
// filled from the entry nearest the mode outwards.
static void kernel_need(kernel *k, int a, int b)
{
    if (k->kl > k->kh) {
        double md = std::floor(k->lam);
        int c = md < a ? a : (md > b ? b : (int) md);
        kernel_exact(k, c);
        k->kl = k->kh = c;
    }
    for (int j = k->kl - 1; j >= a; j--)
        kernel_down(k, j);
    for (int j = k->kh + 1; j <= b; j++)
        kernel_up(k, j);
    if (a < k->kl) k->kl = a;
    if (b > k->kh) k->kh = b;
}

// sum_a v[a - vlo] kf[s - a] over the a with a nonzero kernel entry.
static double conv_at(const kernel *k, const double *v, int vlo, int vhi, int s)
{
    if (k->zl > k->zh)
        return 0;
    int alo = s - k->zh, ahi = s - k->zl;
    if (alo < vlo) alo = vlo;
    if (ahi > vhi) ahi = vhi;
    double acc = 0;
    for (int a = alo; a <= ahi; a++)
        acc += v[a - vlo] * k->kf[s - a];
    double corr = 0;
    for (int i = 0; i < k->nc; i++) {
        int a = s - i;
        if (a >= vlo && a <= vhi)
            corr += v[a - vlo] * k->kc[i];
    }
    return acc + corr;
}

// log of the mass that leaves the band on one side (dir = 1 above, from
// state `start` up; dir = -1 below, from `start` down), times the chance
// dpois(n - s, mu) of ending at n, in the scale of v. Where the kernel's
// entries there are too small for its scale (a jump far beyond the band's
// typical one), they are taken afresh in a scale of their own, in alt.
static double exit_sum(kernel *k, kernel *alt, const double *v, int vlo, int vhi,
                       int n, double mu, int start, int dir, double lam0, double lth,
                       double *work)
{
    // lam0: the step's own mean (the kernel's is tilted, lam0 e^lth); the
    // tilt's factor e^(-lth s) goes into the weights
    const double stop_rel = std::ldexp(1.0, -60);
    const double dn = n, lam = k->lam;
    if (dir > 0 ? start > n : start < vlo)
        return R_NegInf;
    // the component nearest the mode: a = vhi above, a = vlo below
    int jn = dir > 0 ? start - vhi : start - vlo;
    if (jn < 0) jn = 0;
    if (jn < k->kl) kernel_need(k, jn, k->kh);
    if (jn > k->kh) kernel_need(k, k->kl, jn);
    if (k->kf[jn] < 1e-250) {
        alt->lam = lam;
        double md = std::floor(lam);
        double lo = dir > 0 ? jn : 0, hi = dir > 0 ? dn - vlo : jn;
        alt->lk = Rf_dpois(md < lo ? lo : (md > hi ? hi : md), lam, 1);
        alt->kl = alt->zl = 1;
        alt->kh = alt->zh = 0;
        alt->nc = 0;
        kernel_need(alt, jn, jn);
        k = alt;
    }
    double E = 0, lgref = 0;
    bool first = true;
    for (int s = start; dir > 0 ? s <= n : s >= vlo; s += dir) {
        int jt = s - vlo, jb = s - vhi;
        if (jb < 0) jb = 0;
        if (jt > k->kh) kernel_need(k, k->kl, jt);
        if (jb < k->kl) kernel_need(k, jb, k->kh);
        double c = conv_at(k, v, vlo, vhi, s);
        double lg = Rf_dpois(dn - s, mu, 1) - lth * s;
        if (first) {
            lgref = lg;
            first = false;
        }
        double T = c * std::exp(lg - lgref);
        E += T;
        *work += vhi - vlo + 1;
        // every component falls from here on by a factor of at most r
        double r = -1;
        if (dir > 0) {
            double den = mu * ((double) s + 1 - vhi);
            if (den > 0) r = lam0 * (dn - s) / den;
        } else if (lam0 > 0) {
            r = ((double) s - vlo) * mu / (lam0 * (dn - s + 1));
        }
        if (r >= 0 && r < 1 && T * r <= stop_rel * E * (1 - r))
            break;
    }
    return E > 0 ? std::log(E) + lgref + k->lk : R_NegInf;
}

// The pass over the points, run under progress_run (so an interrupt or
// error frees the buffers through disc_free).
//
// State: v[s - vlo] for the counts s in [vlo, vhi] that are still inside
// the band, each the chance of being at s now and inside so far, scaled by
// e^ls (and tilted, below). One step j: the Poisson kernel of the step's
// length lam = n (t_j - t_{j-1}); the mass that the convolution would put
// outside the band at point j, weighted by its chance of still ending at
// n, added to the tail of the side it leaves on; then the convolution on
// the band itself, which becomes the new state. The last point is n with
// the band {n}: what is left there is the lower tail.
static SEXP disc_run(void *data)
{
    disc_job *job = (disc_job *) data;
    const int n = job->n;
    const double dn = n;
    size_t wc = (size_t) job->wcap;
    job->v = (double *) R_chk_calloc(wc + 1, sizeof(double));
    job->w = (double *) R_chk_calloc(wc + 1, sizeof(double));
    job->kr = (double *) R_chk_calloc(2 * wc + 2, sizeof(double));
    job->kf = (double *) R_chk_calloc((size_t) n + 2, sizeof(double));
    job->kf2 = (double *) R_chk_calloc((size_t) n + 2, sizeof(double));
    job->rest = (double *) R_chk_calloc(2 * (size_t) job->M + 1, sizeof(double));
    double *v = job->v, *w = job->w;
    // Step lengths from the whole and fractional parts apart: the points of
    // a continuous stretch are whole numbers +- one fraction, so their
    // differences come out exact. Rounding still leaves their total some
    // ulps from n, so the masses still to come, rest[j], are summed from
    // the steps themselves, and their total, not n, normalises: the result
    // is then that of the step lengths used, each within an ulp or so, and
    // the two tails add up to 1.
    double *steps = job->rest + job->M + 1, *rest = job->rest;
    {
        double iprev = 0, fprev = 0;
        for (int j = 0; j < job->M; j++) {
            double lam = (job->xi[j] - iprev) + (job->xf[j] - fprev);
            steps[j] = lam > 0 ? lam : 0;
            iprev = job->xi[j];
            fprev = job->xf[j];
        }
        double acc = 0;
        for (int j = job->M - 1; j >= 0; j--) {
            rest[j] = acc;
            acc += steps[j];
        }
        rest[job->M] = acc;
    }
    // N(0) = 0 with certainty
    int vlo = 0, vhi = 0;
    v[0] = 1;
    // v's true values are v(s) e^(ls - lth s): lth tilts the vector
    // exponentially, which the Poisson kernel takes as a change of its
    // mean (lam e^lth) and a factor, so the recurrence is the same
    double ls = 0, lth = job->tilt == 2 ? job->lth0 : 0;
    // conditioning on N(1) = n divides by its chance, for the total used
    const double lnorm = Rf_dpois(dn, rest[job->M], 1);
    // the logs of the outputs, summed as they come; acc_drop is what left
    // through an artificial edge (the caller's narrower band)
    double acc_hi = R_NegInf, acc_lo = R_NegInf, acc_drop = R_NegInf, lower = R_NegInf;
    bool lost = false;
    // multiply-adds since the last poll, for the interrupt check and bar
    double work = 0;
    // v is rescaled by a power of two (exact) once its largest entry leaves
    // [tiny, huge], so that it neither underflows nor overflows
    const double tiny = std::ldexp(1.0, -300), huge = std::ldexp(1.0, 300);
    kernel k, ke;
    k.kf = job->kf;
    ke.kf = job->kf2;

    for (int j = 0; j < job->M; j++) {
        double x = job->xi[j] + job->xf[j];
        bool last = j == job->M - 1;
        double mu = rest[j], lam = steps[j];

        // the band at this point, and which of its edges are artificial
        // (from Llo, Lhi rather than the caller's range): the mass through
        // those is not part of either tail. The band is clipped to 0 .. n
        // and below at vlo, as counts never fall.
        double tl = job->lo[j] > 0 ? job->lo[j] : 0;
        double th = job->hi[j] < dn ? job->hi[j] : dn;
        double al = std::ceil(x - job->Llo), ah = std::floor(x + job->Lhi);
        bool lo_art = al > tl, hi_art = ah < th;
        double elo_d = lo_art ? al : tl, ehi_d = hi_art ? ah : th;
        if (last) {
            elo_d = ehi_d = dn;
            lo_art = hi_art = false;
        }
        if (elo_d < vlo) elo_d = vlo;
        if (elo_d > dn + 1) elo_d = dn + 1;
        int elo = (int) elo_d, ehi = ehi_d < elo_d ? elo - 1 : (int) ehi_d;

        // the kernel over the increments the band needs: from the lowest
        // state to the band's top, from the highest to its bottom. Tilted,
        // the kernel's mean is lam e^lth; the difference of the means is
        // the factor e^(lam e^lth - lam) that the tilt's pmf carries.
        int jl0 = elo - vhi, jh0 = ehi - vlo;
        if (jl0 < 0) jl0 = 0;
        if (jh0 < jl0) jh0 = jl0;
        double lamt = lth == 0 ? lam : lam * std::exp(lth);
        k.lam = lamt;
        ls += lamt - lam;
        double mode = std::floor(lamt);
        if (mode < jl0) mode = jl0;
        if (mode > jh0) mode = jh0;
        // The pmf itself where it is far from underflow: v then holds the
        // Poisson probabilities, and no large logs add up in ls only to
        // cancel at the end.
        k.lk = Rf_dpois(mode, lamt, 1);
        if (k.lk > -600)
            k.lk = 0;
        k.kl = 1;
        k.kh = 0;
        k.zl = 1;
        k.zh = 0;
        kernel_need(&k, jl0, jh0);

        // A continuous stretch takes some 2n steps of one or two lengths,
        // so the rounding of their kernels' leading entries would add up
        // coherently (to about n ulps): their rounding errors, from a
        // recurrence in double-double, go into the sum too.
        k.nc = 0;
        if (lamt <= 2 && k.lk == 0 && jl0 == 0) {
            long long e2;
            dd p = dd_exp2k(dd{-lamt, 0}, &e2);
            p = dd{std::ldexp(p.hi, (int) e2), std::ldexp(p.lo, (int) e2)};
            for (int i = 0; i < ncorr && i <= jh0; i++) {
                if (i > 0) p = dd_div_d(dd_mul_d(p, lamt), i);
                dd c = dd_add_d(p, -k.kf[i]);
                k.kc[i] = c.hi + c.lo;
                k.nc = i + 1;
            }
        }
        const int nc = k.nc;
        const double *kc = k.kc;

        // exits above the band, then below: what crosses an edge at this
        // point, times the chance of ending at n from there, by the mass
        // mu = n (1 - t_j) still to come (none at the last point, where the
        // band is n itself)
        if (!last && mu > 0) {
            int s0 = ehi + 1 > vlo ? ehi + 1 : vlo;
            double le = exit_sum(&k, &ke, v, vlo, vhi, n, mu, s0, 1, lam, lth, &work);
            if (le > R_NegInf) {
                le += ls - lnorm;
                if (hi_art) acc_drop = log_add(acc_drop, le);
                else acc_hi = log_add(acc_hi, le);
            }
            int s1 = (elo < ehi + 1 ? elo : ehi + 1) - 1;
            le = exit_sum(&k, &ke, v, vlo, vhi, n, mu, s1, -1, lam, lth, &work);
            if (le > R_NegInf) {
                le += ls - lnorm;
                if (lo_art) acc_drop = log_add(acc_drop, le);
                else acc_lo = log_add(acc_lo, le);
            }
        }

        // an empty band: no path stays inside, the lower tail is 0
        if (ehi < elo) {
            vlo = 1;
            vhi = 0;
            break;
        }

        // the new vector on [elo, ehi]: kr holds the kernel reversed, so
        // that each entry is a forward dot product
        int klo = k.zl > jl0 ? k.zl : jl0, khi = k.zh < jh0 ? k.zh : jh0;
        double big = 0, least = R_PosInf;
        if (klo <= khi) {
            for (int i = 0; i <= khi - klo; i++)
                job->kr[i] = k.kf[khi - i];
            for (int s = elo; s <= ehi; s++) {
                int alo = s - khi, ahi = s - klo;
                if (alo < vlo) alo = vlo;
                if (ahi > vhi) ahi = vhi;
                double acc = 0;
                const double *vp = v + (alo - vlo);
                const double *kp = job->kr + (khi - s + alo);
                int len = ahi - alo + 1;
                for (int i = 0; i < len; i++)
                    acc += vp[i] * kp[i];
                double corr = 0;
                for (int i = 0; i < nc; i++) {
                    int a = s - i;
                    if (a >= vlo && a <= vhi)
                        corr += v[a - vlo] * kc[i];
                }
                acc += corr;
                w[s - elo] = acc;
                if (acc > big) big = acc;
                if (acc < least) least = acc;
                if (len > 0) work += len;
            }
        } else {
            for (int s = elo; s <= ehi; s++)
                w[s - elo] = 0;
        }
        // the kernel's scale into v's, and w becomes the state
        ls += k.lk;
        double *tmp = v;
        v = w;
        w = tmp;
        vlo = elo;
        vhi = ehi;
        if (big == 0) {
            vlo = 1;
            vhi = 0;
            break;
        }
        // an entry of the band beyond the range of doubles below the
        // largest: digits of the far exits may be lost
        if (least < big * 1e-290)
            lost = true;
        if (big < tiny || big > huge) {
            int e;
            std::frexp(big, &e);
            for (int i = 0; i <= vhi - vlo; i++)
                v[i] = std::ldexp(v[i], -e);
            ls += e * M_LN2;
        }
        // the state n at t = 1, untilted (e^(-lth n)) and conditioned
        if (last) {
            lower = std::log(v[n - vlo]) + ls - lth * dn - lnorm;
        }
        // the interrupt check and bar every poll_work multiply-adds, at the
        // end of a step, where the bar's position is known (done[j])
        if (work > poll_work) {
            progress_at(job->done[j]);
            progress_poll();
            work = 0;
        }
    }
    // log P(D < q), the logs of the upper-tail parts above and below and of
    // what left through the artificial edges, and whether digits were lost
    job->out[0] = lower;
    job->out[1] = acc_hi;
    job->out[2] = acc_lo;
    job->out[3] = acc_drop;
    job->out[4] = lost ? 1 : 0;
    return R_NilValue;
}

static void disc_free(void *data, Rboolean jump)
{
    disc_job *job = (disc_job *) data;
    R_chk_free(job->v);
    R_chk_free(job->w);
    R_chk_free(job->kr);
    R_chk_free(job->kf);
    R_chk_free(job->kf2);
    R_chk_free(job->rest);
    job->v = job->w = job->kr = job->kf = job->kf2 = job->rest = NULL;
}

void discrete_pass(int n, int M, const double *xi, const double *xf, const double *lo,
                   const double *hi, double Llo, double Lhi, int tilt, double lth0,
                   double *out)
{
    if (n < 1 || M < 1)
        Rf_error("invalid arguments to the discrete evaluator");
    // The widest band, for the buffers, and the work expected up to the end
    // of each step (for the bar): each new entry of the band is a dot product
    // over the old band or over the kernel's nonzero entries, if fewer.
    double *done = (double *) R_alloc((size_t) M, sizeof(double));
    double wmax = 1, wprev = 1, total = 0, xprev = 0;
    for (int j = 0; j < M; j++) {
        double x = xi[j] + xf[j];
        if (!std::isfinite(x) || x < 0 || x > n || ISNAN(lo[j]) || ISNAN(hi[j]) ||
            (j > 0 && x < xi[j - 1] + xf[j - 1]))
            Rf_error("invalid points or bounds for the discrete evaluator");
        double a = lo[j] > 0 ? lo[j] : 0, b = hi[j] < n ? hi[j] : n;
        double al = std::ceil(x - Llo), ah = std::floor(x + Lhi);
        if (al > a) a = al;
        if (ah < b) b = ah;
        double w = b - a + 1;
        if (w < 1) w = 1;
        if (w > (double) n + 1) w = (double) n + 1;
        if (w > wmax) wmax = w;
        double reach = kernel_span(x - xprev);
        total += w * (wprev < reach ? wprev : reach);
        done[j] = total;
        wprev = w;
        xprev = x;
    }
    disc_job job;
    job.n = n;
    job.M = M;
    job.xi = xi;
    job.xf = xf;
    job.lo = lo;
    job.hi = hi;
    job.Llo = Llo;
    job.Lhi = Lhi;
    job.tilt = tilt;
    job.lth0 = std::isfinite(lth0) ? lth0 : 0;
    job.out = out;
    job.wcap = (int) wmax;
    job.done = done;
    job.v = job.w = job.kr = job.kf = job.kf2 = job.rest = NULL;
    // the buffers are made in disc_run and freed by disc_free however it ends
    progress_run(total, "discrete null", disc_run, &job, disc_free, &job);
}
