// Progress bars for long evaluations. cli's update flag is private to the
// compilation unit that includes its header, so every call into cli is
// made here; the loops elsewhere only store how far they are and poll.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/GraphicsEngine.h>  // R_interrupts_pending, as devices use it
#include <cli/progress.h>
#include <climits>
#include <csignal>
#include <cstring>
#if !defined(_WIN32) /* POSIX: kill() and getpid() send the test hook's SIGINT */
#include <sys/types.h>
#include <unistd.h>
#endif

#include "options.h"
#include "progress.h"

// Below this many work units (about a millisecond) there is never a bar,
// whatever the threshold: the session is not even asked whether it shows
// bars.
static const double least_threshold = 1e6;

struct progress_state {
    SEXP bar;  // NULL when this evaluation has no bar
    double done, end;
    int polls;      // polls so far in this evaluation
    int hook_at;    // the debug hook acts at this poll; 0 never, -1 not read yet
    int hook_kind;  // hook_interrupt or hook_error
};

enum { hook_interrupt = 1, hook_error = 2 };

// Outside an evaluation (a product called through m_multiply) the hook
// does nothing.
static progress_state cur = {NULL, 0, 0, 0, 0, 0};

void progress_init(void)
{
    cli_progress_init_timer();
}

void progress_segment(double start, double end)
{
    cur.done = start;
    cur.end = end;
}

void progress_add(double units)
{
    double d = cur.done + units;
    cur.done = d < cur.end ? d : cur.end;
}

void progress_at(double at)
{
    cur.done = at < cur.end ? at : cur.end;
}

// Redraws the bar if one is shown and an update is due.
static void progress_tick(void)
{
    if (cur.bar && CLI_SHOULD_TICK)
        cli_progress_set(cur.bar, cur.done);
}

// The debug hook, for the tests only (not documented for users): with
// options(vemdar.debug_poll = c(interrupt = k)) an evaluation sends itself
// SIGINT at its k-th poll, as a Ctrl-C would, and with c(error = k) raises
// an R error there, as a time limit would; so a test can stop an evaluation
// midway without relying on how long it runs. The option is read at an
// evaluation's first poll, so calls too short to poll never read it.
static void read_hook(void)
{
    static SEXP sym = NULL;
    if (!sym)
        sym = Rf_install("vemdar.debug_poll");
    cur.hook_at = 0;
    SEXP opt = Rf_GetOption1(sym);
    if (Rf_isNull(opt))
        return;
    SEXP names = Rf_getAttrib(opt, R_NamesSymbol);
    double k = Rf_xlength(opt) == 1 && (TYPEOF(opt) == REALSXP || TYPEOF(opt) == INTSXP)
        ? Rf_asReal(opt) : NA_REAL;
    const char *kind = TYPEOF(names) == STRSXP ? CHAR(STRING_ELT(names, 0)) : "";
    int which = !strcmp(kind, "interrupt") ? hook_interrupt : !strcmp(kind, "error") ? hook_error : 0;
    if (!which || ISNAN(k) || k < 1 || k > INT_MAX || k != (double) (int) k)
        Rf_error("options(vemdar.debug_poll) must be c(interrupt = k) or c(error = k), k >= 1");
    cur.hook_at = (int) k;
    cur.hook_kind = which;
}

static void run_hook(void)
{
    if (cur.hook_at < 0)
        read_hook();
    if (!cur.hook_at || ++cur.polls != cur.hook_at)
        return;
    cur.hook_at = 0;  // once per evaluation
    if (cur.hook_kind == hook_error)
        Rf_error("vemdar.debug_poll: error at poll %d, %.3g of %.3g work units done",
                 cur.polls, cur.done, cur.end);
    // To the process, as a terminal sends it: R's handler marks the
    // interrupt pending, and R_CheckUserInterrupt() below takes it.
#ifdef _WIN32
    std::raise(SIGINT);
#else
    kill(getpid(), SIGINT);
#endif
}

static void done_cb(void *bar)
{
    cli_progress_done((SEXP) bar);
}

