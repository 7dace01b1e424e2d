#!/usr/bin/env python3
"""Error bound of the expansion through n^-3 from measured.csv (measure.py):
the relative error of the small tail T (P below x = 0.8276, Q above) as
  c (a(x) / n^p + b / n^2),
p = 3 below x = 1 and 3.5 above (the measured decay: the remainder is
O(n^-7/2), but below x = 1 the fitted terms' own error decays more slowly);

a(x) the largest err n^p / T0 measured in each x bin (n >= 1000), b the
largest err n^2 / T0 at n >= 1e5 (where the fitted K4's own error shows),
T0 = 1.25 r/x exp(-pi^2/(8x^2)) or 2 exp(-2x^2) (the limit's tail, above the
exact one), c = 2.5. Prints the C++ table (for header.py) and the smallest
margin over every measured case in the region the bound claims (n >= 1000,
x^4 <= n). Usage: python3 bound.py (header.py runs it)"""
import csv, os, math

here = os.path.dirname(os.path.abspath(__file__))
knots = [0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.7, 0.8276, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0,
         4.5, 5.0, 5.5, 6.0, 7.0]
c = 2.5
sw = 0.8276

def tail0(x):
    if x < sw:
        return 1.25 * math.sqrt(2 * math.pi) / x * math.exp(-math.pi ** 2 / (8 * x * x))
    return 2 * math.exp(-2 * x * x)

rows = []
for r in csv.DictReader(open(os.path.join(here, "measured.csv"))):
    n = int(r["n"]); x = float(r["x"]); e = abs(float(r["err"]))
    if n >= 1000 and knots[0] <= x <= knots[-1] and x ** 4 <= n:
        rows.append((n, x, e / tail0(x)))
b = max(v * n * n for n, x, v in rows if n >= 1e5)
a = []
for i in range(len(knots) - 1):
    lo, hi = knots[i] - 1e-9, knots[i + 1] + 1e-9
    p = 3 if knots[i] < 1 else 3.5
    a.append(max([v * n ** p for n, x, v in rows if lo <= x <= hi] + [0]))

def bound(n, x):
    i = min(max(0, sum(1 for k in knots if k <= x) - 1), len(a) - 1)
    p = 3 if knots[i] < 1 else 3.5
    return c * (a[i] / n ** p + b / n ** 2)

margin = min((bound(n, x) / v, n, x) for n, x, v in rows if v > 0)
print("// bound.py: %d cases, smallest margin %.2f (n = %d, x = %.4f)" % (len(rows), *margin))
print("static const int asym_nknots = %d;" % len(knots))
print("static const double asym_knots[] = {%s};" % ", ".join("%g" % k for k in knots))
rel = ["%.2e" % (c * v) for v in a]
print("static const double asym_relp[] = {\n    %s};" %
      ",\n    ".join(", ".join(rel[i:i + 5]) for i in range(0, len(rel), 5)))
print("static const double asym_rel2 = %.2e;" % (c * b))
