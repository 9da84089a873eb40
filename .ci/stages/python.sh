#!/usr/bin/env bash
# The Python code's checks (test_scripts/), and the ndarray reader installed as a package. The
# checks of the self-test's file and of zuvedevu3_rng's records run when the default build has
# them (the default stage runs first in .ci/run), and are skipped otherwise.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps
py=$(ci_python)

step "ndarray reader and plot (Python)"
"$py" -m pytest -q test_scripts

step "ndarray reader installed as a Python package"
# pip install of test_scripts/ into a temporary venv (numpy from the system's packages), then
# the module run by name on a record file written here byte by byte.
cp -r test_scripts "$ci_tmp/src" # pip builds in the source folder: keep the checkout clean
/usr/bin/python3 -m venv --system-site-packages "$ci_tmp/venv"
"$ci_tmp/venv/bin/python" -m pip install -q --no-build-isolation --no-deps "$ci_tmp/src"
/usr/bin/python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<iii6f", 2, 2, 3, 0, 1, 2, 3, 4, 5))' \
    > "$ci_tmp/two_by_three.bin"
(cd "$ci_tmp" && venv/bin/python -m zuvedevu3_ndarray two_by_three.bin) | tee "$ci_tmp/listed.txt"
grep -qx 'record 0 at byte 0: shape (2, 3), 6 elements, min 0 max 5 mean 2.5' "$ci_tmp/listed.txt"
(cd "$ci_tmp" && venv/bin/python -m zuvedevu3_ndarray --dtype int32 - < two_by_three.bin) >/dev/null
