// Progress bars for long evaluations. cli's update flag is private to the
// compilation unit that includes its header, so every call into cli is
// made here; the loops elsewhere only store how far they are and poll.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <cli/progress.h>

#include "progress.h"

// Work units (multiply-adds) from which an evaluation gets a bar: about a
// second of work on one core, so that short calls make no R object at all;
// cli shows the bar only after its own delay (two seconds by default).
static const double default_threshold = 2e9;
// Below this (about a millisecond) no option is even read: the per-call
// cost of the shortest evaluations stays what it was without bars.
static const double least_threshold = 1e6;

struct progress_state {
    SEXP bar;  // NULL when this evaluation has no bar
    double done, end;
};

static progress_state cur = {NULL, 0, 0};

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

void progress_tick(void)
{
    if (cur.bar && CLI_SHOULD_TICK)
        cli_progress_set(cur.bar, cur.done);
}

void progress_poll(void)
{
    progress_tick();
    R_CheckUserInterrupt();
}

// options(vemdar.progress_threshold), else the default; values below
// least_threshold act as least_threshold.
static double threshold(void)
{
    static SEXP sym = NULL;
    if (!sym)
        sym = Rf_install("vemdar.progress_threshold");
    SEXP opt = Rf_GetOption1(sym);
    if (Rf_xlength(opt) == 1 && (TYPEOF(opt) == REALSXP || TYPEOF(opt) == INTSXP)) {
        double v = Rf_asReal(opt);
        if (!ISNAN(v))
            return v;
    }
    return default_threshold;
}

// The R side decides whether this session shows bars (options and
// interactivity, as cli does).
static bool wanted(void)
{
    SEXP ns = Rf_protect(R_FindNamespace(Rf_mkString("vemdar")));
    SEXP call = Rf_protect(Rf_lang1(Rf_install("progress_wanted")));
    SEXP r = Rf_eval(call, ns);
    bool yes = TYPEOF(r) == LGLSXP && Rf_xlength(r) == 1 && LOGICAL(r)[0] == TRUE;
    Rf_unprotect(2);
    return yes;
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

static void done_cb(void *bar)
{
    cli_progress_done((SEXP) bar);
}

static void frame_clean(void *p, Rboolean jump)
{
    frame *f = (frame *) p;
    f->clean(f->cdata, jump);
    cur = f->saved;
    // On the way out of an error or interrupt the bar is done too; a
    // failure inside cli must not start a second jump from a cleanup.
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
    if (total >= least_threshold && total >= threshold() && wanted()) {
        bar = Rf_protect(make_bar(total, name));
        nprot++;
        if (Rf_isNull(bar))
            bar = NULL;
    }
    frame f = {body, data, clean, cdata, cur, bar};
    cur.bar = bar;
    cur.done = 0;
    cur.end = total;
    R_UnwindProtect(frame_body, &f, frame_clean, &f, cont);
    if (bar)
        cli_progress_done(bar);
    Rf_unprotect(nprot);
}
