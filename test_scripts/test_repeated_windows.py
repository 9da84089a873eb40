"""Checks of the repeated-window counter: python3 -m pytest test_scripts

Counts are checked against planted repeats whose positions are known, and against a
reference that groups every window by its values (no hashing) on buffers with many repeats,
also with every hash forced equal so that the exact check alone must sort them out. Records
written by zuvedevu3_rng --record (ZUVEDEVU3_RNG, else build/default/zuvedevu3_rng) and the
fill self-test's file (as test_ndarray_reader.py finds it) are checked when present.
"""

from __future__ import annotations

import os
import struct
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import repeated_windows  # noqa: E402
from repeated_windows import count_repeated_windows  # noqa: E402

SCRIPT = os.path.join(HERE, "repeated_windows.py")
GRID = 256 * 512


def reference(values, window, stride):
    """(repeated positions, distinct repeated windows) by grouping the windows' bytes."""
    flat = np.ascontiguousarray(values).reshape(-1)
    count = flat.size - (window - 1) * stride
    if count <= 0:
        return [], 0
    groups = {}
    for k in range(count):
        groups.setdefault(flat[k:k + (window - 1) * stride + 1:stride].tobytes(), []).append(k)
    shared = [ps for ps in groups.values() if len(ps) > 1]
    return sorted(p for ps in shared for p in ps), len(shared)


def check(values, window, stride):
    got = count_repeated_windows(values, window, stride)
    positions, distinct = reference(values, window, stride)
    assert got.positions.tolist() == positions
    assert (got.repeated, got.distinct) == (len(positions), distinct)
    assert got.windows == max(values.size - (window - 1) * stride, 0)
    return got


def distinct_values(n):
    return np.arange(1, n + 1, dtype=np.float32)


def planted_consecutive():
    v = distinct_values(40)
    v[20:26] = v[3:9]  # windows of 3 at 3..6 equal those at 20..23
    return v


def planted_interleaved():
    # Two threads, stride 2: thread 1 draws thread 0's sequence from its third draw on, so
    # thread 1's windows 0..10 (at 1, 3, ..., 21) equal thread 0's windows 2..12 (at 4, ..., 24).
    seq0 = np.arange(100, 116, dtype=np.float32)
    v = np.empty(32, dtype=np.float32)
    v[0::2] = seq0
    v[1::2] = np.concatenate([seq0[2:], [7.0, 8.0]])
    return v


def three_copies():
    v = distinct_values(30)
    v[10:14] = v[0:4]
    v[20:24] = v[0:4]
    return v


PLANTED = [  # (values, window, stride, repeated positions, distinct)
    (distinct_values(50), 4, 1, [], 0),
    (planted_consecutive(), 3, 1, [3, 4, 5, 6, 20, 21, 22, 23], 4),
    (planted_consecutive(), 7, 1, [], 0),  # longer than the copied run
    (planted_interleaved(), 4, 2, list(range(1, 22, 2)) + list(range(4, 25, 2)), 11),
    (three_copies(), 4, 1, [0, 10, 20], 1),
    (np.zeros(5, dtype=np.float32), 2, 1, [0, 1, 2, 3], 1),
    (distinct_values(5), 6, 1, [], 0),  # no window fits
    (np.array([0.0, -0.0, 0.0, -0.0, 0.0], dtype=np.float32), 2, 1, [0, 1, 2, 3], 2),  # bits
]


@pytest.mark.parametrize("values, window, stride, positions, distinct", PLANTED)
def test_planted_repeats_are_found_where_they_are(values, window, stride, positions, distinct):
    got = check(values, window, stride)
    assert got.positions.tolist() == sorted(positions)
    assert got.distinct == distinct


def test_thread_starts_count_windows_begun_by_a_threads_first_draws():
    got = count_repeated_windows(planted_interleaved(), 4, 2)
    assert got.at_starts(2) == 1  # thread 1 begins inside thread 0's sequence
    assert count_repeated_windows(planted_consecutive(), 3, 1).at_starts(1) == 0


def repeat_heavy(seed, n, dtype):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 3, size=n).astype(dtype)


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32, np.uint64, np.uint8])
@pytest.mark.parametrize("window, stride", [(1, 1), (3, 1), (4, 5), (2, 64)])
def test_counts_equal_grouping_by_values(dtype, window, stride):
    check(repeat_heavy(window * 100 + stride, 600, dtype), window, stride)


def test_windows_sharing_a_hash_are_told_apart_by_their_values(monkeypatch):
    # Every window gets the same hash: the counts must still be those of the values.
    monkeypatch.setattr(repeated_windows, "_window_hashes",
                        lambda bits, w, s, count: np.zeros(count, dtype=np.uint64))
    for window, stride in [(2, 1), (3, 4)]:
        check(repeat_heavy(7, 400, np.float32), window, stride)
    check(distinct_values(64), 3, 2)  # one hash, no repeat


def test_chunk_boundaries_change_nothing(monkeypatch):
    values = repeat_heavy(3, 997, np.float32)
    whole = count_repeated_windows(values, 5, 7)
    monkeypatch.setattr(repeated_windows, "_CHUNK", 13)
    parts = count_repeated_windows(values, 5, 7)
    assert parts.positions.tolist() == whole.positions.tolist() and whole.repeated > 0
    assert parts.distinct == whole.distinct


