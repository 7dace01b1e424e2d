// The package's options and environment variables: every rule of what a
// valid setting is, and the defaults, are here. They are read once at the
// start of a call, since reading four options and the environment costs
// about as much as a whole short evaluation when done from R, and the
// products of one call must all see the same settings.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "options.h"

// Work units (multiply-adds) from which an evaluation gets a bar: about a
// second of work on one core; cli shows the bar only after its own delay
// (two seconds by default).
static const double default_threshold = 2e9;

static const char *const kernel_names[] = {"plain", "sse2", "avx2"};

static run_options cur = {0, 0, default_max_memory, NA_LOGICAL, default_threshold,
                          kernel_any, ""};

const run_options *options_now(void)
{
    return &cur;
}

// VEMDAR_THREADS: a whole number from 1 to 1024 in digits, or -1.
static long env_threads(const char *e)
{
    char *end;
    errno = 0;
    long v = std::strtol(e, &end, 10);
    if (end == e || *end != '\0' || errno == ERANGE || v < 1 || v > 1024)
        return -1;
    return v;
}

// A number option: NULL, or one non-missing number (integer or double) at
// least lo; the value through *v (NA where absent or not a number).
static bool number_option(SEXP opt, double lo, double *v)
{
    *v = NA_REAL;
    if (opt == R_NilValue)
        return true;
    if (XLENGTH(opt) != 1 || (TYPEOF(opt) != INTSXP && TYPEOF(opt) != REALSXP))
        return false;
    *v = Rf_asReal(opt);
    return *v >= lo;  // false for NA and NaN
}

// The thread setting; the range is checked on the double: converting Inf,
// NaN or 1e300 to an integer type first would be undefined.
static int read_threads(SEXP opt, int *bad)
{
    double v;
    if (opt != R_NilValue) {
        if (!number_option(opt, 1, &v) || v > 1024 || v != std::floor(v)) {
            *bad = bad_threads;
            return -1;
        }
        return (int) v;
    }
    const char *e = std::getenv("VEMDAR_THREADS");
    if (!e || !*e)
        return 0;
    long n = env_threads(e);
    if (n < 0)
        *bad = bad_env_threads;
    return (int) n;
}

static int read_kernel(char *name, size_t size)
{
    name[0] = '\0';
    const char *e = std::getenv("VEMDAR_KERNEL");
    if (!e || !*e)
        return kernel_any;
    for (int k = kernel_plain; k <= kernel_avx2; k++)
        if (!std::strcmp(e, kernel_names[k]))
            return k;
    std::strncpy(name, e, size - 1);
    name[size - 1] = '\0';
    return kernel_unknown;
}

// Calls into the compiled code while R holds the settings read on entry
// (vemdar_hold_options()): those calls reuse that reading.
static int held = 0;

static int read_settings(void)
{
    static SEXP s_threads = NULL, s_memory, s_progress, s_threshold;
    if (!s_threads) {
        s_threads = Rf_install("vemdar.threads");
        s_memory = Rf_install("vemdar.max_memory");
        s_progress = Rf_install("vemdar.progress");
        s_threshold = Rf_install("vemdar.progress_threshold");
    }
    int bad = 0;
    cur.threads = read_threads(Rf_GetOption1(s_threads), &bad);

    double v;
    SEXP mem = Rf_GetOption1(s_memory);
    if (!number_option(mem, 0, &v) && !bad)
        bad = bad_max_memory;
    cur.max_memory = mem == R_NilValue ? default_max_memory : v;

    SEXP p = Rf_GetOption1(s_progress);
    cur.progress = NA_LOGICAL;
    if (p != R_NilValue) {
        if (TYPEOF(p) != LGLSXP || XLENGTH(p) != 1 || LOGICAL(p)[0] == NA_LOGICAL) {
            if (!bad)
                bad = bad_progress;
        } else {
            cur.progress = LOGICAL(p)[0];
        }
    }

    // An invalid threshold only matters where nothing checked it: any one
    // number stands.
    SEXP th = Rf_GetOption1(s_threshold);
    if (!number_option(th, 0, &v) && !bad)
        bad = bad_threshold;
    cur.threshold = default_threshold;
    if (Rf_xlength(th) == 1 && (TYPEOF(th) == REALSXP || TYPEOF(th) == INTSXP) && !ISNAN(v))
        cur.threshold = v;

    cur.kernel = read_kernel(cur.kernel_name, sizeof cur.kernel_name);
    cur.bad = bad;
    return bad;
}

int options_read(void)
{
    return held ? cur.bad : read_settings();
}

int threads_setting(void)
{
    if (cur.threads >= 0)
        return cur.threads;
    if (cur.bad == bad_threads)
        Rf_error("options(vemdar.threads) must be a whole number from 1 to 1024");
    const char *e = std::getenv("VEMDAR_THREADS");
    Rf_error("VEMDAR_THREADS must be a whole number from 1 to 1024, not '%s'", e ? e : "");
}

double max_memory(void)
{
    return cur.max_memory;
}

// A setting that says "true" as tolower() reads it: one string or logical.
static bool says_true(SEXP opt)
{
    if (Rf_xlength(opt) != 1)
        return false;
    if (TYPEOF(opt) == LGLSXP)
        return LOGICAL(opt)[0] == TRUE;
    if (TYPEOF(opt) != STRSXP || STRING_ELT(opt, 0) == NA_STRING)
        return false;
    const char *s = CHAR(STRING_ELT(opt, 0));
    const char *t = "true";
    for (; *s && *t; s++, t++)
        if (std::tolower((unsigned char) *s) != *t)
            return false;
    return !*s && !*t;
}

bool session_shows_bars(void)
{
    if (cur.progress == FALSE)
        return false;
    SEXP opt = Rf_GetOption1(Rf_install("rlib_interactive"));
    if (TYPEOF(opt) == LGLSXP && Rf_xlength(opt) == 1 && LOGICAL(opt)[0] != NA_LOGICAL) {
        if (LOGICAL(opt)[0])
            return true;
        if (ATTRIB(opt) == R_NilValue)
            return false;  // identical(opt, FALSE)
    }
    if (says_true(Rf_GetOption1(Rf_install("knitr.in.progress"))) ||
        says_true(Rf_GetOption1(Rf_install("rstudio.notebook.executing"))))
        return false;
    const char *t = std::getenv("TESTTHAT");
    if (t && !std::strcmp(t, "true"))
        return false;
    SEXP call = Rf_protect(Rf_lang1(Rf_install("interactive")));
    SEXP r = Rf_eval(call, R_BaseEnv);
    bool yes = TYPEOF(r) == LGLSXP && Rf_xlength(r) == 1 && LOGICAL(r)[0] == TRUE;
    Rf_unprotect(1);
    return yes;
}

// For R's check_options() on entry to the exported functions, through the
// library's symbols: 0 if every setting is valid, else which is not.
extern "C" SEXP vemdar_check_options(void)
{
    return Rf_ScalarInteger(options_read());
}

// For R's options_held(): with TRUE, reads the settings unless they are
// held already and holds them; with FALSE, lets go of one hold. Returns
// which setting is invalid, 0 if none.
extern "C" SEXP vemdar_hold_options(SEXP on)
{
    if (Rf_asLogical(on) == TRUE) {
        options_read();
        held++;
    } else if (held > 0) {
        held--;
    }
    return Rf_ScalarInteger(cur.bad);
}

// For R's max_memory(): the budget of the settings now.
extern "C" SEXP vemdar_max_memory(void)
{
    options_read();
    return Rf_ScalarReal(cur.max_memory);
}
