/* The package's options and environment variables, read and checked in one
 * place: once at the start of each call from R or from other packages'
 * compiled code (options_read()), into a plain struct the rest of the call
 * uses (options_now()). Main thread only. */
#ifndef VEMDAR_OPTIONS_H
#define VEMDAR_OPTIONS_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

/* Which setting is invalid, in the order they are checked (0: none). R
 * words the message from the number. */
enum {
    bad_threads = 1,    // options(vemdar.threads)
    bad_env_threads,    // VEMDAR_THREADS (read only where the option is unset)
    bad_max_memory,     // options(vemdar.max_memory)
    bad_progress,       // options(vemdar.progress)
    bad_threshold       // options(vemdar.progress_threshold)
};

/* VEMDAR_KERNEL: unset (or empty), one of the paths, or any other value. */
enum { kernel_any = -1, kernel_plain = 0, kernel_sse2 = 1, kernel_avx2 = 2, kernel_unknown = 3 };

struct run_options {
    int bad;              // the first invalid setting, or 0
    int threads;          // vemdar.threads, else VEMDAR_THREADS; 0 where neither
                          // is set (the CPUs decide), -1 where invalid
    double max_memory;    // bytes the matrix power may use
    int progress;         // vemdar.progress: 1, 0, or NA_LOGICAL where unset
    double threshold;     // work units from which an evaluation gets a bar
    int kernel;           // VEMDAR_KERNEL, one of the values above
    char kernel_name[64]; // its value where unknown, for the warning
};

/* The memory budget where vemdar.max_memory is unset: 4 GiB. */
static const double default_max_memory = 4.0 * 1073741824.0;

/* Reads every setting into the call's struct, unless R holds the settings
 * of its call (options_held()); returns its `bad`. */
int options_read(void);

/* The struct of the current call. */
const run_options *options_now(void);

/* The call's thread setting: 0 for the default, else the count; an R error
 * (its message naming the setting) where it is invalid. */
int threads_setting(void);

/* The call's memory budget in bytes. */
double max_memory(void);

/* Whether this session shows progress bars: never with vemdar.progress =
 * FALSE, else where cli would judge it interactive (cli's rlib_interactive
 * option first, then knitr, R Markdown notebooks and testthat runs say no,
 * then interactive()). May evaluate interactive(); for evaluations long
 * enough to get a bar. */
bool session_shows_bars(void);

#endif
