"""Histograms of the device random fill self-test's two records against their densities.

The first record of test_dbuff_rand_dpr32.bin is the uniform fill (density 1 on [0, 1]), the
second the normal fill (standard normal density). Writes one PNG with both panels.

    python3 test_scripts/plot_dbuff_rand.py [FILE] [-o OUT.png] [--bins N]

FILE defaults to test_dbuff_rand_dpr32.bin beside this script, OUT to the same name with .png.
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ndarray import read_ndarrays  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FILE = os.path.join(HERE, "test_dbuff_rand_dpr32.bin")


def plot(path: str, out: str, bins: int = 200) -> str:
    import matplotlib

    matplotlib.use("Agg")  # files only, no display
    import matplotlib.pyplot as plt

    records = read_ndarrays(path, np.float32)
    if len(records) != 2:
        raise ValueError(f"{path}: expected 2 records (uniform, normal), found {len(records)}")
    uniform, normal = (r.ravel() for r in records)

    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5))

    left.hist(uniform, bins=bins, range=(0.0, 1.0), density=True, color="tab:blue",
              alpha=0.7, label=f"dbuff_rand_dpr32 ({uniform.size:,} values)")
    left.plot([0.0, 1.0], [1.0, 1.0], color="black", lw=1.5, label="uniform density 1")
    left.set_xlim(-0.05, 1.05)
    left.set_ylim(0.0, 1.25)
    left.set_title(f"uniform: mean {uniform.mean():.5f}, var {uniform.var():.5f} "
                   "(1/2, 1/12)")
    left.legend(loc="lower center")

    finite = normal[np.isfinite(normal)]
    x = np.linspace(-5.0, 5.0, 1001)
    right.hist(finite, bins=bins, range=(-5.0, 5.0), density=True, color="tab:orange",
               alpha=0.7, label=f"dbuff_rand_dpr32n ({finite.size:,} finite values)")
    right.plot(x, np.exp(-0.5 * x * x) / np.sqrt(2.0 * np.pi), color="black", lw=1.5,
               label="standard normal density")
    right.set_xlim(-5.0, 5.0)
    right.set_title(f"normal: mean {finite.mean():.5f}, var {finite.var():.5f} (0, 1)")
    right.legend(loc="upper left", fontsize="small")

    fig.suptitle(os.path.basename(path))
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return out


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("file", nargs="?", default=DEFAULT_FILE)
    p.add_argument("-o", "--out", default=None, help="PNG to write")
    p.add_argument("--bins", type=int, default=200)
    args = p.parse_args(argv)
    out = args.out or os.path.splitext(args.file)[0] + ".png"
    print(plot(args.file, out, args.bins))
    return 0


if __name__ == "__main__":
    sys.exit(main())
