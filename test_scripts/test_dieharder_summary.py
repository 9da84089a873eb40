"""Checks of the dieharder log summary: python3 -m pytest test_scripts"""

from __future__ import annotations

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dieharder_summary import summarize  # noqa: E402

# Two generators as dieharder prints them, with a banner and a test of several rows.
LOG = """\
== generator good: zuvedevu3_rng good 15 | dieharder -a -g 200
#=============================================================================#
        test_name   |ntup| tsamples |psamples|  p-value |Assessment
#=============================================================================#
   diehard_birthdays|   0|       100|     100|0.03993378|  PASSED
          sts_serial|   1|    100000|     100|0.99612000|   WEAK
          sts_serial|   2|    100000|     100|0.52000000|  PASSED
== generator bad
        diehard_opso|   0|   2097152|     100|0.00000002|  FAILED
          sts_serial|   1|    100000|     100|0.00000000|  FAILED
          sts_serial|   2|    100000|     100|0.00000000|  FAILED
          sts_serial|   3|    100000|     100|0.40000000|  PASSED
        rgb_bitdist|   1|    100000|     100|0.99800000|   WEAK
"""


def test_rows_are_counted_per_generator_and_failing_tests_named():
    table = summarize(LOG.splitlines())
    assert list(table) == ["good", "bad"]
    good, bad = table["good"], table["bad"]
    assert (good.passed, good.weak, good.failed) == (2, 1, 0)
    assert good.failing == {} and list(good.weak_tests.values()) == ["sts_serial 1/2"]
    assert (bad.passed, bad.weak, bad.failed) == (1, 1, 3)
    assert list(bad.failing.values()) == ["diehard_opso", "sts_serial 2/3"]
    assert list(bad.weak_tests.values()) == ["rgb_bitdist"]


def test_command_line_prints_a_markdown_row_per_generator(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text(LOG)
    out = subprocess.run([sys.executable, os.path.join(HERE, "dieharder_summary.py"), str(log),
                          "--markdown"], capture_output=True, text=True, check=True).stdout
    assert out.splitlines()[2:] == [
        "| good | 3 | 2 | 1 | 0 | - | sts_serial 1/2 |",
        "| bad | 5 | 1 | 1 | 3 | diehard_opso, sts_serial 2/3 | rgb_bitdist |",
    ]
    empty = tmp_path / "empty.txt"
    empty.write_text("no sections\n")
    assert subprocess.run([sys.executable, os.path.join(HERE, "dieharder_summary.py"),
                           str(empty)], capture_output=True).returncode == 1
