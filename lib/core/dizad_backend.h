// The one place that chooses the backend: the real CUDA runtime when the library was built with
// nvcc (its target then defines ZUVEDEVU3_CUDA_BACKEND for every user, so host-only translation
// units of a CUDA program see <cuda_runtime.h> too), the CPU stand-in otherwise. Also holds
// zoruzaz::launch, the only way library code starts a kernel, and ZUVEDEVU3_DYNAMIC_SHARED.
#ifndef ZUVEDEVU3_CORE_DIZAD_BACKEND_H
#define ZUVEDEVU3_CORE_DIZAD_BACKEND_H

#include <cstddef>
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

// Dynamic shared memory and the stream of a launch: the third and fourth parameters of
// kernel<<<grid, block, shared_bytes, stream>>>. The bytes may be up to 48 KiB on the CPU
// backend (zcpurt::max_dynamic_shared_bytes), as on a device with the default carve-out.
struct launch_options {
    std::size_t shared_bytes = 0;
    cudaStream_t stream = nullptr;
};

// Launches kernel on a grid of `grid` blocks of `block` threads (each an int for one dimension
// or a dim3) on the default stream: kernel<<<grid, block>>>(args...). Returns at once under
// CUDA; on the CPU backend the whole grid has run when it returns. A rejected configuration
// shows in the next cudaGetLastError, as on a device.
template <class... Params, class... Args>
inline void launch(void (*kernel)(Params...), dim3 grid, dim3 block, Args &&...args) {
#if defined(__CUDACC__)
    kernel<<<grid, block>>>(std::forward<Args>(args)...);
#elif ZUVEDEVU3_BACKEND_CUDA
    // A CUDA kernel is started from a .cu file that nvcc compiles; this only fails to compile
    // when a host-compiler translation unit instantiates a launch.
    static_assert(detail::always_false<Params...>,
                  "launch kernels from .cu sources compiled by nvcc");
#else
    zcpurt::launch_kernel(kernel, grid, block, 0, nullptr, std::forward<Args>(args)...);
#endif
}

// The same with dynamic shared memory and a stream:
// kernel<<<grid, block, options.shared_bytes, options.stream>>>(args...). On the CPU backend
// work on a stream runs at the call, which is a valid order for it.
template <class... Params, class... Args>
inline void launch(launch_options options, void (*kernel)(Params...), dim3 grid, dim3 block,
                   Args &&...args) {
#if defined(__CUDACC__)
    kernel<<<grid, block, options.shared_bytes, options.stream>>>(std::forward<Args>(args)...);
#elif ZUVEDEVU3_BACKEND_CUDA
    static_assert(detail::always_false<Params...>,
                  "launch kernels from .cu sources compiled by nvcc");
#else
    zcpurt::launch_kernel(kernel, grid, block, options.shared_bytes, options.stream,
                          std::forward<Args>(args)...);
#endif
}

} // namespace zoruzaz

// Declares the block's dynamic shared memory (the bytes given by launch_options) as an array
// `name` of T: `extern __shared__ T name[]` under nvcc. That CUDA spelling cannot be compiled as
// C++ (it names a variable only a definition elsewhere could supply), so kernels meant for both
// backends declare it with this macro; everything else about shared memory is spelled as in
// CUDA.
#if ZUVEDEVU3_BACKEND_CUDA
#define ZUVEDEVU3_DYNAMIC_SHARED(T, name) extern __shared__ T name[]
#else
#define ZUVEDEVU3_DYNAMIC_SHARED(T, name) T *const name = zcpurt::dynamic_shared<T>()
#endif

#endif