def test_a_record_shape_is_flattened_in_buffer_order():
    v = planted_consecutive()
    got = count_repeated_windows(v.reshape(5, 8), 3, 1)
    assert got.positions.tolist() == [3, 4, 5, 6, 20, 21, 22, 23]


@pytest.mark.parametrize("window, stride", [(0, 1), (2, 0)])
def test_bad_window_or_stride_is_refused(window, stride):
    with pytest.raises(ValueError):
        count_repeated_windows(distinct_values(8), window, stride)


def record(shape, values, fmt="f"):
    return (struct.pack("<i", len(shape)) + struct.pack(f"<{len(shape)}i", *shape)
            + struct.pack(f"<{len(values)}{fmt}", *values))


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)


def test_command_line_reports_each_record_and_checks_expectations(tmp_path):
    path = tmp_path / "two.bin"
    path.write_bytes(record((5, 8), planted_consecutive().tolist())
                     + record((50,), distinct_values(50).tolist()))
    out = run(str(path), "--window", "3", "--stride", "1")
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        "record 0: shape (5, 8), window 3 at stride 1: 38 windows, 8 repeated (4 distinct, "
        "4 repeat an earlier one)",
        "record 1: shape (50,), window 3 at stride 1: 48 windows, 0 repeated (0 distinct, "
        "0 repeat an earlier one)",
    ]
    assert run(str(path), "--window", "3", "--stride", "1", "--expect", "some").returncode == 0
    assert run(str(path), "--window", "3", "--stride", "1", "--expect", "none").returncode == 1
    only = run(str(path), "--window", "3", "--stride", "1", "--record", "1", "--expect", "none")
    assert only.returncode == 0 and only.stdout.startswith("record 1:")
    grid = run(str(path), "--window", "4", "--grid", "1x2", "--record", "0")
    assert "at stride 2:" in grid.stdout and "start a thread's sequence" in grid.stdout
    assert run(str(path), "--record", "2").returncode == 2


def test_command_line_reads_other_element_types_and_refuses_bad_files(tmp_path):
    path = tmp_path / "ints.bin"
    path.write_bytes(record((6,), [5, 6, 7, 5, 6, 7], "i"))
    out = run(str(path), "--dtype", "int32", "--window", "3", "--stride", "1")
    assert "4 windows, 2 repeated (1 distinct" in out.stdout
    bad = tmp_path / "bad.bin"
    bad.write_bytes(record((4,), [1.0, 2.0, 3.0, 4.0])[:-2])
    out = run(str(bad))
    assert out.returncode == 2 and "truncated" in out.stderr


def rng_tool():
    path = os.environ.get("ZUVEDEVU3_RNG") or os.path.join(ROOT, "build", "default",
                                                          "zuvedevu3_rng")
    return path if os.access(path, os.X_OK) else None


@pytest.fixture(scope="module")
def fill_records(tmp_path_factory):
    """The first 1000 x 1000 values of both fills from seed 15, as the tool writes them."""
    tool = rng_tool()
    if tool is None:
        pytest.skip("zuvedevu3_rng not built")
    folder = tmp_path_factory.mktemp("fills")
    paths = {}
    for fill in ["fill_dpr32", "fill_stream"]:
        paths[fill] = str(folder / (fill + ".bin"))
        subprocess.run([tool, "--record", fill, "15", paths[fill], "1000", "1000"], check=True)
    return paths


def first_record(path):
    from zuvedevu3_ndarray import iter_records
    rec = next(iter_records(path))
    assert rec.shape == (1000, 1000)
    return rec.data


@pytest.mark.parametrize("window", [4, 8])
def test_lcg_fill_repeats_runs_and_the_stream_fill_does_not(fill_records, window):
    lcg = check(first_record(fill_records["fill_dpr32"]), window, GRID)
    stream = check(first_record(fill_records["fill_stream"]), window, GRID)
    assert lcg.repeated > 0 and lcg.at_starts(GRID) > 0
    assert stream.repeated == 0


def selftest_file():
    for path in [os.environ.get("ZUVEDEVU3_DBUFF_FILE"),
                 os.path.join(ROOT, "test_scripts", "test_dbuff_rand_dpr32.bin"),
                 os.path.join(ROOT, "build", "default", "examples", "test_scripts",
                              "test_dbuff_rand_dpr32.bin")]:
        if path and os.path.isfile(path):
            return path
    return None


def test_selftest_fill_has_its_known_repeats():
    # The seed-15 fill does not change, so neither do its repeats: windows of 8 draws.
    path = selftest_file()
    if path is None:
        pytest.skip("no fill self-test file")
    out = run(path, "--record", "0")
    assert out.returncode == 0, out.stderr
    assert out.stdout == (
        "record 0: shape (5000, 5000), window 8 at stride 131072: 24082496 windows, 1066382 "
        "repeated (529009 distinct, 537373 repeat an earlier one), 5665 start a thread's "
        "sequence\n")
