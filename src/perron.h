/* P(D_n < d) from the dominant eigenvalue of the evaluators' matrix H, for
 * the far lower tail at large n, where the other eigenvalues' share of H^n
 * is far below rounding (perron.cpp). */
#ifndef VEMDAR_PERRON_H
#define VEMDAR_PERRON_H

/* Whether the other eigenvalues' share is far below rounding for a pair
 * with 1/n < q < 1/2 and n >= 50: where method "auto" takes the dominant
 * eigenvalue for the distribution function. */
int perron_bound(double q, double n);

/* The same from n = 1e4 on, where the distribution function takes it
 * without the tail bound's look. */
int perron_applies(double q, double n);

/* P(D_n < d) from the dominant eigenvalue alone, and its log in *lg (finite
 * where the value underflows); NaN in both where the iteration for the
 * eigenvalue fails to converge. Needs n >= 50 and an order 2 floor(n d) + 1
 * of at most 46340. Allocates O(m), calls no R API. */
double perron_log(int n, double d, double *lg);

/* Whether method "auto" takes the spectral sum for a pair that an
 * evaluator would answer. */
int spectral_applies(double q, double n);

/* Which form the density takes for a pair that an evaluator would answer:
 * 1 the dominant eigenvalue (perron_density()), 2 the spectral sum
 * (spectral_density()), 0 neither; the distribution function's choice. */
int eigen_density_form(double q, double n);

/* P(D_n < d) by the sum over the leading eigenpairs of H, and its log in
 * *lg; *modes the count of eigenpairs found. NaN where the eigenvalues
 * found break the sum's assumptions (then an evaluator answers). Needs an
 * order 2 floor(n d) + 1 of at most 46340. Allocates O(m), calls no R API. */
double spectral_log(int n, double d, double *lg, int *modes);

/* Q = P(D_n >= d) = 1 - P by the same sum, P carried in double-double and
 * its neglected modes bounded against Q rather than P, and log Q in *lg:
 * within about 1e-14 of Q for Q down to 1e-5 (x = sqrt(n) d <= 2.4).
 * NaN where the sum refuses. Same needs as spectral_log(). */
double spectral_log_upper(int n, double d, double *lg, int *modes);

/* The density by the same form, as the evaluators' densities give it:
 * out[0] = P(D_n < d), out[1] = dP/dd, out[2] its log (finite where the
 * density underflows); out[1] and out[2] NaN where the iteration or the
 * slope fails. The derivative is the one within the piece of n d, the right
 * one at a whole number. Same needs as perron_log(). by_recurrence takes
 * the slope from the recurrence also where the closed form answers (for
 * tests). */
void perron_density(int n, double d, double *out, int by_recurrence = 0);

/* The density by the spectral sum's form, out[] as perron_density()'s,
 * out[1] and out[2] NaN where the sum or the bound on its rest declines.
 * Same needs as spectral_log(). scale > 0 sets the margin below the
 * sum's bounds, *count the modes summed (for tests). */
void spectral_density(int n, double d, double *out, double scale = 0, int *count = nullptr);

#endif
