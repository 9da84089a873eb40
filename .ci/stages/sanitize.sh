#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer: every test, warnings as errors.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps

step "sanitizer build and tests"
cmake --preset ci-sanitize
cmake --build --preset ci-sanitize -j "$jobs"
# The test preset's environment: leaks are errors, and an allocation larger than the machine
# returns null (out of memory), as in the release build, instead of aborting.
ctest --preset ci-sanitize -j "$jobs"
