// The stream fills, dbuff_rand_stream and dbuff_randn_stream, and their stream-ordered forms:
// xoroshiro128+ per GPU thread, each state derived from (seed, sequence, thread), nothing kept or
// allocated between calls.
#include <zuvedevu3/arrays/orvcuarray_dops.h>

#include <limits>

#include "internal/orvcuarray_dops.h"
#include "internal/orvcuarray_elements.h"
#include <zuvedevu3/core/dizad_backend.h>
#if ZUVEDEVU3_HOST_WALK
#include "internal/orvcuarray_dops_host.h"
#endif

namespace zoruzaz {

namespace {

using random::xoroshiro::xs128pp_state;

// A normal fill's thread: its generator and the sine of the pair whose cosine went out last.
template <class T> struct normal_walk {
    xs128pp_state gen;
    T sine;
    bool have_sine;
};

} // namespace

// On the host the block's first thread makes the block's rows (detail::stream_uniform_block).
template <class T>
__global__ void dbuff_rand_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t sequence) {
#if !ZUVEDEVU3_HOST_WALK
    detail::walk_share<xs128pp_state>(
        n, [=](int64_t I) { return dbuff_stream_state(seed, sequence, static_cast<uint64_t>(I)); },
        [=](xs128pp_state &st, int64_t k) { buf[k] = detail::stream_draw<T>::uniform(&st); },
        [](int64_t, const xs128pp_state &) {});
#else
    if (threadIdx.x != 0) return;
    detail::blocks_past_n_idle(n);
    const int64_t nthreads = blockDim.x;
    detail::stream_uniform_block(buf, n, seed, sequence,
                                 static_cast<int64_t>(blockIdx.x) * nthreads, nthreads,
                                 nthreads * gridDim.x);
    detail::end_host_block();
#endif
}

template <class T>
__global__ void dbuff_randn_stream_kf(T *buf, int32_t n, uint64_t seed, uint64_t sequence) {
#if ZUVEDEVU3_HOST_WALK
    // The block's first thread makes the rows of its task's blocks (host_block_group) with the
    // host vector code (detail::stream_normal_block).
    if (threadIdx.x != 0) return;
    const detail::host_blocks blocks = detail::host_block_group(n, detail::host_task_elements);
    const int64_t nthreads = blockDim.x;
    for (int64_t b = blocks.first; b < blocks.last; ++b)
        detail::stream_normal_block(buf, n, seed, sequence, b * nthreads, nthreads,
                                    nthreads * gridDim.x);
    detail::end_host_block();
#else
    detail::blocks_past_n_idle(n);
    const detail::stream_key key = detail::make_stream_key(seed, sequence);
    detail::walk_share<normal_walk<T>>(
        n,
        [=](int64_t I) {
            return normal_walk<T>{detail::stream_state(key, static_cast<uint64_t>(I)), T(0), false};
        },
        [=](normal_walk<T> &w, int64_t k) {
            if (w.have_sine) {
                buf[k] = w.sine;
                w.have_sine = false;
            } else {
                T cosine;
                detail::stream_draw<T>::normal2(&w.gen, &cosine, &w.sine);
                buf[k] = cosine;
                w.have_sine = true;
            }
        },
        [](int64_t, const normal_walk<T> &) {});
#endif
}

#define ZUVEDEVU3_STREAM_KERNELS(T)                                                                \
    template __global__ void dbuff_rand_stream_kf<T>(T *, int32_t, uint64_t, uint64_t);            \
    template __global__ void dbuff_randn_stream_kf<T>(T *, int32_t, uint64_t, uint64_t);
ZUVEDEVU3_STREAM_ELEMENTS(ZUVEDEVU3_STREAM_KERNELS)
#undef ZUVEDEVU3_STREAM_KERNELS

