/* Progress bars for long evaluations, shown through cli's C interface, and
 * the one way every evaluator polls for an interrupt. Main thread only:
 * worker threads never call any of these.
 *
 * An evaluation runs its body through progress_run(), which makes a bar
 * when the expected work is large and the session shows bars, and is done
 * with it however the body ends (normally, by an R error or an interrupt).
 * The loops report how far they are with progress_segment() and
 * progress_add(), which only store a number, and call progress_poll() about
 * every poll_work units of work: it redraws the bar when cli's timer says an
 * update is due, then checks for an interrupt. Its jump out of the loop
 * passes no C++ object that owns memory: the loops run under
 * R_UnwindProtect with a cleanup that frees what they hold. */
#ifndef VEMDAR_PROGRESS_H
#define VEMDAR_PROGRESS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

/* Work units (multiply-adds, or cells of a lattice walk) between polls:
 * about 0.05 s on one core for the plain loops, a few ms for the SIMD
 * products. */
static const double poll_work = 5e7;

/* Called from R_init_vemdar: starts cli's timer for this library. */
void progress_init(void);

/* Runs body(data) under R_UnwindProtect with cleanup clean(cdata, jump),
 * with a bar of `total` units (named `name`) when total reaches the
 * threshold and bars are wanted. clean runs first, then the bar is done. */
void progress_run(double total, const char *name, SEXP (*body)(void *), void *data,
                  void (*clean)(void *, Rboolean), void *cdata);

/* The next stretch of work covers units start .. end: progress is set to
 * start, and progress_add() does not carry it past end. */
void progress_segment(double start, double end);

/* Adds units of work done (bounded by the end of the current segment). */
void progress_add(double units);

/* Sets the units done to `at` (bounded likewise). */
void progress_at(double at);

/* Redraws the bar if one is shown and cli's timer says an update is due,
 * then checks for an interrupt (or a time limit), which jumps out as R
 * does. */
void progress_poll(void);

#endif
