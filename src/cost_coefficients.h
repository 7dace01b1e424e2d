/* Coefficients of the evaluators' cost model (cost_model.cpp), as
 * bench/calibrate.R fits them; it rewrites the line below with --write. */
static const double cost_coefficients[] = {6.6e-07, 4.65e-09, 4.41e-10, 1.61e-10, 7.53e-07, 1.75e-11, 2.77e-09, 2.86e-07, 1.44e-09};