namespace {

// Whether a fill's grid is one a launch can take, and its thread count fits a 32-bit int.
bool fill_grid_valid(int32_t nblocks, int32_t nthreads) {
    return nblocks >= 1 && nthreads >= 1 &&
           static_cast<int64_t>(nblocks) * nthreads <= std::numeric_limits<int32_t>::max();
}

// Every stream fill: check the grid, launch, wait, report. Nothing is allocated.
template <class T>
int32_t stream_fill(const char *name, void (*kernel)(T *, int32_t, uint64_t, uint64_t), T *buf,
                    int32_t n, uint64_t seed, uint64_t sequence, int32_t nblocks,
                    int32_t nthreads) {
    detail::error_line line(name);
    if (buf == nullptr || n <= 0) return 0;
    if (!fill_grid_valid(nblocks, nthreads)) {
        line.print(cudaErrorInvalidConfiguration);
        return -1;
    }
    // A buffer outside device memory, or reaching past its allocation, is written by no kernel.
    if (!detail::device_range(buf, static_cast<std::size_t>(n) * sizeof(T))) {
        line.print(cudaErrorInvalidValue);
        return -3;
    }
    launch(kernel, nblocks, nthreads, buf, n, seed, sequence);
    cudaDeviceSynchronize();
    const cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return 1;
    line.print(err);
    return -2;
}

// Their stream-ordered forms: check the grid and queue the kernel on the stream.
template <class T>
cudaError_t stream_fill_async(const char *name, void (*kernel)(T *, int32_t, uint64_t, uint64_t),
                              T *buf, int32_t n, uint64_t seed, uint64_t sequence,
                              cudaStream_t stream, int32_t nblocks, int32_t nthreads) {
    detail::error_line line(name);
    if (buf == nullptr || n <= 0) return cudaSuccess;
    if (!fill_grid_valid(nblocks, nthreads)) return line.refuse(cudaErrorInvalidConfiguration);
    if (!detail::device_range(buf, static_cast<std::size_t>(n) * sizeof(T)))
        return line.refuse(cudaErrorInvalidValue);
    launch(launch_options{0, stream}, kernel, nblocks, nthreads, buf, n, seed, sequence);
    return line.take();
}

} // namespace

int32_t dbuff_rand_stream(float *buf, int32_t n, uint64_t seed, uint64_t sequence, int32_t nblocks,
                          int32_t nthreads) {
    return stream_fill("dizad::dbuff_rand_stream", dbuff_rand_stream_kf<float>, buf, n, seed,
                       sequence, nblocks, nthreads);
}

int32_t dbuff_rand_stream(double *buf, int32_t n, uint64_t seed, uint64_t sequence, int32_t nblocks,
                          int32_t nthreads) {
    return stream_fill("dizad::dbuff_rand_stream", dbuff_rand_stream_kf<double>, buf, n, seed,
                       sequence, nblocks, nthreads);
}

int32_t dbuff_randn_stream(float *buf, int32_t n, uint64_t seed, uint64_t sequence, int32_t nblocks,
                           int32_t nthreads) {
    return stream_fill("dizad::dbuff_randn_stream", dbuff_randn_stream_kf<float>, buf, n, seed,
                       sequence, nblocks, nthreads);
}

int32_t dbuff_randn_stream(double *buf, int32_t n, uint64_t seed, uint64_t sequence,
                           int32_t nblocks, int32_t nthreads) {
    return stream_fill("dizad::dbuff_randn_stream", dbuff_randn_stream_kf<double>, buf, n, seed,
                       sequence, nblocks, nthreads);
}

cudaError_t dbuff_rand_stream_async(float *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                    cudaStream_t stream, int32_t nblocks, int32_t nthreads) {
    return stream_fill_async("dizad::dbuff_rand_stream_async", dbuff_rand_stream_kf<float>, buf, n,
                             seed, sequence, stream, nblocks, nthreads);
}

cudaError_t dbuff_rand_stream_async(double *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                    cudaStream_t stream, int32_t nblocks, int32_t nthreads) {
    return stream_fill_async("dizad::dbuff_rand_stream_async", dbuff_rand_stream_kf<double>, buf, n,
                             seed, sequence, stream, nblocks, nthreads);
}

cudaError_t dbuff_randn_stream_async(float *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                     cudaStream_t stream, int32_t nblocks, int32_t nthreads) {
    return stream_fill_async("dizad::dbuff_randn_stream_async", dbuff_randn_stream_kf<float>, buf,
                             n, seed, sequence, stream, nblocks, nthreads);
}

cudaError_t dbuff_randn_stream_async(double *buf, int32_t n, uint64_t seed, uint64_t sequence,
                                     cudaStream_t stream, int32_t nblocks, int32_t nthreads) {
    return stream_fill_async("dizad::dbuff_randn_stream_async", dbuff_randn_stream_kf<double>, buf,
                             n, seed, sequence, stream, nblocks, nthreads);
}

} // namespace zoruzaz
