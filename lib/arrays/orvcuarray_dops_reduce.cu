// The buffer reductions: sum and min/max of a device buffer, per-thread partial results on the
// device combined on the host in thread order.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <cmath>
#include <cstddef>
#include <memory>

#include <zuvedevu3/arrays/orvcuarray_dops_internal.h>
#include <zuvedevu3/arrays/orvcuarray_elements_internal.h>
#include <zuvedevu3/core/dizad_backend.h>

namespace zoruzaz {

namespace {

struct launch_size {
    int32_t blocks;
    int32_t threads;
};

// The reductions' grid: one thread up to `small` elements, else `blocks` blocks whose size
// grows with the square root of N, capped at 512. Never more threads than elements.
launch_size reduction_size(int32_t N, int32_t small, int32_t blocks) {
    if (N <= small) return {1, 1};
    int32_t threads = static_cast<int32_t>(::sqrtf(static_cast<float>(N / blocks)));
    if (threads > 512) threads = 512;
    if (threads < 1) threads = 1;
    return {blocks, threads};
}

template <class T> struct extremes { T hi, lo; };

} // namespace

template <class T> __global__ void dbuff_sum_kf(const T *dbuff, int32_t N, T *dscratch) {
    detail::walk_share<T>(
        N, [](int64_t) { return T(0); },
        [=](T &acc, int64_t i) { acc = detail::wrap_add(acc, dbuff[i]); },
        [=](int64_t I, const T &acc) { dscratch[I] = acc; });
}

// A thread's extremes start at its first element; comparing that element again changes
// nothing (NaN included), so every element of the share goes through the same test.
template <class T>
__global__ void dbuff_minmax_kf(const T *dbuff, int32_t N, T *dmaxima, T *dminima) {
    detail::blocks_past_n_idle(N);
    detail::walk_share<extremes<T>>(
        N,
        [=](int64_t I) {
            const T first = I < N ? dbuff[I] : T(0);
            return extremes<T>{first, first};
        },
        [=](extremes<T> &e, int64_t i) {
            const T v = dbuff[i];
            e.hi = v > e.hi ? v : e.hi; // selects, not branches: the host loop vectorizes
            e.lo = v < e.lo ? v : e.lo;
        },
        [=](int64_t I, const extremes<T> &e) {
            if (I >= N) return; // a thread without elements writes nothing
            dmaxima[I] = e.hi;
            dminima[I] = e.lo;
        });
}

template <class T> detail::checked_t<T> dbuff_sum(const T *dbuff, int32_t N) {
    if (dbuff == nullptr || N <= 0) return T(0);
    const launch_size g = reduction_size(N, 100, 10);
    const int32_t P = g.blocks * g.threads;
    const std::size_t bytes = static_cast<std::size_t>(P) * sizeof(T);
    // Host memory first: a failed host allocation throws before any device memory exists.
    const std::unique_ptr<T[]> partial(new T[P]);
    T *dscratch = nullptr;
    detail::error_line line("dizad::dbuff_sum");

    // Without scratch the kernel would write through null: it is not started.
    const bool have_scratch = cudaMalloc(&dscratch, bytes) == cudaSuccess;
    if (have_scratch) launch(dbuff_sum_kf<T>, g.blocks, g.threads, dbuff, N, dscratch);
    cudaDeviceSynchronize();
    line.take();

    T sum = T(0);
    if (have_scratch) {
        if (cudaMemcpy(partial.get(), dscratch, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) {
            for (int32_t j = 0; j < P; ++j)
                sum = detail::wrap_add(sum, partial[j]);
        } else {
            line.take();
        }
    }
    cudaFree(dscratch);
    return sum;
}

template <class T>
detail::checked_t<T, void> dbuff_minmax(const T *dbuff, int32_t N, detail::same_t<T> *min,
                                        detail::same_t<T> *max) {
    T lo = T(0);
    T hi = T(0);
    if (dbuff != nullptr && N > 0) {
        const launch_size g = reduction_size(N, 25, 25);
        const int32_t P = g.blocks * g.threads;
        const std::size_t bytes = static_cast<std::size_t>(P) * sizeof(T);
        const std::unique_ptr<T[]> slots(new T[2 * static_cast<std::size_t>(P)]);
        T *maxima = slots.get();
        T *minima = slots.get() + P;
        T *dmaxima = nullptr;
        T *dminima = nullptr;
        detail::error_line line("dizad::dbuff_minmax");

        const bool have_scratch = cudaMalloc(&dmaxima, bytes) == cudaSuccess &&
                                  cudaMalloc(&dminima, bytes) == cudaSuccess;
        if (have_scratch)
            launch(dbuff_minmax_kf<T>, g.blocks, g.threads, dbuff, N, dmaxima, dminima);
        cudaDeviceSynchronize();
        line.take();

        if (have_scratch) {
            if (cudaMemcpy(maxima, dmaxima, bytes, cudaMemcpyDeviceToHost) == cudaSuccess &&
                cudaMemcpy(minima, dminima, bytes, cudaMemcpyDeviceToHost) == cudaSuccess) {
                hi = maxima[0];
                lo = minima[0];
                for (int32_t j = 1; j < P; ++j) {
                    if (maxima[j] > hi) hi = maxima[j];
                    if (minima[j] < lo) lo = minima[j];
                }
            } else {
                line.take();
            }
        }
        cudaFree(dmaxima);
        cudaFree(dminima);
    }
    if (min != nullptr) *min = lo;
    if (max != nullptr) *max = hi;
}

#define ZUVEDEVU3_REDUCTIONS(T)                                                                    \
    template __global__ void dbuff_sum_kf<T>(const T *, int32_t, T *);                             \
    template __global__ void dbuff_minmax_kf<T>(const T *, int32_t, T *, T *);                     \
    template T dbuff_sum<T>(const T *, int32_t);                                                   \
    template void dbuff_minmax<T>(const T *, int32_t, T *, T *);
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_REDUCTIONS)
#undef ZUVEDEVU3_REDUCTIONS

} // namespace zoruzaz
