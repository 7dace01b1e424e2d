/* The evaluators' refusals, worded and raised as R errors where they arise.
 * Each raises (longjmps): call it only where nothing owning memory is
 * live. */
#ifndef VEMDAR_REFUSAL_H
#define VEMDAR_REFUSAL_H

#include <cstddef>

/* b bytes in three significant digits (whole numbers from 100 up) of the
 * largest binary unit that keeps the number from 1, never in exponent
 * form, e.g. "12.1 KiB"; a value that rounds to 1024 of a unit is given in
 * the next one. */
void format_bytes(double b, char *buf, size_t size);

/* method = "matrix" beyond the largest order the matrix power indexes. */
void refuse_order(double m);

/* method = "matrix" over the memory budget at order m. */
void refuse_memory(double m);

/* method = "auto": the matrix power, the faster evaluator at (n, m), over
 * the memory budget. */
void refuse_auto(double n, double m);

/* The matrix power's density at (n, m) would need `bytes`, over the
 * budget. */
void refuse_density_memory(double n, double m, double bytes);

/* The error for an invalid option of the package, if one is: R words it,
 * as it shows the option's value as R prints it. */
void stop_on_bad_options(void);

#endif
