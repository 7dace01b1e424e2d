#!/usr/bin/env python3
"""Exact P(D_n < d) to ~30 digits on a grid of (n, x), d = x / sqrt(n) as a
double, from tools/reference/ksref (double-double matrix recurrence).
Writes points.csv: n, d (%.17g), P, Q. Usage (package root, after
`make -C tools/reference`): python3 tools/asymptotic/gen_points.py [procs]"""
import subprocess, sys, math, os
from concurrent.futures import ThreadPoolExecutor

procs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
here = os.path.dirname(os.path.abspath(__file__))
ksref = os.path.join(here, "..", "reference", "ksref")
# a coarse grid over the whole range, and a fine one (with larger n, which
# the small x need for a stable extrapolation) over the theta form's range
xs = [round(0.30 + 0.05 * i, 2) for i in range(55)]          # 0.30 .. 3.00
ns = [400, 566, 800, 1131, 1600, 2263, 3200, 4525, 6400, 9051, 12800, 18102, 25600]
xf = [round(0.30 + 0.01 * i, 2) for i in range(61)]          # 0.30 .. 0.90
nf = ns + [36204, 51200]
pairs = sorted(set([(n, "%.17g" % (x / math.sqrt(n))) for n in ns for x in xs] +
                   [(n, "%.17g" % (x / math.sqrt(n))) for n in nf for x in xf]))
chunks = [pairs[i::procs * 4] for i in range(procs * 4)]

def run(chunk):
    args = [ksref, "-t", "1"]
    for n, d in chunk:
        args += [str(n), d]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return [l.split()[:4] for l in out.strip().split("\n")]

with ThreadPoolExecutor(procs) as ex:
    rows = [r for res in ex.map(run, chunks) for r in res]
rows.sort(key=lambda r: (int(r[0]), float(r[1])))
with open(os.path.join(here, "points.csv"), "w") as f:
    f.write("n,d,P,Q\n")
    for r in rows:
        f.write(",".join(r) + "\n")
