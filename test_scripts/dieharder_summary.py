#!/usr/bin/env python3
"""Summarizes saved dieharder runs, one per generator, as a table of passed, weak and failed.

    dieharder_summary.py LOG [--markdown]

LOG holds sections, each a line "== generator NAME ..." followed by what dieharder printed for
that generator (for example `zuvedevu3_rng NAME 15 | dieharder -a -g 200`). Every result row
counts once: a test with several rows (ntuple sizes, lags, sub-tests) counts each. The table
lists, per generator, the tests with a FAILED (WEAK) row, as "name k/m" when k of its m rows
are, or the name alone when its only row is.
"""

from __future__ import annotations

import argparse
import re
import sys
from typing import Dict, List, NamedTuple, Optional

HEADER = re.compile(r"^== generator ([^\s:]+)")
ROW = re.compile(r"^\s*(\S+)\|\s*(\d+)\|\s*(\d+)\|\s*(\d+)\|\s*([0-9.eE+-]+)\|"
                 r"\s*(PASSED|WEAK|FAILED)")


class Summary(NamedTuple):
    passed: int
    weak: int
    failed: int
    failing: Dict[str, str]  # test name -> "k/m" FAILED rows, in the order dieharder ran them
    weak_tests: Dict[str, str]


def summarize(lines) -> Dict[str, Summary]:
    rows: Dict[str, List[tuple]] = {}
    current: Optional[str] = None
    for line in lines:
        m = HEADER.match(line)
        if m:
            current = m.group(1)
            rows.setdefault(current, [])
            continue
        m = ROW.match(line)
        if m and current is not None:
            rows[current].append((m.group(1), m.group(6)))
    out = {}
    for gen, rs in rows.items():
        total: Dict[str, int] = {}
        for name, _ in rs:
            total[name] = total.get(name, 0) + 1
        count = {a: sum(1 for _, x in rs if x == a) for a in ("PASSED", "WEAK", "FAILED")}
        out[gen] = Summary(count["PASSED"], count["WEAK"], count["FAILED"],
                           _tests_with(rs, total, "FAILED"), _tests_with(rs, total, "WEAK"))
    return out


def _tests_with(rs, total: Dict[str, int], assessment: str) -> Dict[str, str]:
    """The tests with a row of that assessment: "name k/m", or the name for a one-row test."""
    hit: Dict[str, int] = {}
    for name, a in rs:
        if a == assessment:
            hit[name] = hit.get(name, 0) + 1
    return {n: n if total[n] == 1 else "%s %d/%d" % (n, k, total[n]) for n, k in hit.items()}


def _names(tests: Dict[str, str]) -> str:
    return ", ".join(tests.values()) or "-"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("log")
    ap.add_argument("--markdown", action="store_true")
    args = ap.parse_args(argv)
    with open(args.log, encoding="utf-8", errors="replace") as f:
        table = summarize(f)
    if not table:
        print("error: no '== generator' section in %s" % args.log, file=sys.stderr)
        return 1
    header = ["generator", "rows", "passed", "weak", "failed", "failed tests", "weak tests"]
    body = [[g, str(s.passed + s.weak + s.failed), str(s.passed), str(s.weak), str(s.failed),
             _names(s.failing), _names(s.weak_tests)] for g, s in table.items()]
    if args.markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for r in body:
            print("| " + " | ".join(r) + " |")
    else:
        for r in [header] + body:
            print("  ".join(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
