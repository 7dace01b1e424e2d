#!/usr/bin/env python3
"""Remainder of the expansion through n^-3 (the fitted K4..K6 of fit_all.py)
against exact values: points.csv and the package fixture. Writes
measured.csv: n, x, the small tail T (P below the switch, Q above) and the
signed error of the expansion's P. Usage: python3 measure.py"""
import csv, os
import mpmath as mp
from expansion import known
import fit_all

mp.mp.dps = 50
here = os.path.dirname(os.path.abspath(__file__))
fits = {}
for J in (4, 5, 6):
    fits[("theta", J)] = fit_all.run(J, "theta", 0.45, 0.95)[0]
    fits[("jacobi", J)] = fit_all.run(J, "jacobi", 0.75, 3.0)[0]

def expansion_P(x, n):
    K = known(x)
    u = 1 / mp.sqrt(n)
    lo = x < mp.mpf("0.8276")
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
        if x < 0.3 or x > 3.5:
            continue
        Pe, lo = expansion_P(x, n)
        P = mp.mpf(r["P"]); Q = mp.mpf(r["Q"])
        err = (Pe - P) if lo else ((1 - Q) - Pe) * -1
        out.append((n, x, P if lo else Q, err))
with open(os.path.join(here, "measured.csv"), "w") as f:
    f.write("n,x,tail,err\n")
    for n, x, t, e in out:
        f.write("%d,%s,%s,%s\n" % (n, mp.nstr(x, 17), mp.nstr(t, 17), mp.nstr(e, 6)))
