// The profiler calls of the runtime, for programs that mark the region to profile. The stand-in
// has no profiler to start or stop: both calls do nothing and succeed, as the runtime's do
// when no profiling tool is attached.
#ifndef ZUVEDEVU3_CPU_RUNTIME_API_PROFILER_H
#define ZUVEDEVU3_CPU_RUNTIME_API_PROFILER_H

#include <zuvedevu3/cpu_runtime/api/errors.h>

namespace zcpurt {

inline cudaError_t cudaProfilerStart() {
    return cudaSuccess;
}
inline cudaError_t cudaProfilerStop() {
    return cudaSuccess;
}

} // namespace zcpurt

using zcpurt::cudaProfilerStart;
using zcpurt::cudaProfilerStop;

#endif
