"""Checks of the ndarray reader and the fill plot: python3 -m pytest test_scripts

Files are built here byte by byte with struct, independently of the reader. The fill
self-test's own file is checked when one is found (ZUVEDEVU3_DBUFF_FILE, else test_scripts/ or
the examples' build folder); the plot checks need matplotlib.
"""

from __future__ import annotations

import os
import struct
import sys

import pytest

np = pytest.importorskip("numpy")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ndarray import NdarrayFormatError, read_ndarrays, read_records  # noqa: E402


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


@pytest.mark.parametrize("cut, index, offset, problem", [
    (len(TWO) - 1, 1, 44, "truncated elements of shape (1,): 4 bytes needed, 3 left"),
    (42, 1, 40, "truncated shape of rank 1: 4 bytes needed, 2 left"),
    (38, 1, 36, "truncated rank: 4 bytes needed, 2 left"),
    (20, 0, 12, "truncated elements of shape (2, 3): 24 bytes needed, 8 left"),
])
def test_truncated_file_names_record_and_offset(tmp_path, cut, index, offset, problem):
    path = write(tmp_path, TWO[:cut])
    with pytest.raises(NdarrayFormatError) as err:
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
