#!/usr/bin/env python3
"""Counts repeated windows in the records of an ndarray record file (fwrite_ndarray's format).

    python3 test_scripts/repeated_windows.py FILE [--window 8] [--grid 256x512 | --stride S]
                                             [--dtype float32] [--record N] [--expect none|some]

A window is `window` values of a record's flat buffer taken `stride` elements apart:
buf[k], buf[k + stride], ..., buf[k + (window - 1) stride]. The library's device fills give
thread I of a grid of S threads the elements I, I + S, I + 2S, ..., so with the stride set to
the fill's thread count (the default, 256 x 512, the library's default grid) a window is a run
of one thread's own draws, and a repeated window is two threads (or two places of one thread)
drawing the same run. --stride 1 takes consecutive elements instead.

Values are compared by their bits (so NaNs and signed zeros compare as stored). Windows are
hashed to 64 bits, sorted, and every window whose hash occurs more than once is checked
element by element, so the counts are exact; time and memory grow with the record (the
5000 x 5000 float fill takes a few seconds and about 5 bytes of memory per byte of record).

For each record it prints one line:
    record 0: shape (5000, 5000), window 8 at stride 131072: W windows, R repeated
    (D distinct, E repeat an earlier one), T start a thread's sequence
R counts the windows whose values also occur at another window; D the distinct windows among
them; E = R - D; T (shown when the stride is above 1) those of the R that begin at one of the
first `stride` elements: threads whose first draws another thread also draws (or the same
thread again, later). --expect none (some) exits 1 when any record has (no record has) a
repeated window; errors reading the file exit 2.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import NamedTuple, Optional

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zuvedevu3_ndarray import NdarrayFormatError, iter_records  # noqa: E402

__all__ = ["WindowCount", "count_repeated_windows", "main"]

DEFAULT_WINDOW = 8
DEFAULT_GRID = (256, 512)  # the library's dizad_defnblocks x dizad_defnthreads
# Windows hashed at a time: bounds the temporaries to a few MB beside the hash array.
_CHUNK = 1 << 20
_PREFILTER_BITS = 24  # a 16 MB table
_HASH_MULT = np.uint64(0x9E3779B97F4A7C15)
_MIX1 = np.uint64(0xBF58476D1CE4E5B9)
_MIX2 = np.uint64(0x94D049BB133111EB)


class WindowCount(NamedTuple):
    windows: int  # window positions in the record
    repeated: int  # positions whose window occurs at another position too
    distinct: int  # distinct windows among the repeated ones
    positions: np.ndarray  # the repeated positions, ascending (int64)

    def at_starts(self, stride: int) -> int:
        """The repeated windows that begin at one of the first `stride` elements."""
        return int(np.searchsorted(self.positions, stride))


def _bits(data: np.ndarray) -> np.ndarray:
    """The flat elements as unsigned integers of their own size (compared bit for bit)."""
    flat = np.ascontiguousarray(data).reshape(-1)
    kinds = {1: np.uint8, 2: np.uint16, 4: np.uint32, 8: np.uint64}
    if flat.dtype.itemsize not in kinds:
        raise ValueError(f"elements of {flat.dtype.itemsize} bytes are not supported")
    return flat.view(kinds[flat.dtype.itemsize])


def _mix(x: np.ndarray) -> np.ndarray:
    """SplitMix64's output function, in place on a uint64 array (a bijection of words)."""
    x ^= x >> np.uint64(30)
    x *= _MIX1
    x ^= x >> np.uint64(27)
    x *= _MIX2
    x ^= x >> np.uint64(31)
    return x


def _window_hashes(bits: np.ndarray, window: int, stride: int, count: int) -> np.ndarray:
    hashes = np.empty(count, dtype=np.uint64)
    span = (window - 1) * stride
    for lo in range(0, count, _CHUNK):
        hi = min(lo + _CHUNK, count)
        mixed = _mix(bits[lo:hi + span].astype(np.uint64))
        acc = np.zeros(hi - lo, dtype=np.uint64)
        for j in range(window):
            acc *= _HASH_MULT
            acc += mixed[j * stride:j * stride + hi - lo]
        hashes[lo:hi] = acc
    return hashes


def _shared_hash_positions(hashes: np.ndarray) -> np.ndarray:
    """Positions whose hash occurs more than once, ascending."""
    ordered = np.sort(hashes)
    same = ordered[1:] == ordered[:-1]
    shared = np.unique(ordered[1:][same])
    del ordered
    if shared.size == 0:
        return np.empty(0, dtype=np.int64)
    # A table of the shared hashes' top bits passes few others; only those are looked up.
    top = np.uint64(64 - _PREFILTER_BITS)
    table = np.zeros(1 << _PREFILTER_BITS, dtype=bool)
    table[shared >> top] = True
    found = []
    for lo in range(0, hashes.size, _CHUNK):
        part = hashes[lo:lo + _CHUNK]
        maybe = np.flatnonzero(table[part >> top])
        at = np.minimum(np.searchsorted(shared, part[maybe]), shared.size - 1)
        found.append(maybe[shared[at] == part[maybe]] + lo)
    return np.concatenate(found)


