#!/usr/bin/env python3
"""Runs dieharder on the raw streams of zuvedevu3_rng and prints one table of assessments.

    rng_quality.py --rng build/default/zuvedevu3_rng [--quick] [--markdown]
                   [--generators xs64ss,fill_stream] [--tests 0,8,15] [--jobs 4]
                   [--require-pass fill_stream]

Each (generator, test) pair is one `zuvedevu3_rng GEN SEED | dieharder -g 200 -d TEST` run;
a test with several sub-tests counts as failed (weak) when any sub-test is. The tool must
leave with status 0 when dieharder closes the pipe, and dieharder must print an assessment:
otherwise the run is an error and the script exits 1. Statistical results never change the
exit status, except for the generators named by --require-pass, which must pass every test
(WEAK is allowed: one p-value in 100 is that far out by chance).
"""

import argparse
import concurrent.futures
import re
import shutil
import subprocess
import sys

GENERATORS = ["xs64ss", "xs128pp", "dpr32", "dpr64", "fhash1", "fhash3", "fhash4",
              "fill_dpr32", "fill_stream"]
# A few seconds each at dieharder's stdin rate: birthdays, count-the-1s stream, runs, monobit.
QUICK_TESTS = [0, 8, 15, 100]
# The Good-rated tests that finish in seconds to a minute each (GCD, -d 17, is left out: minutes).
FULL_TESTS = [0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 15, 16, 100, 101, 202, 204, 205, 207, 208,
              209]
ROW = re.compile(r"^\s*(\S+)\|\s*(\d+)\|\s*(\d+)\|\s*(\d+)\|\s*([0-9.eE+-]+)\|\s*(\S+)")
RANK = {"PASSED": 0, "WEAK": 1, "FAILED": 2}


def run_one(rng, gen, seed, test, psamples):
    """(test name, worst assessment, its p-value, error text or None)."""
    cmd = ["dieharder", "-g", "200", "-d", str(test)]
    if psamples:
        cmd += ["-p", str(psamples)]
    src = subprocess.Popen([rng, gen, str(seed)], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    out = subprocess.run(cmd, stdin=src.stdout, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    src.stdout.close()
    try:
        err = src.communicate(timeout=60)[1].decode(errors="replace")
    except subprocess.TimeoutExpired:
        src.kill()
        return None, None, None, "%s did not stop when the reader closed" % gen
    # The worst sub-test, and among equals the p-value farthest from 0.5 (WEAK and FAILED
    # lie in either tail).
    name, worst, pworst = None, None, None
    for line in out.splitlines():
        m = ROW.match(line)
        if not m or m.group(6) not in RANK:
            continue
        name = m.group(1)
        p, a = float(m.group(5)), m.group(6)
        if (worst is None or RANK[a] > RANK[worst] or
                (RANK[a] == RANK[worst] and abs(p - 0.5) > abs(pworst - 0.5))):
            worst, pworst = a, p
    if src.returncode != 0:
        return name, worst, pworst, "zuvedevu3_rng %s exited %d: %s" % (gen, src.returncode,
                                                                      err.strip())
    if worst is None:
        return None, None, None, "dieharder -d %d printed no assessment for %s" % (test, gen)
    return name, worst, pworst, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rng", required=True, help="path of zuvedevu3_rng")
    ap.add_argument("--seed", type=int, default=15)
    ap.add_argument("--quick", action="store_true", help="the short CI selection, 20 p-samples")
    ap.add_argument("--generators", default=",".join(GENERATORS))
    ap.add_argument("--tests", default=None, help="dieharder test numbers, comma separated")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--markdown", action="store_true")
    ap.add_argument("--require-pass", default="", help="generators that must pass")
    args = ap.parse_args()
    if shutil.which("dieharder") is None:
        print("dieharder not found", file=sys.stderr)
        return 1

    gens = [g for g in args.generators.split(",") if g]
    tests = ([int(t) for t in args.tests.split(",")] if args.tests else
             QUICK_TESTS if args.quick else FULL_TESTS)
    psamples = 20 if args.quick else None
    jobs = [(g, t) for g in gens for t in tests]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_one, args.rng, g, args.seed, t, psamples): (g, t)
                   for g, t in jobs}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]] = f.result()

    errors = [r[3] for r in results.values() if r[3]]
    names = {t: next((results[(g, t)][0] for g in gens if results[(g, t)][0]), "-d %d" % t)
             for t in tests}
    header = ["test"] + gens
    rows = []
    for t in tests:
        row = ["%s (-d %d)" % (names[t], t)]
        for g in gens:
            _, worst, p, _ = results[(g, t)]
            row.append("error" if worst is None else
                       worst if worst == "PASSED" else "%s p=%.2g" % (worst, p))
        rows.append(row)
    fails = {g: [names[t] for t in tests if results[(g, t)][1] == "FAILED"] for g in gens}
    rows.append(["tests failed"] + [str(len(fails[g])) for g in gens])

    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for r in rows:
            print("| " + " | ".join(r) + " |")
    else:
        widths = [max(len(x) for x in col) for col in zip(header, *rows)]
        fmt = "  ".join("%%-%ds" % w for w in widths)
        print(fmt % tuple(header))
        for r in rows:
            print((fmt % tuple(r)).rstrip())
    for g in gens:
        if fails[g]:
            print("%s fails: %s" % (g, ", ".join(fails[g])))
    status = 0
    for e in errors:
        print("error: " + e)
        status = 1
    for g in [g for g in args.require_pass.split(",") if g]:
        if g in fails and fails[g]:
            print("error: %s must pass every test" % g)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
