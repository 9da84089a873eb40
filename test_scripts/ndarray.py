"""Reader for ndarray record files, as written by zoruzaz::fwrite_ndarray.

A record is a 32-bit signed rank R, R 32-bit signed shape entries, then the elements: as many as
the product of the entries when all are positive, none when any entry is zero or negative, and
none at all for a rank-0 record. Everything is in the writer's byte order (little-endian on the
x86-64 hosts the library targets) with no padding, no header and no end marker; records follow
one another to the end of the file.

The file does not say the element type: pass it (the fill self-test writes float32).

    from ndarray import read_ndarrays
    uniform, normal = read_ndarrays("test_scripts/test_dbuff_rand_dpr32.bin")
"""

from __future__ import annotations

import os
from typing import Iterator, List, NamedTuple, Tuple

import numpy as np


class NdarrayFormatError(ValueError):
    """The file is not a sequence of complete, well-formed records."""

    def __init__(self, path: str, index: int, offset: int, problem: str):
        self.path = path
        self.index = index  # which record (0-based)
        self.offset = offset  # byte offset where the problem was found
        super().__init__(f"{path}: record {index} at byte offset {offset}: {problem}")


class Record(NamedTuple):
    shape: Tuple[int, ...]  # the entries as written, negative ones included
    offset: int  # byte offset of the record's rank
    data: np.ndarray  # the elements in that shape (negative extents shown as 0)


def _element_count(shape: Tuple[int, ...]) -> int:
    count = 1
    for extent in shape:
        if extent <= 0:
            return 0
        count *= extent
    return count


def iter_records(path: str, dtype=np.float32, byteorder: str = "<") -> Iterator[Record]:
    """Yields every record of the file in order, checking each against the file's length.

    A negative rank, or a rank, shape or element block that runs past the end of the file,
    raises NdarrayFormatError naming the record and the byte offset; nothing is yielded for it.
    """
    item = np.dtype(dtype).newbyteorder(byteorder)
    int32 = np.dtype(np.int32).newbyteorder(byteorder)
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        offset = 0
        index = 0
        while offset < size:
            start = offset

            def need(nbytes: int, what: str) -> None:
                left = size - offset
                if nbytes > left:
                    raise NdarrayFormatError(
                        path, index, offset,
                        f"truncated {what}: {nbytes} bytes needed, {left} left")

            need(4, "rank")
            rank = int(np.frombuffer(f.read(4), dtype=int32)[0])
            if rank < 0:
                raise NdarrayFormatError(path, index, offset, f"negative rank {rank}")
            offset += 4

            need(4 * rank, f"shape of rank {rank}")
            shape = tuple(int(v) for v in np.frombuffer(f.read(4 * rank), dtype=int32))
            offset += 4 * rank

            count = _element_count(shape) if rank > 0 else 0
            need(count * item.itemsize, f"elements of shape {shape}")
            data = np.fromfile(f, dtype=item, count=count)
            if data.size != count:  # the file changed under us
                raise NdarrayFormatError(path, index, offset,
                                         f"read {data.size} of {count} elements")
            offset += count * item.itemsize

            dims = tuple(max(extent, 0) for extent in shape) if rank > 0 else (0,)
            yield Record(shape, start, data.astype(item.newbyteorder("="), copy=False)
                         .reshape(dims))
            index += 1


def read_records(path: str, dtype=np.float32, byteorder: str = "<") -> List[Record]:
    """Every record of the file (see iter_records); the whole file is checked first."""
    return list(iter_records(path, dtype, byteorder))


def read_ndarrays(path: str, dtype=np.float32, byteorder: str = "<") -> List[np.ndarray]:
    """The arrays of every record of the file, in order."""
    return [r.data for r in iter_records(path, dtype, byteorder)]


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 2:
        sys.exit("usage: ndarray.py FILE")
    for i, rec in enumerate(iter_records(sys.argv[1])):
        d = rec.data
        summary = f"min {d.min():.6g} max {d.max():.6g} mean {d.mean():.6g}" if d.size else "empty"
        print(f"record {i} at byte {rec.offset}: shape {rec.shape}, {d.size} elements, {summary}")
