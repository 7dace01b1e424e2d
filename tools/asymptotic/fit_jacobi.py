"""Jacobi-form fit of an upper-tail term Q_J (Q = 1 - P; Q_J = -K_J):
  Q_J = 2 sum_{m=1..3} exp(-2 m^2 x^2) p_m(x),
p_m polynomials with the parity of J, degree 2J (J even) or 2J - 1 (odd),
p_3 of degree 2 lower (its weight is below 1e-4 of p_1's on x >= 0.8).
Usage: python3 fit_jacobi.py J col xmin xmax"""
import csv, sys, os
import mpmath as mp
from fractions import Fraction

here = os.path.dirname(os.path.abspath(__file__))

def powers(J, m):
    top = 2 * J if J % 2 == 0 else 2 * J - 1
    if m == 3:
        top -= 4
    return list(range(J % 2, top + 1, 2))

def jbasis(x, J, M=3):
    x = mp.mpf(x)
    out = []
    for m in range(1, M + 1):
        g = 2 * mp.exp(-2 * m * m * x * x)
        out += [g * x ** p for p in powers(J, m)]
    return out

def fit(J, col, xmin, xmax, M=3):
    rows = [r for r in csv.DictReader(open(os.path.join(here, "remainder.csv")))
            if xmin - 1e-9 <= float(r["x"]) <= xmax + 1e-9]
    A = []; b = []
    for r in rows:
        w = 1 / (abs(mp.mpf(r[col])) + mp.mpf("1e-300"))
        A.append([w * v for v in jbasis(r["x"], J, M)]); b.append(-w * mp.mpf(r[col]))
    A = mp.matrix(A); b = mp.matrix(b)
    c = mp.lu_solve(A.T * A, A.T * b)
    res = A * c - b
    return c, max(abs(v) for v in res)

if __name__ == "__main__":
    J = int(sys.argv[1]); col = sys.argv[2]
    xmin = float(sys.argv[3]); xmax = float(sys.argv[4])
    M = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    c, res = fit(J, col, xmin, xmax, M)
    print("max relative residual", mp.nstr(res, 5))
    i = 0
    for m in range(1, M + 1):
        for p in powers(J, m):
            print("m=%d x^%-2d % .15e %s" % (m, p, float(c[i]), Fraction(float(c[i])).limit_denominator(200000)))
            i += 1
