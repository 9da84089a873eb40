#!/usr/bin/env bash
# Streams: the MPI example on 4 ranks, and dieharder on every generator's raw stream.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
ci_deps
py=$(ci_python)
need_default_build

step "streams: the MPI example on 4 ranks, and dieharder on every generator's raw stream"
# Open MPI's flags: root in containers, more ranks than cores.
mpirun --allow-run-as-root --oversubscribe -np 4 build/default/examples/example_mpi_monte_carlo
# A short selection: weak generators are reported, not gated; the tool must stop cleanly when
# dieharder closes the pipe, dieharder must run, and the stream fill must pass.
"$py" test_scripts/rng_quality.py --rng build/default/zuvedevu3_rng --quick --jobs "$jobs" \
    --require-pass fill_stream
