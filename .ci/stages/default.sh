#!/usr/bin/env bash
# The README's test command, exactly as written there, on a build folder configured first by the
# ci-default preset: the same folder (build/default) and options, warnings as errors in addition.
# The README's command keeps the cached ZUVEDEVU3_WERROR, so one build proves both.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"

step "default build and tests (the README's test command)"
cmake --preset ci-default >/dev/null
bash scripts/deps.sh && cmake --preset default && cmake --build --preset default && ctest --preset default
# The README's command may not drop the option: then warnings would not have been errors.
grep -qx 'ZUVEDEVU3_WERROR:BOOL=ON' build/default/CMakeCache.txt
