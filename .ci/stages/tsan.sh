#!/usr/bin/env bash
# ThreadSanitizer: the stand-in's, the users' kernels' and the threaded status tests. The test
# preset bounds how many run at once (their fiber tests' memory), so no -j here.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps

step "thread-sanitizer build and the stand-in's and kernels' tests"
cmake --preset ci-tsan
cmake --build --preset ci-tsan -j "$jobs"
ctest --preset ci-tsan
