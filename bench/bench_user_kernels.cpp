// Users' kernels launched as a translated `kernel<<<grid, block>>>(args)` launches them (the
// per-thread callable form, the launch's fast path), each beside a plain single-threaded host
// loop over the same data: saxpy of 2^25 floats (no barrier), a 256-bin histogram of 2^25 bytes
// through shared-memory atomics, and empty launches of 1 x 1 and 256 x 512 threads. All cores
// and one core; test_scripts/bench_compare.py turns them into speeds relative to the host loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include "bench_support.h"

namespace {

using zzbench::workers;

// kernel<<<grid, block>>>(args...) as the source translation writes it for the CPU backend.
#define ZZ_CHEVRON(kernel, grid, block, ...)                                                       \
    zcpurt::launch_body(dim3(grid), dim3(block), 0, nullptr, [&] { kernel(__VA_ARGS__); })

// ---- saxpy ----

constexpr int kSaxpy = 1 << 25;

__global__ void saxpy_kf(int n, float a, const float *x, float *y) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) y[i] = a * x[i] + y[i];
}

struct saxpy_data {
    float *x = nullptr, *y = nullptr;
    saxpy_data() {
        if (cudaMalloc(&x, sizeof(float) * kSaxpy) != cudaSuccess ||
            cudaMalloc(&y, sizeof(float) * kSaxpy) != cudaSuccess) {
            x = nullptr;
            return;
        }
        for (int i = 0; i < kSaxpy; ++i)
            x[i] = static_cast<float>(i % 1024), y[i] = 1.0f;
    }
};

const saxpy_data &sdata() {
    static const saxpy_data d;
    return d;
}

template <int Workers> void bm_saxpy(benchmark::State &state) {
    const saxpy_data &d = sdata();
    if (!d.x) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    const float *x = d.x;
    float *y = d.y;
    for (auto _ : state) {
        ZZ_CHEVRON(saxpy_kf, kSaxpy / 256, 256, kSaxpy, 0.5f, x, y);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSaxpy);
}

// The same kernel through zoruzaz::launch(kernel, ...) (a kernel pointer, one call per thread).
void bm_saxpy_pointer(benchmark::State &state) {
    const saxpy_data &d = sdata();
    if (!d.x) return state.SkipWithError("no device buffer");
    const workers w(1);
    for (auto _ : state) {
        zoruzaz::launch(saxpy_kf, kSaxpy / 256, 256, kSaxpy, 0.5f, static_cast<const float *>(d.x),
                        d.y);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSaxpy);
}

// The same kernel through zoruzaz::launch<kernel> (known at compile time, as the chevrons).
void bm_saxpy_template(benchmark::State &state) {
    const saxpy_data &d = sdata();
    if (!d.x) return state.SkipWithError("no device buffer");
    const workers w(1);
    for (auto _ : state) {
        zoruzaz::launch<saxpy_kf>(kSaxpy / 256, 256, kSaxpy, 0.5f, static_cast<const float *>(d.x),
                                  d.y);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSaxpy);
}

void bm_saxpy_host_loop(benchmark::State &state) {
    const saxpy_data &d = sdata();
    if (!d.x) return state.SkipWithError("no device buffer");
    const float *x = d.x;
    float *y = d.y;
    for (auto _ : state) {
        for (int i = 0; i < kSaxpy; ++i)
            y[i] = 0.5f * x[i] + y[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSaxpy);
}

// ---- histogram ----

constexpr int kHist = 1 << 25, kBins = 256;

__global__ void histogram_kf(const unsigned char *in, int n, unsigned *bins) {
    __shared__ unsigned local[kBins];
    for (unsigned b = threadIdx.x; b < kBins; b += blockDim.x)
        local[b] = 0;
    __syncthreads();
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
         i += static_cast<int>(gridDim.x * blockDim.x))
        atomicAdd(&local[in[i]], 1u);
    __syncthreads();
    for (unsigned b = threadIdx.x; b < kBins; b += blockDim.x)
        atomicAdd(&bins[b], local[b]);
}

struct hist_data {
    unsigned char *in = nullptr;
    unsigned *bins = nullptr;
    hist_data() {
        if (cudaMalloc(&in, kHist) != cudaSuccess ||
            cudaMalloc(&bins, sizeof(unsigned) * kBins) != cudaSuccess) {
            in = nullptr;
            return;
        }
        std::uint32_t s = 12345;
        for (int i = 0; i < kHist; ++i) {
            s = s * 1664525u + 1013904223u;
            in[i] = static_cast<unsigned char>(s >> 24);
        }
    }
};

const hist_data &hdata() {
    static const hist_data d;
    return d;
}

template <int Workers> void bm_histogram(benchmark::State &state) {
    const hist_data &d = hdata();
    if (!d.in) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    const unsigned char *in = d.in;
    unsigned *bins = d.bins;
    for (auto _ : state) {
        cudaMemset(bins, 0, sizeof(unsigned) * kBins);
        ZZ_CHEVRON(histogram_kf, 1024, 256, in, kHist, bins);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHist);
}

void bm_histogram_host_loop(benchmark::State &state) {
    const hist_data &d = hdata();
    if (!d.in) return state.SkipWithError("no device buffer");
    std::vector<unsigned> bins(kBins);
    for (auto _ : state) {
        std::fill(bins.begin(), bins.end(), 0u);
        for (int i = 0; i < kHist; ++i)
            ++bins[d.in[i]];
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHist);
}

// ---- empty launches ----

__global__ void empty_kf(int *out, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    out[i] = i;
}

template <int Workers, unsigned Grid, unsigned Block> void bm_empty(benchmark::State &state) {
    const workers w(Workers);
    int sink = 0;
    int *out = &sink;
    for (auto _ : state) {
        ZZ_CHEVRON(empty_kf, Grid, Block, out, 0);
        benchmark::ClobberMemory();
    }
}

#define ZZ_MS(f) BENCHMARK(f)->UseRealTime()->Unit(benchmark::kMillisecond)
#define ZZ_US(f) BENCHMARK(f)->UseRealTime()->Unit(benchmark::kMicrosecond)
ZZ_MS(bm_saxpy<0>)->Name("user_saxpy/zuvedevu3");
ZZ_MS(bm_saxpy<1>)->Name("user_saxpy/zuvedevu3_1core");
ZZ_MS(bm_saxpy_pointer)->Name("user_saxpy/zuvedevu3_kernel_pointer_1core");
ZZ_MS(bm_saxpy_template)->Name("user_saxpy/zuvedevu3_template_1core");
ZZ_MS(bm_saxpy_host_loop)->Name("user_saxpy/host_loop");
ZZ_MS(bm_histogram<0>)->Name("user_histogram/zuvedevu3");
ZZ_MS(bm_histogram<1>)->Name("user_histogram/zuvedevu3_1core");
ZZ_MS(bm_histogram_host_loop)->Name("user_histogram/host_loop");
ZZ_US((bm_empty<0, 1, 1>))->Name("user_empty_1x1/zuvedevu3");
ZZ_US((bm_empty<1, 1, 1>))->Name("user_empty_1x1/zuvedevu3_1core");
ZZ_US((bm_empty<0, 256, 512>))->Name("user_empty_256x512/zuvedevu3");
ZZ_US((bm_empty<1, 256, 512>))->Name("user_empty_256x512/zuvedevu3_1core");

} // namespace
