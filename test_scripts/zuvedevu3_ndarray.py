"""Reader for ndarray record files, as written by zoruzaz::fwrite_ndarray.

A record is a 32-bit signed rank R, R 32-bit signed shape entries, then the elements: as many as
the product of the entries when all are positive, none when any entry is zero or negative, and
none at all for a rank-0 record. Everything is in the writer's byte order (little-endian on the
x86-64 hosts the library targets) with no padding, no header and no end marker; records follow
one another to the end of the file.

The file does not say the element type: pass it as ``dtype`` (default float32, what the fill
self-test writes; the writer also takes float64, int32, int64, uint32 and uint64).

    from zuvedevu3_ndarray import read_ndarrays
    uniform, normal = read_ndarrays("test_scripts/test_dbuff_rand_dpr32.bin")
    counts = read_ndarrays("counts.bin", dtype="int64")

Files, pipes and other streams are read front to back in one pass, so ``<(cat f.bin)``,
``/dev/stdin`` or an open binary file give the same records as the file itself. Memory and time
follow the bytes read: a record's elements are read straight into the array that is returned.

A record whose rank is above what numpy arrays can have (32 dimensions in numpy 1.x) is returned
with its elements as a flat one-dimensional array; ``Record.shape`` still holds every entry.
Rank-0 records (no elements) all share one read-only empty array of shape (0,).

Command line: ``python3 -m zuvedevu3_ndarray [--dtype TYPE] FILE`` (``-`` reads standard input)
lists the records; ``python3 test_scripts/ndarray.py`` is the same program.
"""

from __future__ import annotations

import argparse
import io
import os
import stat
import struct
import sys
from typing import BinaryIO, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy as np

__all__ = ["NdarrayFormatError", "Record", "iter_records", "read_records", "read_ndarrays",
           "main"]

# The writer's data array has a 32-bit length, so no record it writes holds more elements.
MAX_ELEMENTS = 2**31 - 1
# Largest piece read at once from a stream whose length is unknown: a record that claims more
# than the stream holds costs memory only for the bytes that really arrive.
_STREAM_CHUNK = 1 << 24
# Reads up to this size go through the stream's own buffer.
_SMALL_READ = 1 << 16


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
    data: np.ndarray  # the elements in that shape (negative extents shown as 0; see above)


def _describe_shape(shape: Tuple[int, ...]) -> str:
    """The shape for a message, abbreviated for large ranks so a message stays short."""
    if len(shape) <= 8:
        return repr(shape)
    head = ", ".join(str(e) for e in shape[:4])
    return f"({head}, ...) of rank {len(shape)}"


def _element_count(shape: Tuple[int, ...], limit: int) -> Optional[int]:
    """The product of the entries (0 if any is <= 0), or None once it exceeds limit.

    Stops multiplying as soon as the count passes the limit (the writer's largest array, so
    never more than any file can hold), so a long shape of large entries costs one pass over
    the entries and no huge integers.
    """
    if any(extent <= 0 for extent in shape):
        return 0
    count = 1
    for extent in shape:
        count *= extent
        if count > limit:
            return None
    return count


class _Source:
    """A binary stream read front to back, with the bytes left when its length is known."""

    def __init__(self, f: BinaryIO):
        self.f = f
        self.offset = 0
        self.left: Optional[int] = None  # None: a pipe or other stream of unknown length
        try:
            st = os.fstat(f.fileno())
            if stat.S_ISREG(st.st_mode):
                self.left = st.st_size - f.tell()
        except (OSError, AttributeError, io.UnsupportedOperation):
            pass

    def read(self, nbytes: int) -> bytearray:
        """Up to nbytes, fewer only at the end of the stream, in a buffer of their own."""
        if nbytes <= _SMALL_READ:
            buf = bytearray(self.f.read(nbytes))
        else:
            buf = self._read_large(nbytes)
        self.offset += len(buf)
        if self.left is not None:
            self.left -= len(buf)
        return buf

    def _read_large(self, nbytes: int) -> bytearray:
        # Straight into the buffer the array will use; for a stream, the buffer grows only as
        # the bytes arrive.
        buf = bytearray(nbytes if self.left is not None else min(nbytes, _STREAM_CHUNK))
        got = 0
        while got < nbytes:
            if got == len(buf):
                buf.extend(bytes(min(nbytes - got, len(buf))))
            with memoryview(buf) as view:
                n = self.f.readinto(view[got:])
            if not n:
                break
            got += n
        if got < len(buf):
            del buf[got:]
        return buf


def _open(source) -> Tuple[BinaryIO, str, bool]:
    """The stream, its name for messages, and whether it is ours to close."""
    if isinstance(source, (str, bytes, os.PathLike)):
        path = os.fsdecode(source)
        if path == "-":
            return sys.stdin.buffer, "<stdin>", False
        return open(path, "rb", buffering=1 << 16), path, True
    return source, str(getattr(source, "name", "<stream>")), False


