// The buffer fill with one value, dbuff_setall, on the caller's grid.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <zuvedevu3/arrays/orvcuarray_dops_internal.h>
#include <zuvedevu3/arrays/orvcuarray_elements_internal.h>
#include <zuvedevu3/core/dizad_backend.h>
#if ZUVEDEVU3_HOST_WALK
#include <zuvedevu3/arrays/orvcuarray_dops_host_internal.h>
#endif

namespace zoruzaz {

// On the host the block's first thread stores the block's rows of neighbouring elements (the
// shares of walk_share, taken row by row), and those of the neighbours its task takes (see
// host_block_group); the same stores as the per-thread walk.
template <class T> __global__ void dbuff_setall_kf(T *dbuff, int32_t N, T value) {
#if ZUVEDEVU3_HOST_WALK
    if (threadIdx.x != 0) return;
    const detail::host_blocks blocks = detail::host_block_group(N, detail::host_task_elements);
    const int64_t width = blockDim.x;
    const int64_t stride = width * gridDim.x;
    if (blocks.last - blocks.first == 1 || N > stride) {
        for (int64_t b = blocks.first; b < blocks.last; ++b)
            detail::setall_rows(dbuff, N, value, b * width, width, stride);
    } else if (blocks.last > blocks.first) {
        // One row, the blocks side by side: one stretch of neighbouring elements.
        const int64_t base = blocks.first * width;
        const int64_t end = blocks.last * width < N ? blocks.last * width : N;
        detail::setall_rows(dbuff, end, value, base, end - base, stride);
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
    if (dbuff == nullptr || N <= 0) return;
    launch(dbuff_setall_kf<T>, nblocks, nthreads, dbuff, N, value);
    cudaDeviceSynchronize();
    detail::error_line("dizad::dbuff_setall").take();
}

#define ZUVEDEVU3_SETALL(T)                                                                        \
    template __global__ void dbuff_setall_kf<T>(T *, int32_t, T);                                  \
    template void dbuff_setall<T>(T *, int32_t, T, int32_t, int32_t);
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_SETALL)
#undef ZUVEDEVU3_SETALL

} // namespace zoruzaz
