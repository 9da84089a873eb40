#!/usr/bin/env bash
# Repeated windows: the seed-15 fill's self-test record and a stream fill of the same size.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps
py=$(ci_python)
need_selftest_file

step "repeated windows: the seed-15 fill and a stream fill of the same size"
# Runs of 8 draws that two threads share: the seed-15 fill's (it never changes, so neither do
# they), none in the stream fill. The tool's fill_dpr32 record is the self-test's first one.
build/default/zuvedevu3_rng --record fill_dpr32 15 "$ci_tmp/lcg.bin"
cmp -n 100000012 "$ci_tmp/lcg.bin" "$selftest_file"
"$py" test_scripts/repeated_windows.py "$selftest_file" --expect some | tee "$ci_tmp/lcg.txt"
grep -q '^record 0: .* 1066382 repeated .* 5665 start a thread' "$ci_tmp/lcg.txt"
build/default/zuvedevu3_rng --record fill_stream 15 "$ci_tmp/stream.bin"
"$py" test_scripts/repeated_windows.py "$ci_tmp/stream.bin" --expect none
