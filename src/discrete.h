/* The distribution of D_n under a null with jumps: the evaluator's pass
 * over the points of the probability scale (discrete.cpp) and the pairs
 * of pvemdar(cdf = ) (discrete_pair.cpp). */
#ifndef VEMDAR_DISCRETE_H
#define VEMDAR_DISCRETE_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

/* One pass for sample size n over the M points n t = xi + xf (increasing,
 * xi whole, the last n), where the count keeps the range lo .. hi (beyond
 * 0 .. n means no bound), with an artificial band of half-widths Llo, Lhi
 * around n t (Inf for none) whose exits are summed apart, and tilt 2 with
 * log theta lth for a constant tilt (tilt 0 for none). out[0 .. 4]: log
 * P(D < q), the logs of the parts of P(D >= q) that leave above and below,
 * the log of what left through the artificial band, and 1 where entries of
 * the band fell out of the range of doubles (0 else). Uses R_alloc; the
 * call's options must have been read. */
void discrete_pass(int n, int M, const double *xi, const double *xf, const double *lo,
                   const double *hi, double Llo, double Lhi, int tilt, double lth,
                   double *out);

/* The alternatives, as pvemdar() names them. */
enum { alt_two_sided, alt_less, alt_greater };


/* A null's atoms on the probability scale: the intervals (F(s-), F(s)],
 * increasing. */
struct discrete_atoms {
    int K;
    const double *left, *right;
};

/* log P(D < q) (lower) or log P(D >= q) for the pair (q, n), n a sample
 * size, q not NaN; eq_tol: values of the statistic within this relative
 * distance of q count as equal to it. Uses R_alloc. */
double discrete_log_tail(const discrete_atoms *at, double q, double n, int lower, int alt,
                         double eq_tol);

/* The arguments of pvemdar(cdf = ) and qvemdar(cdf = ) that the R caller
 * passes on: x (named `name`) and n numeric, the flags, the alternative
 * (one of pvemdar()'s strings), the atoms (left, right] (double vectors of
 * one length) and eq_tol; R's errors where one is not so. */
struct discrete_args {
    discrete_atoms at;
    int lower, logp, alt;
    double eq_tol;
};

discrete_args discrete_args_read(SEXP x, const char *name, SEXP n, SEXP lower_tail,
                                 SEXP log_p, SEXP alternative, SEXP left, SEXP right,
                                 SEXP eq_tol);

#endif