def iter_records(source: Union[str, os.PathLike, BinaryIO], dtype=np.float32,
                 byteorder: str = "<") -> Iterator[Record]:
    """Yields every record of the file, pipe or open binary stream in order.

    A negative rank, or a rank, shape or element block that runs past the end of the input,
    raises NdarrayFormatError naming the record and the byte offset; nothing is yielded for it.
    A file's length is known in advance, so a record that claims more than the file holds is
    refused before anything is read; a stream is read until it ends.
    """
    item = np.dtype(dtype).newbyteorder(byteorder)
    native = item.newbyteorder("=")
    int32 = struct.Struct(byteorder + "i")
    f, path, ours = _open(source)
    try:
        src = _Source(f)
        index = 0

        def fail(problem: str, where: int) -> NdarrayFormatError:
            return NdarrayFormatError(path, index, where, problem)

        def take(nbytes: int, what) -> bytearray:
            at = src.offset
            if src.left is not None and nbytes > src.left:
                raise fail(f"truncated {what()}: {nbytes} bytes needed, {src.left} left", at)
            buf = src.read(nbytes)
            if len(buf) < nbytes:
                raise fail(f"truncated {what()}: {nbytes} bytes needed, {len(buf)} left", at)
            return buf

        # Every rank-0 record carries no element: they share one read-only empty array, so a
        # file of many small records costs one small object per record.
        no_elements = np.empty((0,), dtype=native)
        no_elements.flags.writeable = False
        shape_type = np.dtype(np.int32).newbyteorder(byteorder)
        read = f.read
        unpack = int32.unpack
        while src.left is None or src.left > 0:
            start = src.offset
            head = read(4)
            got = len(head)
            src.offset += got
            if src.left is not None:
                src.left -= got
            if got < 4:
                if got == 0 and src.left is None:
                    break  # the end of the stream, between records
                raise fail(f"truncated rank: 4 bytes needed, {got} left", start)
            rank = unpack(head)[0]
            if rank == 0:
                yield Record((), start, no_elements)
                index += 1
                continue
            if rank < 0:
                raise fail(f"negative rank {rank}", start)

            raw = take(4 * rank, lambda: f"shape of rank {rank}")
            shape = tuple(np.frombuffer(raw, dtype=shape_type).tolist())
            count = _element_count(shape, MAX_ELEMENTS)

            def what() -> str:
                return f"elements of shape {_describe_shape(shape)}"

            if count is None:
                most = MAX_ELEMENTS * item.itemsize
                if src.left is not None and src.left < most:
                    raise fail(f"truncated {what()}: more than {most} bytes needed, "
                               f"{src.left} left", src.offset)
                raise fail(f"{what()}: more than {MAX_ELEMENTS} elements, beyond what the "
                           "writer produces", src.offset)

            data = np.frombuffer(take(count * item.itemsize, what), dtype=item)
            if item != native:
                data = data.astype(native)
            dims = tuple(max(extent, 0) for extent in shape)
            try:
                data = data.reshape(dims)
            except ValueError:
                if len(dims) <= 32:
                    raise
                # Beyond numpy's dimension limit: the flat elements (see the module notes).
                data = data.reshape(-1)
            yield Record(shape, start, data)
            index += 1
    finally:
        if ours:
            f.close()


def read_records(source, dtype=np.float32, byteorder: str = "<") -> List[Record]:
    """Every record of the input (see iter_records)."""
    return list(iter_records(source, dtype, byteorder))


def read_ndarrays(source, dtype=np.float32, byteorder: str = "<") -> List[np.ndarray]:
    """The arrays of every record of the input, in order."""
    return [r.data for r in iter_records(source, dtype, byteorder)]


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m zuvedevu3_ndarray",
        description="List the records of an ndarray record file written by fwrite_ndarray.")
    parser.add_argument("file", help="the record file, a pipe such as <(cat f.bin), or - for "
                        "standard input")
    parser.add_argument("--dtype", default="float32",
                        help="element type of the records (numpy name; the file does not store "
                        "it): float32 (default), float64, int32, int64, uint32, uint64")
    parser.add_argument("--byteorder", default="<", choices=["<", ">", "="],
                        help="byte order of the file (default <, little-endian)")
    args = parser.parse_args(argv)
    try:
        dtype = np.dtype(args.dtype)
    except TypeError:
        parser.error(f"unknown dtype {args.dtype!r}")
    try:
        for i, rec in enumerate(iter_records(args.file, dtype, args.byteorder)):
            d = rec.data
            summary = (f"min {d.min():.6g} max {d.max():.6g} mean {d.mean():.6g}" if d.size
                       else "empty")
            print(f"record {i} at byte {rec.offset}: shape {_describe_shape(rec.shape)}, "
                  f"{d.size} elements, {summary}")
    except NdarrayFormatError as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    except OSError as err:
        print(f"error: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
