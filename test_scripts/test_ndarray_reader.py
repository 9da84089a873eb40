"""Checks of the ndarray reader and the fill plot: python3 -m pytest test_scripts

Files are built here byte by byte with struct, independently of the reader. The fill
self-test's own file is checked when one is found (ZUVEDEVU3_DBUFF_FILE, else test_scripts/ or
the examples' build folder); the plot checks need matplotlib.
"""

from __future__ import annotations

import os
import struct
import subprocess
import sys
import threading

import pytest

np = pytest.importorskip("numpy")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ndarray import NdarrayFormatError, read_ndarrays, read_records  # noqa: E402
import zuvedevu3_ndarray  # noqa: E402


def record(shape, values=()):
    return (struct.pack("<i", len(shape)) + struct.pack(f"<{len(shape)}i", *shape)
            + struct.pack(f"<{len(values)}f", *values))


SIX = [1.5, -2.0, 3.25, 0.0, 1e-30, -7.0]
GOOD = [  # (shape, values, array shape)
    ((2, 3), SIX, (2, 3)),
    ((4, 0), [], (4, 0)),
    ((4, -1), [], (4, 0)),
    ((), [], (0,)),  # a rank-0 record carries no element
    ((1,), [9.0], (1,)),
]


def write(tmp_path, blob, name="f.bin"):
    path = tmp_path / name
    path.write_bytes(blob)
    return str(path)


def test_reads_every_record_with_its_shape(tmp_path):
    path = write(tmp_path, b"".join(record(s, v) for s, v, _ in GOOD))
    records = read_records(path)
    assert [r.shape for r in records] == [s for s, _, _ in GOOD]
    offset = 0
    for rec, (shape, values, dims) in zip(records, GOOD):
        assert rec.offset == offset
        assert rec.data.dtype == np.float32 and rec.data.shape == dims
        np.testing.assert_array_equal(rec.data.ravel(), np.array(values, dtype=np.float32))
        offset += len(record(shape, values))
    assert len(read_ndarrays(path)) == len(GOOD)


TWO = record((2, 3), SIX) + record((1,), [9.0])  # the second record starts at byte 36


class piped:
    """The read end of a pipe that a thread fills with blob, as a binary file: a stream whose
    length is unknown and which cannot seek."""

    def __init__(self, blob):
        r, w = os.pipe()
        self.file = os.fdopen(r, "rb")

        def feed():
            with os.fdopen(w, "wb") as out:
                try:
                    out.write(blob)
                except BrokenPipeError:
                    pass

        self.thread = threading.Thread(target=feed)
        self.thread.start()

    def __enter__(self):
        return self.file

    def __exit__(self, *exc):
        self.file.close()
        self.thread.join()


@pytest.mark.parametrize("cut, index, offset, problem", [
    (len(TWO) - 1, 1, 44, "truncated elements of shape (1,): 4 bytes needed, 3 left"),
    (42, 1, 40, "truncated shape of rank 1: 4 bytes needed, 2 left"),
    (38, 1, 36, "truncated rank: 4 bytes needed, 2 left"),
    (20, 0, 12, "truncated elements of shape (2, 3): 24 bytes needed, 8 left"),
])
@pytest.mark.parametrize("through_pipe", [False, True])
def test_truncated_file_names_record_and_offset(tmp_path, cut, index, offset, problem,
                                                through_pipe):
    path = write(tmp_path, TWO[:cut])
    with pytest.raises(NdarrayFormatError) as err:
        if through_pipe:
            with piped(TWO[:cut]) as f:
                path = f.name
                read_ndarrays(f)
        else:
            read_ndarrays(path)
    assert (err.value.index, err.value.offset) == (index, offset)
    assert str(err.value) == f"{path}: record {index} at byte offset {offset}: {problem}"


@pytest.mark.parametrize("rank, offset, problem", [
    (-1, 16, "negative rank -1"),
    (1 << 30, 20, f"truncated shape of rank {1 << 30}: {4 << 30} bytes needed, 0 left"),
])
def test_bad_rank_is_refused(tmp_path, rank, offset, problem):
    path = write(tmp_path, record((2,), [1.0, 2.0]) + struct.pack("<i", rank))
    with pytest.raises(NdarrayFormatError) as err:
        read_ndarrays(path)
    assert (err.value.index, err.value.offset) == (1, offset)
    assert str(err.value).endswith(problem)


