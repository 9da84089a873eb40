// The buffer fill with one value, dbuff_setall, on the caller's grid, and its stream-ordered form.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include "internal/orvcuarray_dops.h"
#include "internal/orvcuarray_elements.h"
#include <zuvedevu3/core/dizad_backend.h>
#if ZUVEDEVU3_HOST_WALK
#include "internal/orvcuarray_dops_host.h"
#endif

namespace zoruzaz {

// On the host every element takes the same value, so which thread stores which cannot be
// seen: the blocks that own an element split [0, N) into contiguous slices instead, one per task
// of at least host_task_elements (on 64-byte lines), as a memset over the workers does, and the
// rest are idle. The same stores as the per-thread walk, in another order.
template <class T> __global__ void dbuff_setall_kf(T *dbuff, int32_t N, T value) {
#if ZUVEDEVU3_HOST_WALK
    if (threadIdx.x != 0) return;
    const int64_t width = blockDim.x;
    const int64_t threads = width * gridDim.x;
    const int64_t owned = N < threads ? N : threads;
    const int64_t busy = (owned + width - 1) / width; // blocks that own an element
    int64_t tasks = (N + detail::host_task_elements - 1) / detail::host_task_elements;
    if (tasks > busy) tasks = busy;
    if (tasks < 1) tasks = 1;
    if (tasks < gridDim.x) detail::host_grid_idle_from(static_cast<uint32_t>(tasks));
    const int64_t b = blockIdx.x;
    if (b < tasks) {
        constexpr int64_t line = 64 / sizeof(T) > 0 ? 64 / sizeof(T) : 1;
        const auto edge = [&](int64_t k) {
            const int64_t e = static_cast<int64_t>(N) * k / tasks;
            return k == tasks ? static_cast<int64_t>(N) : e - e % line;
        };
        detail::setall_span(dbuff, edge(b), edge(b + 1), value, N >= detail::uniform_stream_from);
    }
    detail::end_host_block();
#else
    struct none {};
    detail::walk_share<none>(
        N, [](int64_t) { return none{}; }, [=](none &, int64_t i) { dbuff[i] = value; },
        [](int64_t, const none &) {});
#endif
}

template <class T>
detail::checked_t<T, void> dbuff_setall(T *dbuff, int32_t N, detail::same_t<T> value,
                                        int32_t nblocks, int32_t nthreads) {
    detail::error_line line("dizad::dbuff_setall");
    if (dbuff == nullptr || N <= 0) return;
    // A buffer outside device memory, or reaching past its allocation, is written by no kernel.
    if (!detail::device_range(dbuff, static_cast<std::size_t>(N) * sizeof(T))) {
        line.refuse(cudaErrorInvalidValue);
        return;
    }
    launch(dbuff_setall_kf<T>, nblocks, nthreads, dbuff, N, value);
    cudaDeviceSynchronize();
    line.take();
}

template <class T>
detail::checked_t<T, cudaError_t> dbuff_setall_async(T *dbuff, int32_t N, detail::same_t<T> value,
                                                     cudaStream_t stream, int32_t nblocks,
                                                     int32_t nthreads) {
    detail::error_line line("dizad::dbuff_setall_async");
    if (N < 0 || (N > 0 && dbuff == nullptr)) return line.refuse(cudaErrorInvalidValue);
    if (N == 0) return cudaSuccess;
    if (!detail::device_range(dbuff, static_cast<std::size_t>(N) * sizeof(T)))
        return line.refuse(cudaErrorInvalidValue);
    launch(launch_options{0, stream}, dbuff_setall_kf<T>, nblocks, nthreads, dbuff, N, value);
    return line.take();
}

#define ZUVEDEVU3_SETALL(T)                                                                        \
    template __global__ void dbuff_setall_kf<T>(T *, int32_t, T);                                  \
    template void dbuff_setall<T>(T *, int32_t, T, int32_t, int32_t);                              \
    template cudaError_t dbuff_setall_async<T>(T *, int32_t, T, cudaStream_t, int32_t, int32_t);
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_SETALL)
#undef ZUVEDEVU3_SETALL

} // namespace zoruzaz