def count_repeated_windows(data: np.ndarray, window: int = DEFAULT_WINDOW,
                           stride: int = 1) -> WindowCount:
    """Exact counts of the windows of data's flat buffer that occur more than once."""
    if window < 1 or stride < 1:
        raise ValueError("window and stride must be at least 1")
    bits = _bits(data)
    count = bits.size - (window - 1) * stride
    if count <= 0:
        return WindowCount(0, 0, 0, np.empty(0, dtype=np.int64))
    hashes = _window_hashes(bits, window, stride, count)
    pos = _shared_hash_positions(hashes)
    if pos.size == 0:
        return WindowCount(count, 0, 0, pos)

    # Candidates grouped by hash (position order inside a group); each checked against the
    # first of its group, element by element.
    cand = hashes[pos]
    del hashes
    order = np.lexsort((pos, cand))
    pos, cand = pos[order], cand[order]
    new_group = np.empty(pos.size, dtype=bool)
    new_group[0] = True
    np.not_equal(cand[1:], cand[:-1], out=new_group[1:])
    group = np.cumsum(new_group) - 1
    first = pos[new_group][group]
    same = np.ones(pos.size, dtype=bool)
    for j in range(window):
        same &= bits[pos + j * stride] == bits[first + j * stride]
    collided = np.zeros(group[-1] + 1, dtype=bool)
    collided[group[~same]] = True

    # Groups whose windows all agree: every member repeats (a group has two or more).
    clean = ~collided[group]
    repeated = [pos[clean]]
    distinct = int(np.count_nonzero(new_group & clean))
    # Groups where different windows share a hash: sorted out by their values.
    if collided.any():
        mixed_pos = pos[~clean]
        rows = bits[mixed_pos[:, None] + stride * np.arange(window)]
        _, inverse, counts = np.unique(rows, axis=0, return_inverse=True, return_counts=True)
        inverse = inverse.reshape(-1)
        repeated.append(mixed_pos[counts[inverse] > 1])
        distinct += int(np.count_nonzero(counts > 1))
    positions = np.sort(np.concatenate(repeated))
    return WindowCount(count, int(positions.size), distinct, positions)


def _grid(text: str) -> int:
    try:
        blocks, threads = (int(x) for x in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"grid {text!r} is not NBLOCKSxNTHREADS") from None
    if blocks < 1 or threads < 1:
        raise argparse.ArgumentTypeError(f"grid {text!r} has no threads")
    return blocks * threads


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive count")
    return value


def main(argv: Optional[list] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", help="the record file, or - for standard input")
    ap.add_argument("--window", type=_positive, default=DEFAULT_WINDOW,
                    help=f"values per window (default {DEFAULT_WINDOW})")
    where = ap.add_mutually_exclusive_group()
    where.add_argument("--grid", type=_grid, dest="stride",
                       help="the fill's NBLOCKSxNTHREADS: the stride is their product "
                       "(default %dx%d)" % DEFAULT_GRID)
    where.add_argument("--stride", type=_positive, dest="stride",
                       help="elements between a window's values (1: consecutive)")
    ap.add_argument("--dtype", default="float32", help="element type (default float32)")
    ap.add_argument("--record", type=int, default=None, help="only this record (0-based)")
    ap.add_argument("--expect", choices=["none", "some"], default=None,
                    help="exit 1 unless no record (some record) has a repeated window")
    args = ap.parse_args(argv)
    stride = args.stride or DEFAULT_GRID[0] * DEFAULT_GRID[1]
    try:
        dtype = np.dtype(args.dtype)
    except TypeError:
        ap.error(f"unknown dtype {args.dtype!r}")

    any_repeated = False
    seen = 0
    try:
        for i, rec in enumerate(iter_records(args.file, dtype)):
            if args.record is not None and i != args.record:
                continue
            seen += 1
            c = count_repeated_windows(rec.data, args.window, stride)
            any_repeated |= c.repeated > 0
            starts = (f", {c.at_starts(stride)} start a thread's sequence" if stride > 1
                      else "")
            print(f"record {i}: shape {rec.shape}, window {args.window} at stride {stride}: "
                  f"{c.windows} windows, {c.repeated} repeated ({c.distinct} distinct, "
                  f"{c.repeated - c.distinct} repeat an earlier one){starts}", flush=True)
    except (NdarrayFormatError, OSError, ValueError) as err:
        print(f"error: {err}", file=sys.stderr)
        return 2
    if seen == 0:
        print("error: no such record" if args.record is not None else "error: no record",
              file=sys.stderr)
        return 2
    if args.expect == "none" and any_repeated:
        print("error: repeated windows found", file=sys.stderr)
        return 1
    if args.expect == "some" and not any_repeated:
        print("error: no repeated window found", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
