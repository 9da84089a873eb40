// The one place that chooses the backend: the real CUDA runtime under nvcc, the CPU stand-in
// everywhere else. Also holds zoruzaz::launch, the only way library code starts a kernel.
#ifndef ZUVEDEVU3_CORE_DIZAD_BACKEND_H
#define ZUVEDEVU3_CORE_DIZAD_BACKEND_H

#include <utility>

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#define ZUVEDEVU3_BACKEND_CUDA 1
#else
// Supplies __host__, __device__, __global__, dim3, threadIdx, cudaMalloc, ... on the host.
#include "cpu_runtime.h"
#define ZUVEDEVU3_BACKEND_CUDA 0
#endif

namespace zoruzaz {

// Launches kernel on a one-dimensional grid of `blocks` blocks of `threads` threads on the
// default stream. Returns at once under CUDA; on the CPU backend the whole grid has run when it
// returns. A rejected configuration shows in the next cudaGetLastError, as on a device.
template <class... Params, class... Args>
inline void launch(void (*kernel)(Params...), int blocks, int threads, Args &&...args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads>>>(std::forward<Args>(args)...);
#else
    zcpurt::launch_kernel(kernel, blocks, threads, std::forward<Args>(args)...);
#endif
}

} // namespace zoruzaz

#endif
