// threadIdx, blockIdx, blockDim and gridDim: the indices of the virtual GPU thread the calling
// host thread runs, with one definition per process.
#ifndef ZUVEDEVU3_CPU_RUNTIME_LAUNCH_INDICES_H
#define ZUVEDEVU3_CPU_RUNTIME_LAUNCH_INDICES_H

#include <zuvedevu3/cpu_runtime/api/types.h>

namespace zcpurt {
// Names the stand-in's per-host-thread launch state (kernel indices, block state): defined once
// in the runtime with default visibility and declared so everywhere, so every object of a
// process (a user's executable and shared objects, built with any visibility preset, or opened
// with dlopen(RTLD_LOCAL)) reads the one copy the launch writes. `__thread` on a trivial type
// is a plain thread-local load, without the wrapper call that an extern C++ thread_local gets.
#define ZCPURT_LAUNCH_STATE extern __attribute__((visibility("default"))) __thread

// The indices of the virtual GPU thread that the calling host thread is running (defined in
// the runtime: {0, 0, 0} and {1, 1, 1} outside launches).
ZCPURT_LAUNCH_STATE uint3 threadIdx;
ZCPURT_LAUNCH_STATE uint3 blockIdx;
ZCPURT_LAUNCH_STATE uint3 blockDim;
ZCPURT_LAUNCH_STATE uint3 gridDim;

} // namespace zcpurt

using zcpurt::blockDim;
using zcpurt::blockIdx;
using zcpurt::gridDim;
using zcpurt::threadIdx;

#endif