// Done with the bar of this evaluation now, not on the way out. cli runs R
// code, where R would take a pending interrupt itself (inside
// R_ToplevelExec, which would swallow it): interrupts wait meanwhile.
static void close_bar(void)
{
    SEXP bar = cur.bar;
    if (!bar)
        return;
    cur.bar = NULL;
    Rboolean held = R_interrupts_suspended;
    R_interrupts_suspended = TRUE;
    R_ToplevelExec(done_cb, bar);
    R_interrupts_suspended = held;
}

// With a bar on screen, an interrupt or an error from this poll (a time
// limit, the debug hook) has the bar done first. Else R would print the
// error message, or its newline after a Ctrl-C, before the bar is done on
// the way out, and the bar's last line would stay on the screen above.
// R_ProcessEvents() raises a time limit's error (and on some platforms
// turns a Ctrl-C into a pending interrupt), then the pending interrupt is
// seen before R_CheckUserInterrupt() takes it.
static SEXP check_with_bar(void *)
{
    // The redraw runs R code too, which must not take an interrupt before
    // the bar is done. (A jump out of it restores R_interrupts_suspended.)
    Rboolean held = R_interrupts_suspended;
    R_interrupts_suspended = TRUE;
    progress_tick();
    R_interrupts_suspended = held;
    run_hook();
    R_ProcessEvents();
    if (R_interrupts_pending && !R_interrupts_suspended)
        close_bar();
    R_CheckUserInterrupt();
    return R_NilValue;
}

// A calling handler: the error then goes on as it was, call and all.
static SEXP on_error(SEXP, void *)
{
    close_bar();
    return R_NilValue;
}

void progress_poll(void)
{
    if (cur.bar) {
        R_withCallingErrorHandler(check_with_bar, NULL, on_error, NULL);
        return;
    }
    run_hook();
    R_CheckUserInterrupt();
}

static SEXP make_bar(double total, const char *name)
{
    SEXP config = Rf_protect(Rf_allocVector(VECSXP, 2));
    SEXP names = Rf_protect(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("name"));
    SET_STRING_ELT(names, 1, Rf_mkChar("auto_terminate"));
    SET_VECTOR_ELT(config, 0, Rf_mkString(name));
    SET_VECTOR_ELT(config, 1, Rf_ScalarLogical(FALSE));
    Rf_setAttrib(config, R_NamesSymbol, names);
    SEXP bar = cli_progress_bar(total, config);
    Rf_unprotect(2);
    return bar;
}

struct frame {
    SEXP (*body)(void *);
    void *data;
    void (*clean)(void *, Rboolean);
    void *cdata;
    progress_state saved;
    SEXP bar;
};

static SEXP frame_body(void *p)
{
    frame *f = (frame *) p;
    return f->body(f->data);
}

static void frame_clean(void *p, Rboolean jump)
{
    frame *f = (frame *) p;
    f->clean(f->cdata, jump);
    cur = f->saved;
    // On the way out of an error or interrupt the bar is done too (if a
    // poll has not done it already: cli does nothing then); a failure
    // inside cli must not start a second jump from a cleanup.
    if (jump && f->bar)
        R_ToplevelExec(done_cb, f->bar);
}

void progress_run(double total, const char *name, SEXP (*body)(void *), void *data,
                  void (*clean)(void *, Rboolean), void *cdata)
{
    // The continuation first: once the bar exists, nothing allocates
    // before the body runs under protection.
    SEXP cont = Rf_protect(R_MakeUnwindCont());
    int nprot = 1;
    SEXP bar = NULL;
    if (total >= least_threshold && total >= options_now()->threshold && session_shows_bars()) {
        bar = Rf_protect(make_bar(total, name));
        nprot++;
        if (Rf_isNull(bar))
            bar = NULL;
    }
    frame f = {body, data, clean, cdata, cur, bar};
    cur.bar = bar;
    cur.done = 0;
    cur.end = total;
    cur.polls = 0;
    cur.hook_at = -1;
    R_UnwindProtect(frame_body, &f, frame_clean, &f, cont);
    if (bar)
        cli_progress_done(bar);
    Rf_unprotect(nprot);
}
