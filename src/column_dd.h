/* The first column of the evaluators' matrix H in double-double, entry by
 * entry, for the matrix power's band (matrix_power.cpp) and the exact sum
 * of the density's band (density.cpp), which must agree with it to the
 * bit. Include after double_double.h. (The dominant eigenvalue's entries
 * take h itself in double-double, perron.cpp.) */
#ifndef VEMDAR_COLUMN_DD_H
#define VEMDAR_COLUMN_DD_H

namespace {

struct column_dd {
    double h;
    dd p = {1, 0}, q = {1, 0}; // h^i and 1/i! after the entries 0 .. i-1

    explicit column_dd(double hh) : h(hh) {}

    // Entry i, (1 - h^(i+1)) / (i+1)!, after the entries 0 .. i-1; q is
    // 1/(i+1)! from here.
    dd next(int i)
    {
        p = dd_mul_d(p, h);
        q = dd_div_d(q, (double) (i + 1));
        return dd_mul(dd_sub(dd{1, 0}, p), q);
    }

    // The corner (1 - 2 h^m + r) / m!, r = max(0, 2h - 1)^m, once next()
    // has given entry m - 1.
    dd corner(dd r) const
    {
        dd two_p = {2 * p.hi, 2 * p.lo};
        return dd_mul(dd_add(dd_sub(dd{1, 0}, two_p), r), q);
    }
};

} // namespace

#endif
