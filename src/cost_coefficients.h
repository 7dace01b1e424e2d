/* Coefficients of the evaluators' cost model (cost_model.cpp), as
 * bench/calibrate.R fits them; it rewrites the line below with --write. */
static const double cost_coefficients[] = {7.3e-7, 5.83e-9, 1.23e-10, 1.23, 4.04e-6, 3.29e-11, 6.35e-9};
