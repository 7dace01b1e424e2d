// The words of the evaluators' refusals, raised where they arise.

#include "no_contract.h"
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cost_model.h"
#include "options.h"
#include "refusal.h"

// R's signif(x, 3): the power of ten is formed so that it is exact.
static double signif3(double x)
{
    // log10(0) is -Inf, which has no use as an exponent below.
    if (x == 0)
        return x;
    double sgn = 1;
    if (x < 0) {
        sgn = -1;
        x = -x;
    }
    // The decimal places that leave three significant digits: for 12.345 the floor is 1 and e10 is
    // 1, so 123.45 rounds to 123 and gives 12.3.
    int e10 = (int) (2 - std::floor(std::log10(x)));
    if (e10 > 0) {
        double p = R_pow_di(10., e10);
        return sgn * (std::nearbyint(x * p) / p);
    }
    // Dividing by a whole power avoids the inexact 10^e10 of a negative e10: 12345 has e10 = -2,
    // so p = 100 and the result is 12300.
    double p = R_pow_di(10., -e10);
    return sgn * (std::nearbyint(x / p) * p);
}

static double three_digits(double x)
{
    // From 100 up all whole digits are kept, so 1023 stays 1023 where signif3() would give 1020.
    return x >= 100 ? std::nearbyint(x) : signif3(x);
}

void format_bytes(double b, char *buf, size_t size)
{
    // NA is a NaN too, so ISNA() is asked first. Returning here keeps the logarithm and the unit
    // index below to finite values.
    if (!std::isfinite(b)) {
        std::snprintf(buf, size, "%s bytes", ISNA(b) ? "NA" : std::isnan(b) ? "NaN" :
                      b > 0 ? "Inf" : "-Inf");
        return;
    }
    static const char *const unit[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    const int last = 5;
    // k is the power of 1024, held to the table: sizes under 1 (negative ones too) stay in bytes,
    // and those past the last unit stay in PiB.
    double k = std::floor(std::log(b > 1 ? b : 1) / std::log(1024.0));
    k = k < last ? k : last;
    k = k > 0 ? k : 0;
    double v = three_digits(b / std::pow(1024.0, k));
    // Rounding can reach the next unit: 1048575 bytes are 1023.999 KiB, which round to 1024 and
    // are shown as 1 MiB.
    if (v >= 1024 && k < last) {
        k++;
        v = three_digits(b / std::pow(1024.0, k));
    }
    // the fewest decimals that give v back: R's fixed notation of it
    char num[400];
    // 1.5 prints as "2" with no decimals, which does not read back as 1.5, so the loop goes on to
    // "1.5".
    for (int d = 0; d <= 20; d++) {
        std::snprintf(num, sizeof num, "%.*f", d, v);
        if (std::strtod(num, NULL) == v)
            break;
    }
    std::snprintf(buf, size, "%s %s", num, unit[(int) k]);
}

static void format_seconds(double s, char *buf, size_t size)
{
    // A unit is kept until the time reaches two of the next, so 90 minutes are not turned into
    // hours, while 150 seconds become 2.5 minutes.
    if (s < 120)
        std::snprintf(buf, size, "%.2g seconds", s);
    else if (s < 7200)
        std::snprintf(buf, size, "%.2g minutes", s / 60);
    else if (s < 2 * 86400)
        std::snprintf(buf, size, "%.2g hours", s / 3600);
    else if (s < 2 * 365 * 86400)
        std::snprintf(buf, size, "%.2g days", s / 86400);
    else
        std::snprintf(buf, size, "%.2g years", s / (365 * 86400));
}

void refuse_order(double m)
{
    // Rf_errorcall() does not return, and R_NilValue leaves the call out of the message.
    Rf_errorcall(R_NilValue, "method = \"matrix\" needs a matrix of order 2*floor(n*q) + 1 "
                 "<= %d, here up to %.0f; use method = \"vector\"", matrix_max_order, m);
}

void refuse_memory(double m)
{
    // Arrays on the stack need no freeing when the error jumps out; 480 bytes hold the number
    // buffer of format_bytes() and its unit.
    char need[480], budget[480];
    format_bytes(matrix_memory(m), need, sizeof need);
    format_bytes(max_memory(), budget, sizeof budget);
    Rf_errorcall(R_NilValue, "method = \"matrix\" would need %s for order %.0f, over the "
                 "memory budget of %s (option 'vemdar.max_memory'); raise that option or "
                 "use method = \"vector\"", need, m, budget);
}

void refuse_auto(double n, double m)
{
    char need[480], budget[480], time[64];
    format_bytes(matrix_memory(m), need, sizeof need);
    format_bytes(max_memory(), budget, sizeof budget);
    format_seconds(vector_seconds(n, m), time, sizeof time);
    Rf_errorcall(R_NilValue, "the matrix power, the faster evaluator here (n = %.0f, order "
                 "m = %.0f), would need %s, over the memory budget of %s (option "
                 "'vemdar.max_memory'); raise that option, or use method = \"vector\", "
                 "which would take about %s", n, m, need, budget, time);
}

// The caller passes the bytes needed, where the other memory refusals take them from
// matrix_memory(m).
void refuse_density_memory(double n, double m, double bytes)
{
    char need[480], budget[480];
    format_bytes(bytes, need, sizeof need);
    format_bytes(max_memory(), budget, sizeof budget);
    Rf_errorcall(R_NilValue, "the density by the matrix power (n = %.0f, order m = %.0f) "
                 "would need %s, over the memory budget of %s (option 'vemdar.max_memory')",
                 n, m, need, budget);
}

void stop_on_bad_options(void)
{
    // Zero means the options were read without complaint; any other value is the code handed to
    // options_error() in the package's namespace, which words the error.
    int bad = options_read();
    if (!bad)
        return;
    // Each of these calls can allocate, so each result is protected before the next one is made.
    SEXP name = Rf_protect(Rf_mkString("vemdar"));
    SEXP ns = Rf_protect(R_FindNamespace(name));
    SEXP code = Rf_protect(Rf_ScalarInteger(bad));
    SEXP call = Rf_protect(Rf_lang2(Rf_install("options_error"), code));
    Rf_eval(call, ns);
    Rf_unprotect(4);
}

// format_bytes() for R's own messages and tests.
extern "C" SEXP vemdar_format_bytes(SEXP b)
{
    // Rf_asReal() takes the first element, and an NA there comes out as "NA bytes".
    char buf[480];
    format_bytes(Rf_asReal(b), buf, sizeof buf);
    return Rf_mkString(buf);
}
