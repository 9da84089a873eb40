// Users' kernels on the CPU backend. Kernels that synchronise (their blocks run as fibers), the
// ones the kernel suites check (tests/kernels/classic_kernels.h): the classic reduction of
// 25,000,000 floats (grid-stride sums, a 256-entry shared-memory tree with __syncthreads, the
// blocks' sums added atomically) on all cores beside std::accumulate on one, and the 16 x 16
// tiled shared-memory product of 512 x 512 floats on all cores beside the plain triple loop on
// one. A kernel that never synchronises, one element per virtual thread on one core, beside the
// plain loop over blocks and threads that launches ran before fibers existed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <tuple>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include "bench_support.h"
#include "kernels/classic_kernels.h"

namespace {

using zzbench::workers;

// ---- the classic reduction ----

constexpr int kCount = 25000000;
constexpr unsigned kBlock = 256;
constexpr int kGrid = 1024;

struct reduce_data {
    float *in = nullptr, *total = nullptr;
    std::vector<float> host;
    reduce_data() : host(kCount) {
        for (int i = 0; i < kCount; ++i)
            host[i] = static_cast<float>(i % 1000) * 0.001f;
        if (cudaMalloc(&in, sizeof(float) * kCount) != cudaSuccess) in = nullptr;
        if (cudaMalloc(&total, sizeof(float)) != cudaSuccess) total = nullptr;
        if (in) cudaMemcpy(in, host.data(), sizeof(float) * kCount, cudaMemcpyHostToDevice);
    }
};

const reduce_data &rdata() {
    static const reduce_data d;
    return d;
}

template <int Workers> void bm_reduce_kernel(benchmark::State &state) {
    const reduce_data &d = rdata();
    if (!d.in || !d.total) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    for (auto _ : state) {
        cudaMemset(d.total, 0, sizeof(float));
        zoruzaz::launch(zzkernels::block_sums_kf<kBlock>, kGrid, kBlock, d.in, kCount,
                        static_cast<float *>(nullptr), d.total);
        float h = 0;
        cudaMemcpy(&h, d.total, sizeof h, cudaMemcpyDeviceToHost);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void bm_reduce_accumulate(benchmark::State &state) {
    const std::vector<float> &h = rdata().host;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::accumulate(h.begin(), h.end(), 0.0f));
    state.SetItemsProcessed(state.iterations() * kCount);
}

// ---- the tiled matrix product, of N x N floats ----

using zzkernels::kTile;

template <int N> struct matmul_data {
    std::vector<float> a, b, c;
    float *da = nullptr, *db = nullptr, *dc = nullptr;
    matmul_data() : a(N * N), b(N * N), c(N * N) {
        for (int i = 0; i < N * N; ++i) {
            a[i] = static_cast<float>(i % 17) * 0.25f;
            b[i] = static_cast<float>(i % 13) * 0.5f;
        }
        const std::size_t bytes = sizeof(float) * N * N;
        if (cudaMalloc(&da, bytes) != cudaSuccess || cudaMalloc(&db, bytes) != cudaSuccess ||
            cudaMalloc(&dc, bytes) != cudaSuccess) {
            da = nullptr;
            return;
        }
        cudaMemcpy(da, a.data(), bytes, cudaMemcpyHostToDevice);
        cudaMemcpy(db, b.data(), bytes, cudaMemcpyHostToDevice);
    }
};

template <int N> matmul_data<N> &mdata() {
    static matmul_data<N> d;
    return d;
}

template <int N, int Workers> void bm_matmul_kernel(benchmark::State &state) {
    matmul_data<N> &d = mdata<N>();
    if (!d.da) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    for (auto _ : state) {
        zoruzaz::launch(zzkernels::matmul_tiled_kf<kTile>, dim3(N / kTile, N / kTile),
                        dim3(kTile, kTile), d.da, d.db, d.dc, N, N, N);
        benchmark::ClobberMemory();
    }
}

template <int N> void bm_matmul_triple_loop(benchmark::State &state) {
    matmul_data<N> &d = mdata<N>();
    for (auto _ : state) {
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                float s = 0.0f;
                for (int k = 0; k < N; ++k)
                    s += d.a[i * N + k] * d.b[k * N + j];
                d.c[i * N + j] = s;
            }
        benchmark::ClobberMemory();
    }
}

// ---- a kernel without barriers: the launch path's own cost ----

constexpr int kAxpy = 1 << 20;

__global__ void axpy_kf(float a, const float *x, float *y, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) y[i] = a * x[i] + y[i];
}

struct axpy_data {
    float *x = nullptr, *y = nullptr;
    axpy_data() {
        if (cudaMalloc(&x, sizeof(float) * kAxpy) != cudaSuccess ||
            cudaMalloc(&y, sizeof(float) * kAxpy) != cudaSuccess) {
            x = nullptr;
            return;
        }
        cudaMemset(x, 0, sizeof(float) * kAxpy);
        cudaMemset(y, 0, sizeof(float) * kAxpy);
    }
};

const axpy_data &adata() {
    static const axpy_data d;
    return d;
}

