// Equal sample sizes m = n, no ties: by reflection the one-sided tail is
// P(D+ >= c/n) = C(2n, n - c) / C(2n, n), and the two-sided one the
// alternating sum 2 sum_{j >= 1} (-1)^(j-1) C(2n, n - j c) / C(2n, n).
// The binomial ratios are products of (n - i + 1) / (n + i) in
// double-double, with the exponent apart, so they hold their digits at any n
// and never underflow.
#include "no_contract.h"
#include <cmath>

#include "two_sample_equal.h"

// The product stays in range if renormalised this often: each factor is at
// least 1 / (2n + 1) >= 2^-32 for n < 2^31.
static const int renorm = 16;

// Terms below the first by more than this power of two are beyond the
// digits of a double-double.
static const long long negligible = 110;

// Work (factors) beyond which the alternating sum is left to the walk.
static const double budget = 1e7;

int ts_equal(long long n, long long c, int two_sided, scaled *upper, scaled *lower)
{
    dd t = {1, 0};
    long long te = 0;
    scaled sum = sc_zero(), abs_sum = sc_zero(), first = sc_zero();
    const scaled one = sc_norm(dd{1, 0}, 0);
    long long i = 0;
    for (long long j = 1; j * c <= n; j++) {
        if ((double) j * (double) c > budget)
            return 0;
        for (long long end = j * c; i < end;) {
            i++;
            t = dd_div_d(dd_mul_d(t, (double) (n - i + 1)), (double) (n + i));
            if (i % renorm == 0 || i == end) {
                scaled r = sc_norm(t, te);
                t = sc_dd(r);
                te = r.e;
            }
        }
        scaled term = sc_norm(t, te);
        if (j == 1)
            first = term;
        if (!two_sided) {
            sum = abs_sum = term;
            break;
        }
        if (term.hi == 0 || term.e < first.e - negligible)
            break;
        sum = sc_add(sum, j % 2 ? term : sc_neg(term));
        abs_sum = sc_add(abs_sum, term);
    }
    if (two_sided) {
        sum = sc_add(sum, sum);
        abs_sum = sc_add(abs_sum, abs_sum);
    }
    *upper = sum;
    *lower = sc_add(one, sc_neg(sum));
    // what cancellation leaves: about 104 bits less the bits lost, of which
    // 60 are wanted
    int ok = 0;
    if (sum.hi > 0 && abs_sum.e - sum.e <= 40)
        ok |= 1;
    scaled spread = sc_add(one, abs_sum);
    if (lower->hi > 0 && spread.e - lower->e <= 40)
        ok |= 2;
    return ok;
}
