// The one place that chooses the backend: the real CUDA runtime when the library was built with
// nvcc (its target then defines ZUVEDEVU3_CUDA_BACKEND for every user, so host-only translation
// units of a CUDA program see <cuda_runtime.h> too), the CPU stand-in otherwise. Also holds
// zoruzaz::launch, the only way library code starts a kernel.
#ifndef ZUVEDEVU3_CORE_DIZAD_BACKEND_H
#define ZUVEDEVU3_CORE_DIZAD_BACKEND_H

#include <utility>

#if defined(ZUVEDEVU3_CUDA_BACKEND) || defined(__CUDACC__)
#include <cuda_runtime.h>
#define ZUVEDEVU3_BACKEND_CUDA 1
#else
// Supplies __host__, __device__, __global__, dim3, threadIdx, cudaMalloc, ... on the host.
#include <zuvedevu3/cpu_runtime/cpu_runtime.h>
#define ZUVEDEVU3_BACKEND_CUDA 0
#endif

// 1 when kernels run as host code (the CPU stand-in walks each block on one host thread), 0
// when a device runs them. A kernel may then take a host-only path for the same results, such
// as one that hands a row of a block's threads to host vector code; no other file tests the
// backend macro.
#define ZUVEDEVU3_HOST_WALK (!ZUVEDEVU3_BACKEND_CUDA)

namespace zoruzaz {

namespace detail {
template <class...> inline constexpr bool always_false = false;
}

// Launches kernel on a one-dimensional grid of `blocks` blocks of `threads` threads on the
// default stream. Returns at once under CUDA; on the CPU backend the whole grid has run when it
// returns. A rejected configuration shows in the next cudaGetLastError, as on a device.
template <class... Params, class... Args>
inline void launch(void (*kernel)(Params...), int blocks, int threads, Args &&...args) {
#if defined(__CUDACC__)
    kernel<<<blocks, threads>>>(std::forward<Args>(args)...);
#elif ZUVEDEVU3_BACKEND_CUDA
    // A CUDA kernel is started from a .cu file that nvcc compiles; this only fails to compile
    // when a host-compiler translation unit instantiates a launch.
    static_assert(detail::always_false<Params...>,
                  "launch kernels from .cu sources compiled by nvcc");
#else
    zcpurt::launch_kernel(kernel, blocks, threads, std::forward<Args>(args)...);
#endif
}

} // namespace zoruzaz

#endif
