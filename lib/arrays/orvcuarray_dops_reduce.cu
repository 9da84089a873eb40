// The buffer reductions: sum and min/max of a device buffer, per-thread partial results on the
// device combined on the host in thread order; and their stream-ordered forms, which combine
// them on the device into a caller's workspace.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/orvcuarray_dops.h"
#include "internal/orvcuarray_elements.h"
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
    detail::error_line line("dizad::dbuff_sum");
    if (dbuff == nullptr || N <= 0) return T(0);
    // A buffer outside device memory, or reaching past its allocation, is read by no kernel.
    if (!detail::device_range(dbuff, static_cast<std::size_t>(N) * sizeof(T))) {
        line.refuse(cudaErrorInvalidValue);
        return T(0);
    }
    const launch_size g = reduction_size(N, 100, 10);
    const int32_t P = g.blocks * g.threads;
    const std::size_t bytes = static_cast<std::size_t>(P) * sizeof(T);
    // Host memory first: a failed host allocation throws before any device memory exists.
    const std::unique_ptr<T[]> partial(new T[P]);
    T *dscratch = nullptr;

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
    detail::error_line line("dizad::dbuff_minmax");
    T lo = T(0);
    T hi = T(0);
    if (dbuff != nullptr && N > 0 &&
        !detail::device_range(dbuff, static_cast<std::size_t>(N) * sizeof(T))) {
        line.refuse(cudaErrorInvalidValue); // read by no kernel: 0 and 0, as for a failure
    } else if (dbuff != nullptr && N > 0) {
        const launch_size g = reduction_size(N, 25, 25);
        const int32_t P = g.blocks * g.threads;
        const std::size_t bytes = static_cast<std::size_t>(P) * sizeof(T);
        const std::unique_ptr<T[]> slots(new T[2 * static_cast<std::size_t>(P)]);
        T *maxima = slots.get();
        T *minima = slots.get() + P;
        T *dmaxima = nullptr;
        T *dminima = nullptr;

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

// ---- Stream-ordered forms: the host's final pass becomes a one-thread kernel ----

namespace detail {

// The slots' final pass of dbuff_sum and dbuff_minmax, in slot order as the host makes it there.
// (Kernels of external linkage, so the CUDA build's reports name them.)
template <class T> __global__ void sum_slots_kf(const T *partial, int32_t P, T *dsum) {
    if (blockIdx.x != 0 || threadIdx.x != 0) return;
    T sum = T(0);
    for (int32_t j = 0; j < P; ++j)
        sum = detail::wrap_add(sum, partial[j]);
    *dsum = sum;
}

template <class T>
__global__ void minmax_slots_kf(const T *maxima, const T *minima, int32_t P, T *dmin, T *dmax) {
    if (blockIdx.x != 0 || threadIdx.x != 0) return;
    T hi = T(0);
    T lo = T(0);
    if (P > 0) {
        hi = maxima[0];
        lo = minima[0];
        for (int32_t j = 1; j < P; ++j) {
            if (maxima[j] > hi) hi = maxima[j];
            if (minima[j] < lo) lo = minima[j];
        }
    }
    if (dmin != nullptr) *dmin = lo;
    if (dmax != nullptr) *dmax = hi;
}

} // namespace detail

namespace {

// The slots a reduction of N >= 0 elements fills (none for N == 0).
int32_t reduction_slots(int32_t N, int32_t small, int32_t blocks) {
    if (N == 0) return 0;
    const launch_size g = reduction_size(N, small, blocks);
    return g.blocks * g.threads;
}

// The workspace bytes a query reports: at least one, so that a run is never taken for a query.
std::size_t workspace_need(std::size_t bytes) {
    return bytes == 0 ? 1 : bytes;
}

// A workspace of `have` bytes at `workspace` serves a call that needs `need` bytes of T slots.
template <class T> bool workspace_fits(const void *workspace, std::size_t have, std::size_t need) {
    return have >= need && reinterpret_cast<std::uintptr_t>(workspace) % alignof(T) == 0;
}

// Do the N elements at dbuff and the `need` bytes of the workspace lie in device memory? The
// workspace is checked for what the call uses of it, whatever size the caller claims for it.
template <class T>
bool operands_reachable(const T *dbuff, int32_t N, const void *workspace, std::size_t need) {
    return (N == 0 || detail::device_range(dbuff, static_cast<std::size_t>(N) * sizeof(T))) &&
           detail::device_range(workspace, need);
}

} // namespace

template <class T>
detail::checked_t<T, cudaError_t> dbuff_sum_async(void *workspace, std::size_t *workspace_bytes,
                                                  const T *dbuff, int32_t N,
                                                  detail::same_t<T> *dsum, cudaStream_t stream) {
    detail::error_line line("dizad::dbuff_sum_async");
    if (workspace_bytes == nullptr || N < 0) return line.refuse(cudaErrorInvalidValue);
    const int32_t P = reduction_slots(N, 100, 10);
    const std::size_t need = workspace_need(static_cast<std::size_t>(P) * sizeof(T));
    if (workspace == nullptr) {
        *workspace_bytes = need;
        return cudaSuccess;
    }
    if (dsum == nullptr || (N > 0 && dbuff == nullptr) ||
        !workspace_fits<T>(workspace, *workspace_bytes, need) ||
        !operands_reachable(dbuff, N, workspace, need) ||
        !detail::device_reachable(dsum, sizeof(T)))
        return line.refuse(cudaErrorInvalidValue);

    T *partial = static_cast<T *>(workspace);
    const launch_options on_stream{0, stream};
    if (P > 0) {
        const launch_size g = reduction_size(N, 100, 10);
        launch(on_stream, dbuff_sum_kf<T>, g.blocks, g.threads, dbuff, N, partial);
        const cudaError_t err = line.take();
        if (err != cudaSuccess) return err;
    }
    launch(on_stream, detail::sum_slots_kf<T>, 1, 1, static_cast<const T *>(partial), P, dsum);
    return line.take();
}

template <class T>
detail::checked_t<T, cudaError_t>
dbuff_minmax_async(void *workspace, std::size_t *workspace_bytes, const T *dbuff, int32_t N,
                   detail::same_t<T> *dmin, detail::same_t<T> *dmax, cudaStream_t stream) {
    detail::error_line line("dizad::dbuff_minmax_async");
    if (workspace_bytes == nullptr || N < 0) return line.refuse(cudaErrorInvalidValue);
    const int32_t P = reduction_slots(N, 25, 25);
    const std::size_t need = workspace_need(2 * static_cast<std::size_t>(P) * sizeof(T));
    if (workspace == nullptr) {
        *workspace_bytes = need;
        return cudaSuccess;
    }
    if ((N > 0 && dbuff == nullptr) || !workspace_fits<T>(workspace, *workspace_bytes, need) ||
        !operands_reachable(dbuff, N, workspace, need) ||
        (dmin != nullptr && !detail::device_reachable(dmin, sizeof(T))) ||
        (dmax != nullptr && !detail::device_reachable(dmax, sizeof(T))))
        return line.refuse(cudaErrorInvalidValue);

    T *maxima = static_cast<T *>(workspace);
    T *minima = maxima + P;
    const launch_options on_stream{0, stream};
    if (P > 0) {
        const launch_size g = reduction_size(N, 25, 25);
        launch(on_stream, dbuff_minmax_kf<T>, g.blocks, g.threads, dbuff, N, maxima, minima);
        const cudaError_t err = line.take();
        if (err != cudaSuccess) return err;
    }
    launch(on_stream, detail::minmax_slots_kf<T>, 1, 1, static_cast<const T *>(maxima),
           static_cast<const T *>(minima), P, dmin, dmax);
    return line.take();
}

#define ZUVEDEVU3_REDUCTIONS(T)                                                                    \
    template __global__ void dbuff_sum_kf<T>(const T *, int32_t, T *);                             \
    template __global__ void dbuff_minmax_kf<T>(const T *, int32_t, T *, T *);                     \
    template T dbuff_sum<T>(const T *, int32_t);                                                   \
    template void dbuff_minmax<T>(const T *, int32_t, T *, T *);                                   \
    template cudaError_t dbuff_sum_async<T>(void *, std::size_t *, const T *, int32_t, T *,        \
                                            cudaStream_t);                                         \
    template cudaError_t dbuff_minmax_async<T>(void *, std::size_t *, const T *, int32_t, T *,     \
                                               T *, cudaStream_t);
ZUVEDEVU3_COMPILED_ELEMENTS(ZUVEDEVU3_REDUCTIONS)
#undef ZUVEDEVU3_REDUCTIONS

} // namespace zoruzaz
