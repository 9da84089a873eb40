// Private to the stand-in's own sources: the pool of helper threads that runs a grid's blocks
// across the host's cores together with the launching thread.
#ifndef ZUVEDEVU3_CPU_RUNTIME_POOL_H
#define ZUVEDEVU3_CPU_RUNTIME_POOL_H

#ifndef ZUVEDEVU3_CPU_RUNTIME_BUILDING
#error "internal/pool.h is private to the CPU runtime; include <zuvedevu3/cpu_runtime/runtime.h>"
#endif

#include <cstdint>

#include <zuvedevu3/cpu_runtime/launch/launch.h>

namespace zcpurt::internal {

// Helpers the pool is to make: one per other core (fewer under ThreadSanitizer).
unsigned pool_helpers();

// Helpers the process's pool has (made at the first call that wants them); 0 when none could be.
unsigned pool_helpers_made();

// Runs blocks [base + skip, base + count) of the job on the caller and up to `helpers` helpers,
// and returns once they have all run; the caller has run the first `skip` blocks itself. Each
// thread takes the blocks of its own share of all `count` first, so that a grid run again
// meets each block's memory in the caches of the thread that ran it before. Returns false,
// running nothing, when the pool is already running a launch (from another host thread) or has
// no helpers; the caller then runs the blocks alone.
bool pool_run(const detail::launch_job &job, std::uint64_t base, unsigned count, unsigned skip,
              unsigned helpers);

} // namespace zcpurt::internal

#endif
