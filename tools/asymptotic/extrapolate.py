"""Remainder after K3 at each grid x: n^2 (P - K0 - ... - K3 n^-3/2) fitted
as a polynomial in u = n^-1/2 over the n of points.csv (n >= 3200 below
x = 0.8276). Prints, per x, the
coefficients C (n^-2), D (n^-5/2), E (n^-3) and their change when one degree
fewer is fitted; writes remainder.csv. Usage: python3 extrapolate.py [deg]"""
import csv, sys, os
import mpmath as mp
from expansion import sums, known

here = os.path.dirname(os.path.abspath(__file__))
deg = int(sys.argv[1]) if len(sys.argv) > 1 else 6
# below x = 0.8276 the series converges only for larger n: n >= nmin there
# (and one degree fewer, for the fewer n)
nmin = int(sys.argv[2]) if len(sys.argv) > 2 else 3200
out_name = sys.argv[3] if len(sys.argv) > 3 else "remainder.csv"
rows = list(csv.DictReader(open(os.path.join(here, "points.csv"))))
groups = {}
for r in rows:
    n = int(r["n"]); d = mp.mpf(float(r["d"]))
    x = d * mp.sqrt(n)
    key = round(float(x), 2)
    K = known(x)
    u = 1 / mp.sqrt(n)
    # the tail that is given to 30 digits in relative terms is the small one
    P = mp.mpf(r["P"]); Q = mp.mpf(r["Q"])
    if x < 0.8276:
        R = P - (K[0] + u * (K[1] + u * (K[2] + u * K[3])))
    else:
        R = (1 - Q) - (K[0] + u * (K[1] + u * (K[2] + u * K[3])))
    if x >= 0.8276 or n >= nmin:
        groups.setdefault(key, []).append((n, x, R))

def fit(pts, deg):
    A = mp.matrix([[ (1 / mp.sqrt(n)) ** j for j in range(deg + 1)] for n, x, R in pts])
    b = mp.matrix([R * n * n for n, x, R in pts])
    return mp.lu_solve(A.T * A, A.T * b)

out = []
for key in sorted(groups):
    pts = groups[key]
    dg = deg if key >= 0.8276 else deg - 1
    c = fit(pts, dg)
    c1 = fit(pts, dg - 1)
    c2 = fit(pts[2:], dg - 1)
    out.append((key, c[0], c[1], c[2], c[3], abs(c[0] - c1[0]), abs(c[0]-c2[0]),
                abs(c[1] - c1[1]), abs(c[2] - c1[2])))
    print("%.2f C=% .12e dC=%.1e %.1e D=% .8e dD=%.1e E=% .5e dE=%.1e" %
          (key, c[0], abs(c[0] - c1[0]), abs(c[0]-c2[0]), c[1], abs(c[1] - c1[1]), c[2], abs(c[2]-c1[2])))
with open(os.path.join(here, out_name), "w") as f:
    f.write("x,C,D,E,F,dC,dC2,dD,dE\n")
    for o in out:
        f.write(",".join(mp.nstr(v, 20) if not isinstance(v, float) else repr(v) for v in o) + "\n")