def self_test_file():
    candidates = [os.environ.get("ZUVEDEVU3_DBUFF_FILE", ""),
                  os.path.join(HERE, "test_dbuff_rand_dpr32.bin"),
                  os.path.join(HERE, "..", "build", "default", "examples", "test_scripts",
                               "test_dbuff_rand_dpr32.bin")]
    return next((c for c in candidates if c and os.path.isfile(c)), None)


def test_reads_the_fill_self_tests_file():
    path = self_test_file()
    if path is None:
        pytest.skip("no test_dbuff_rand_dpr32.bin: run zoruzaz::test_dbuff_rand_dpr32 first")
    uniform, normal = read_ndarrays(path)
    assert uniform.shape == normal.shape == (5000, 5000)
    flat = uniform.ravel()
    np.testing.assert_allclose(flat[[0, 1, 2, 131071, 131072]],
                               [0.83120358, 0.31837624, 0.55469918, 0.83309978, 0.96448165],
                               rtol=1e-7)
    assert 0.0 <= flat.min() and flat.max() <= 1.0
    finite = normal[np.isfinite(normal)]
    assert abs(finite.mean()) < 1e-3 and abs(finite.std() - 1.0) < 1e-3


def test_plot_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib")
    from plot_dbuff_rand import plot

    rng = np.random.default_rng(7)
    u = rng.random(10000, dtype=np.float32)
    n = rng.standard_normal(10000, dtype=np.float32)
    path = write(tmp_path, record((100, 100), u.tolist()) + record((100, 100), n.tolist()))
    out = plot(path, str(tmp_path / "fill.png"), bins=50)
    with open(out, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"

    with pytest.raises(ValueError, match="expected 2 records"):
        plot(write(tmp_path, record((2,), [0.5, 0.5]), "one.bin"), str(tmp_path / "x.png"))


def same_records(a, b):
    assert [(r.shape, r.offset) for r in a] == [(r.shape, r.offset) for r in b]
    for x, y in zip(a, b):
        assert x.data.dtype == y.data.dtype and x.data.shape == y.data.shape
        np.testing.assert_array_equal(x.data, y.data)


BLOB = b"".join(record(s, v) for s, v, _ in GOOD) + record((300, 400), [0.5] * 120000)


def test_a_pipe_gives_the_records_of_the_file(tmp_path):
    path = write(tmp_path, BLOB)
    from_file = read_records(path)
    assert len(from_file) == len(GOOD) + 1
    with piped(BLOB) as f:
        same_records(read_records(f), from_file)  # an open stream
    with piped(BLOB) as f:
        same_records(read_records(f"/dev/fd/{f.fileno()}"), from_file)  # a path such as <(...)
    with open(path, "rb") as f:
        f.read(36)  # an open file read from where it stands
        assert [r.offset for r in read_records(f)] == [r.offset - 36 for r in from_file[1:]]


def run_cli(args, stdin=None):
    env = dict(os.environ, PYTHONPATH=HERE + os.pathsep + os.environ.get("PYTHONPATH", ""))
    return subprocess.run([sys.executable] + args, input=stdin, capture_output=True, env=env,
                          check=False)


def test_command_line_reads_files_pipes_and_standard_input(tmp_path):
    path = write(tmp_path, BLOB)
    by_file = run_cli([os.path.join(HERE, "ndarray.py"), path])
    assert by_file.returncode == 0, by_file.stderr
    lines = by_file.stdout.decode().splitlines()
    assert lines[0] == "record 0 at byte 0: shape (2, 3), 6 elements, min -7 max 3.25 mean -0.708333"
    assert len(lines) == len(GOOD) + 1
    for args in (["-m", "zuvedevu3_ndarray", "-"], ["-m", "zuvedevu3_ndarray", "/dev/stdin"],
                 [os.path.join(HERE, "ndarray.py"), "-"]):
        through = run_cli(args, stdin=BLOB)
        assert through.returncode == 0, (args, through.stderr)
        assert through.stdout == by_file.stdout, args

    bad = run_cli(["-m", "zuvedevu3_ndarray", write(tmp_path, TWO[:20], "cut.bin")])
    assert bad.returncode == 1 and bad.stdout == b""
    assert b"record 0 at byte offset 12: truncated elements" in bad.stderr


@pytest.mark.parametrize("dtype, values", [
    ("float32", [1.5, -2.0]),
    ("float64", [1e300, -0.1]),
    ("int32", [-(2**31), 2**31 - 1]),
    ("int64", [-(2**63), 2**63 - 1]),
    ("uint32", [0, 2**32 - 1]),
    ("uint64", [1, 2**64 - 1]),
])
def test_element_type_is_the_callers(tmp_path, dtype, values):
    elements = np.array(values, dtype=np.dtype(dtype).newbyteorder("<")).tobytes()
    path = write(tmp_path, struct.pack("<ii", 1, 2) + elements + record((), ()))
    first, empty = read_ndarrays(path, dtype=dtype)
    assert first.dtype == np.dtype(dtype) and first.tolist() == values
    assert empty.shape == (0,) and empty.dtype == np.dtype(dtype)
    listed = run_cli(["-m", "zuvedevu3_ndarray", "--dtype", dtype, path])
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout.decode().startswith("record 0 at byte 0: shape (2,), 2 elements")
    if np.dtype(dtype).itemsize == 4:  # read as a wider type, the record runs past the end
        with pytest.raises(NdarrayFormatError, match="truncated elements of shape"):
            read_ndarrays(path, dtype="float64")


def test_ranks_above_numpys_limit_come_back_flat(tmp_path):
    shapes = [(1,) * 32 + (2,), (2,) + (1,) * 39, (1,) * 40 + (0,)]
    path = write(tmp_path, b"".join(record(s, [7.0] * (0 if 0 in s else 2)) for s in shapes)
                 + record((2,), [1.0, 2.0]))
    records = read_records(path)
    assert [r.shape for r in records[:3]] == shapes
    assert records[0].data.tolist() == [7.0, 7.0] and records[1].data.shape == (2,)
    assert records[2].data.shape == (0,)
    assert records[3].data.tolist() == [1.0, 2.0]  # the records after them are read as usual


@pytest.mark.parametrize("through_pipe", [False, True])
@pytest.mark.parametrize("rank, extent", [(470, 2**31 - 1), (200000, 2), (40, 2**31 - 1)])
def test_huge_element_counts_are_refused_with_a_short_message(tmp_path, rank, extent,
                                                              through_pipe):
    blob = record((3,), [1, 2, 3]) + struct.pack("<i", rank) + struct.pack("<i", extent) * rank
    path = write(tmp_path, blob)
    with pytest.raises(NdarrayFormatError) as err:
        if through_pipe:
            with piped(blob) as f:
                read_ndarrays(f)
        else:
            read_ndarrays(path)
    assert (err.value.index, err.value.offset) == (1, 20 + 4 + 4 * rank)
    message = str(err.value)
    assert f"of rank {rank}" in message and len(message) < 400
    assert "more than" in message


def test_the_element_count_stops_at_the_writers_limit():
    assert zuvedevu3_ndarray._element_count((2,) * 200000, 2**31 - 1) is None
    assert zuvedevu3_ndarray._element_count((2**31 - 1,) * 470, 2**31 - 1) is None
    assert zuvedevu3_ndarray._element_count((2**31 - 1, 1, 1), 2**31 - 1) == 2**31 - 1
    assert zuvedevu3_ndarray._element_count((5, -1, 2**31 - 1, 2**31 - 1), 10) == 0


def test_many_small_records(tmp_path):
    n = 200000
    path = write(tmp_path, struct.pack("<i", 0) * n + record((1,), [3.0]))
    records = read_records(path)
    assert len(records) == n + 1
    assert records[n - 1].offset == 4 * (n - 1) and records[n].offset == 4 * n
    assert all(r.shape == () and r.data.size == 0 for r in records[:n])
    assert records[n].data.tolist() == [3.0]
