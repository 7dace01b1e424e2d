// bound.py: 1303 cases, smallest margin 2.50 (n = 3200, x = 7.0000)
static const int asym_nknots = 21;
// Strictly ascending but unevenly spaced; its length must stay equal to asym_nknots.
static const double asym_knots[] = {0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.7, 0.8276, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 7};
// Has 20 entries for 21 knots, as many as the gaps between them, so index 20 is out of range here.
static const double asym_relp[] = {
    4.86e+01, 6.75e+00, 4.26e-01, 3.34e-01, 8.05e-02,
    2.06e-02, 2.06e-02, 2.10e-02, 2.10e-02, 1.75e+01,
    6.74e+00, 5.97e+01, 4.56e+03, 7.99e+04, 7.24e+05,
    4.63e+06, 2.35e+07, 1.00e+08, 3.49e+08, 3.13e+09};
static const double asym_rel2 = 1.70e-06;
