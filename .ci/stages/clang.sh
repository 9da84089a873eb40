#!/usr/bin/env bash
# clang++: the library and its tests, and an installed consumer, warnings as errors.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps

step "clang++: the library, its tests and an installed consumer, warnings as errors"
cmake --preset ci-clang
cmake --build --preset ci-clang -j "$jobs"
ctest --preset ci-clang -j "$jobs"
cmake --install build/clang --prefix "$ci_tmp/prefix" >/dev/null
cmake -S "$consumer_dir" -B "$ci_tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$ci_tmp/prefix" \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
cmake --build "$ci_tmp/consumer"
ctest --test-dir "$ci_tmp/consumer" --output-on-failure