void bm_axpy_launch(benchmark::State &state) {
    const axpy_data &d = adata();
    if (!d.x) return state.SkipWithError("no device buffer");
    const workers w(1);
    for (auto _ : state) {
        zoruzaz::launch(axpy_kf, kAxpy / 256, 256, 0.5f, static_cast<const float *>(d.x), d.y,
                        kAxpy);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kAxpy);
}

// The loop every launch ran before blocks could synchronise, as it was: the kernel and its
// converted arguments in a frame, blocks [first, last) run by a function the launch called
// through a pointer, every virtual thread one call of the kernel with the frame's arguments.
struct axpy_frame {
    void (*kernel)(float, const float *, float *, int);
    std::tuple<float, const float *, float *, int> params;
};

void plain_blocks(void *p, unsigned first, unsigned last) {
    axpy_frame &fr = *static_cast<axpy_frame *>(p);
    const unsigned nthreads = blockDim.x;
    for (unsigned b = first; b < last; ++b) {
        blockIdx = uint3{b, 0, 0};
        for (unsigned t = 0; t < nthreads; ++t) {
            threadIdx = uint3{t, 0, 0};
            std::apply(fr.kernel, fr.params);
        }
    }
}

void bm_axpy_plain_loop(benchmark::State &state) {
    const axpy_data &d = adata();
    if (!d.x) return state.SkipWithError("no device buffer");
    void (*volatile run)(void *, unsigned, unsigned) = plain_blocks;
    for (auto _ : state) {
        axpy_frame f{axpy_kf, {0.5f, d.x, d.y, kAxpy}};
        gridDim = uint3{kAxpy / 256, 1, 1};
        blockDim = uint3{256, 1, 1};
        run(&f, 0, kAxpy / 256);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kAxpy);
}

// ---- the same kernels at the sizes of the barrier table: a 2^25 reduction beside a plain
// single-threaded host loop over the same data (the 1024^2 product is the tiled product above
// at that size) ----

constexpr int kCount25 = 1 << 25;

struct reduce25_data {
    float *in = nullptr, *total = nullptr;
    std::vector<float> host;
    reduce25_data() : host(kCount25) {
        for (int i = 0; i < kCount25; ++i)
            host[i] = static_cast<float>(i % 1000) * 0.001f;
        if (cudaMalloc(&in, sizeof(float) * kCount25) != cudaSuccess ||
            cudaMalloc(&total, sizeof(float)) != cudaSuccess) {
            in = nullptr;
            return;
        }
        cudaMemcpy(in, host.data(), sizeof(float) * kCount25, cudaMemcpyHostToDevice);
    }
};

const reduce25_data &r25data() {
    static const reduce25_data d;
    return d;
}

template <int Workers> void bm_reduce25_kernel(benchmark::State &state) {
    const reduce25_data &d = r25data();
    if (!d.in) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    for (auto _ : state) {
        cudaMemset(d.total, 0, sizeof(float));
        zoruzaz::launch(zzkernels::block_sums_kf<kBlock>, kGrid, kBlock,
                        static_cast<const float *>(d.in), kCount25, static_cast<float *>(nullptr),
                        d.total);
        float h = 0;
        cudaMemcpy(&h, d.total, sizeof h, cudaMemcpyDeviceToHost);
        benchmark::DoNotOptimize(h);
    }
}

void bm_reduce25_host(benchmark::State &state) {
    const std::vector<float> &h = r25data().host;
    for (auto _ : state) {
        float s = 0.0f;
        for (float x : h)
            s += x;
        benchmark::DoNotOptimize(s);
    }
}

#define ZZ_MS(...) BENCHMARK(__VA_ARGS__)->UseRealTime()->Unit(benchmark::kMillisecond)
ZZ_MS(bm_reduce_kernel<0>)->Name("kernel_reduce/zuvedevu3");
ZZ_MS(bm_reduce_kernel<1>)->Name("kernel_reduce/zuvedevu3_1core");
ZZ_MS(bm_reduce_accumulate)->Name("kernel_reduce/std::accumulate");
ZZ_MS(bm_matmul_kernel<512, 0>)->Name("kernel_matmul/zuvedevu3");
ZZ_MS(bm_matmul_kernel<512, 1>)->Name("kernel_matmul/zuvedevu3_1core");
ZZ_MS(bm_matmul_triple_loop<512>)->Name("kernel_matmul/triple_loop");
ZZ_MS(bm_axpy_launch)->Name("kernel_no_barrier/zuvedevu3_1core");
ZZ_MS(bm_axpy_plain_loop)->Name("kernel_no_barrier/plain_loop");
ZZ_MS(bm_reduce25_kernel<0>)->Name("kernel_reduce_2p25/zuvedevu3");
ZZ_MS(bm_reduce25_kernel<1>)->Name("kernel_reduce_2p25/zuvedevu3_1core");
ZZ_MS(bm_reduce25_host)->Name("kernel_reduce_2p25/host_loop");
ZZ_MS(bm_matmul_kernel<1024, 0>)->Name("kernel_matmul_1024/zuvedevu3");
ZZ_MS(bm_matmul_kernel<1024, 1>)->Name("kernel_matmul_1024/zuvedevu3_1core");
ZZ_MS(bm_matmul_triple_loop<1024>)->Name("kernel_matmul_1024/triple_loop");

} // namespace
