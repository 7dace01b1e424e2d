"""Least-squares fit of a theta-form term to extrapolated coefficients:
  K = r/x^(3J+1) sum c_{a,j} x^(2a) S_{2j} + r/x^(3J-3) sum d_{a,j} x^(2a) T_{2j}
over (a, j) families given on the command line. Prints the coefficients
and their nearest fractions. Usage: python3 fit_terms.py J col xmin"""
import csv, sys, os
import mpmath as mp
from fractions import Fraction
from expansion import sums, R2

here = os.path.dirname(os.path.abspath(__file__))

def families(J):
    lo, hi = J, J + J // 2
    sfam = [(a, j) for j in range(J + 1) for a in range(0, hi + 1) if lo <= a + j <= hi]
    tfam = [(a, j) for j in range(1, J) for a in range(0, J) if J - 2 <= a + j <= J]
    return sfam, tfam

def basis(x, J, sfam, tfam, S=None, T=None):
    x = mp.mpf(x)
    if S is None:
        S, T = sums(x, jmax=J + 1)
    v = [R2 / x ** (3 * J + 1) * x ** (2 * a) * S[j] for a, j in sfam]
    v += [R2 / x ** (3 * J - 3) * x ** (2 * a) * T[j] for a, j in tfam]
    return v

if __name__ == "__main__":
    J = int(sys.argv[1]); col = sys.argv[2]; xmin = float(sys.argv[3])
    xmax = float(sys.argv[4]) if len(sys.argv) > 4 else 9
    sfam, tfam = families(J)
    rows = [r for r in csv.DictReader(open(os.path.join(here, "remainder.csv")))
            if xmin - 1e-9 <= float(r["x"]) <= xmax]
    A = []; b = []
    for r in rows:
        w = 1 / (abs(mp.mpf(r[col])) + mp.mpf(r["dC" if col == "C" else "dD"]) * 0 + mp.mpf("1e-30"))
        w = 1 / mp.mpf(r["dC" if col == "C" else "dD"]) if False else w
        A.append([w * v for v in basis(r["x"], J, sfam, tfam)]); b.append(w * mp.mpf(r[col]))
    A = mp.matrix(A); b = mp.matrix(b)
    Qm, Rm = mp.qr(A)
    c = mp.lu_solve(Rm[:len(sfam)+len(tfam), :], (Qm.T * b)[:len(sfam)+len(tfam)]) if False else mp.lu_solve(A.T * A, A.T * b)
    res = A * c - b
    print("max weighted residual", mp.nstr(max(abs(v) for v in res), 5))
    names = ["S%d x^%d" % (2*j, 2*a) for a, j in sfam] + ["T%d x^%d" % (2*j, 2*a) for a, j in tfam]
    for nm, v in zip(names, c):
        f = Fraction(float(v)).limit_denominator(10 ** 7)
        print("%-10s % .15e  %s" % (nm, float(v), f))
