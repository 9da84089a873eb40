# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
# Sourced by .ci/run and by every stage in .ci/stages/: strict mode, the repository root as the
# working folder, the step headings, the job count, and the helpers more than one stage uses.
set -euo pipefail
ci_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ci_root"

# Compile and test jobs: one per core (ZUVEDEVU3_CI_JOBS overrides). The tsan stage takes its
# smaller bound from its test preset instead.
jobs=${ZUVEDEVU3_CI_JOBS:-$(nproc)}

# The consumer projects (packaging, clang and cuda stages): one line each to change when they move.
consumer_dir=tests/packaging/consumer
consumer_shared_dir=tests/packaging/consumer_shared
consumer_pkgconfig_dir=tests/packaging/consumer_pkgconfig
consumer_mismatch_dir=tests/packaging/consumer_mismatch
consumer_embed_dir=tests/packaging/consumer_embed
consumer_visibility_dir=tests/packaging/consumer_visibility

step() { echo "== $*"; }

# The Debian packages: once per run of .ci/run (it sets ZUVEDEVU3_CI_DEPS_DONE), or here when a
# stage runs alone (scripts/deps.sh installs only what is missing).
ci_deps() {
    if [ "${ZUVEDEVU3_CI_DEPS_DONE:-0}" != 1 ]; then
        bash scripts/deps.sh
    fi
}

# The default build (build/default, warnings as errors) that later stages read: its executables,
# its install and its test run's self-test file. Up to date after the default stage, so this
# costs a no-op build there; a stage run alone configures and builds it here.
need_default_build() {
    if [ ! -f build/default/build.ninja ]; then
        cmake --preset ci-default
    fi
    cmake --build --preset ci-default -j "$jobs"
}

# The self-test's record file, written by the default build's example_all_selftests test.
selftest_file=build/default/examples/test_scripts/test_dbuff_rand_dpr32.bin
need_selftest_file() {
    need_default_build
    if [ ! -f "$selftest_file" ]; then
        ctest --test-dir build/default --output-on-failure -R '^example_all_selftests$'
    fi
}

# A folder removed when the stage exits, however it exits.
ci_tmp=$(mktemp -d)
trap 'rm -rf "$ci_tmp"' EXIT

# Python 3 with numpy, matplotlib and pytest: Debian's (scripts/deps.sh installs them) when the
# first python3 on PATH lacks them, else those of requirements.txt installed into it.
ci_python() {
    local py=python3
    if ! "$py" -c 'import numpy, matplotlib, pytest' 2>/dev/null; then
        if /usr/bin/python3 -c 'import numpy, matplotlib, pytest' 2>/dev/null; then
            py=/usr/bin/python3
        else
            "$py" -m pip install -q -r test_scripts/requirements.txt >&2
        fi
    fi
    echo "$py"
}

# nvcc on PATH or in the toolkit's usual folder (/usr/local/cuda/bin, which stages add to PATH
# only where they mean to use it).
have_nvcc() { command -v nvcc >/dev/null 2>&1 || [ -x /usr/local/cuda/bin/nvcc ]; }

# pkg-config on the zuvedevu3.pc of an install prefix: pc PREFIX ARGS...
pc() { PKG_CONFIG_PATH="$1/lib/pkgconfig" pkg-config "${@:2}" zuvedevu3; }

# A configure or compile step that must fail, with the library's message in its output (CMake
# wraps its messages, so whitespace is folded before the search): expect_refusal LOG MESSAGE...
expect_refusal() {
    local log=$1 text
    shift
    text=$(tr -s '[:space:]' ' ' < "$log")
    for m in "$@"; do
        if [[ "$text" != *"$m"* ]]; then
            cat "$log"
            echo "expected refusal without: $m"
            exit 1
        fi
    done
    echo "refused as expected: $1"
}
