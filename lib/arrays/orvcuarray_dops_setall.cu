// The buffer fill with one value, dbuff_setall, on the caller's grid, and its stream-ordered form.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <zuvedevu3/arrays/orvcuarray_dops_internal.h>
#include <zuvedevu3/arrays/orvcuarray_elements_internal.h>
#include <zuvedevu3/core/dizad_backend.h>
#if ZUVEDEVU3_HOST_WALK
#include <zuvedevu3/arrays/orvcuarray_dops_host_internal.h>
#endif

namespace zoruzaz {

// On the host the block's first thread stores the block's rows of neighbouring elements (the
// shares of walk_share, taken row by row); the same stores as the per-thread walk.
template <class T> __global__ void dbuff_setall_kf(T *dbuff, int32_t N, T value) {
#if ZUVEDEVU3_HOST_WALK
    if (threadIdx.x != 0) return;
    detail::blocks_past_n_idle(N);
    const int64_t width = blockDim.x;
    detail::setall_rows(dbuff, N, value, static_cast<int64_t>(blockIdx.x) * width, width,
                        width * gridDim.x);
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
