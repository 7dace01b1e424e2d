#!/usr/bin/env python3
"""Remainder of the expansion through n^-3 (the fitted K4..K6 of fit_all.py)
against exact values: points.csv and the package fixture. Writes
measured.csv: n, x, the small tail T (P below the switch, Q above) and the
signed error of the expansion's P. Usage: python3 measure.py"""
import csv, os
import mpmath as mp
from expansion import known, known_upper
import fit_all

mp.mp.dps = 100
here = os.path.dirname(os.path.abspath(__file__))
fits = {}
for J in (4, 5, 6):
    fits[("theta", J)] = fit_all.run(J, "theta", 0.3, 0.85)[0]
    fits[("jacobi", J)] = fit_all.run(J, "jacobi", 0.75, 3.0)[0]

def expansion_P(x, n):
    u = 1 / mp.sqrt(n)
    lo = x < mp.mpf("0.8276")
    if lo:
        K = known(x)
    else:
        Q = known_upper(x)
        K = [1 - Q[0]] + [-v for v in Q[1:]]
    hi = []
    for J in (4, 5, 6):
        if lo:
            b = fit_all.tbasis(x, J); c = fits[("theta", J)]; s = 1
        else:
            b = fit_all.jbasis(x, J); c = fits[("jacobi", J)]; s = -1
        hi.append(s * sum(ci * t for ci, t in zip(c, b)))
    return K[0] + u * (K[1] + u * (K[2] + u * (K[3] + u * (hi[0] + u * (hi[1] + u * hi[2]))))), lo

src = [os.path.join(here, "points.csv"),
       os.path.join(here, "..", "..", "tests", "testthat", "fixtures", "reference.csv")]
out = []
for f in src:
    for r in csv.DictReader(open(f)):
        n = int(float(r["n"])); d = mp.mpf(float(r["d"])); x = d * mp.sqrt(n)
        if x < 0.3:
            continue
        Pe, lo = expansion_P(x, n)
        P = mp.mpf(r["P"]); Q = mp.mpf(r["Q"])
        # expansion's P less the exact one (the same for Q with its sign)
        err = (Pe - P) if lo else Q - (1 - Pe)
        out.append((n, x, P if lo else Q, err))
# far tail: Q = 2 P+ (the gap is below e^-54 of it for x >= 3)
for r in csv.DictReader(open(os.path.join(here, "tail.csv"))):
    n = int(r["n"]); d = mp.mpf(float(r["d"])); x = d * mp.sqrt(n)
    Pe, lo = expansion_P(x, n)
    Q = 2 * mp.mpf(r["Pplus"])
    out.append((n, x, Q, Q - (1 - Pe)))
with open(os.path.join(here, "measured.csv"), "w") as f:
    f.write("n,x,tail,err\n")
    for n, x, t, e in out:
        f.write("%d,%s,%s,%s\n" % (n, mp.nstr(x, 17), mp.nstr(t, 17), mp.nstr(e, 6)))
