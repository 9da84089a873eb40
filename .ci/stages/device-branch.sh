#!/usr/bin/env bash
# The library's kernels on the code nvcc compiles (no host walks): every test and golden
# output, the self-test routines against the default build's, and its record file byte for byte.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps
need_selftest_file

step "device-branch build: the library's kernels on the code nvcc compiles, every test and golden output"
cmake --preset ci-device-branch
cmake --build --preset ci-device-branch -j "$jobs"
# No host walk is in that library, so none can have been taken.
if nm -C build/device-branch/lib/libzuvedevu3.a | grep -E 'lcg_uniform_row|lcg_normal_row|stream_uniform_block|stream_normal_block|setall_rows'; then
    echo "the device-branch library holds host walks"
    exit 1
fi
ctest --preset ci-device-branch -j "$jobs"
python3 test_scripts/no_gpu_check.py build/device-branch --reference build/default
# The self-test's two records (uniform, normal), from the host walk and from the device branch,
# byte for byte.
cmp -n 200000024 build/device-branch/examples/test_scripts/test_dbuff_rand_dpr32.bin \
    "$selftest_file"
