#!/usr/bin/env python3
"""Far upper tail, 3 <= x <= 8: P(D_n >= d) = 2 P+ less the two-crossing
gap, below (P+)^3 ~ e^(-54) of it here, so 2 P+ from ksref's one-sided sum
serves as Q. Writes tail.csv: n, d, Q. Usage: python3 gen_tail.py [procs]"""
import subprocess, sys, math, os
from concurrent.futures import ThreadPoolExecutor

procs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
here = os.path.dirname(os.path.abspath(__file__))
ksref = os.path.join(here, "..", "reference", "ksref")
xs = [3.0, 3.25, 3.5, 4.0, 4.5, 5.0, 5.5, 6.0, 7.0, 8.0]
ns = [1000, 1600, 2263, 3200, 4525, 6400, 9051, 12800, 18102, 25600]
pairs = [(n, "%.17g" % (x / math.sqrt(n))) for n in ns for x in xs if x ** 4 <= 1.01 * n]
chunks = [pairs[i::procs * 4] for i in range(procs * 4)]

def run(chunk):
    args = [ksref, "-t", "1"]
    for n, d in chunk:
        args += [str(n), d]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return [l.split()[:5] for l in out.strip().split("\n")]

with ThreadPoolExecutor(procs) as ex:
    rows = [r for res in ex.map(run, chunks) for r in res]
rows.sort(key=lambda r: (int(r[0]), float(r[1])))
with open(os.path.join(here, "tail.csv"), "w") as f:
    f.write("n,d,Pplus\n")
    for r in rows:
        f.write("%s,%s,%s\n" % (r[0], r[1], r[4]))
