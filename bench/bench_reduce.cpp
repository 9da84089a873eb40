// dbuff_sum and dbuff_minmax of 25,000,000 floats on the CPU backend (all cores, and held to
// one core), beside std::accumulate and std::minmax_element over a host copy of the same
// values on one thread; and the per-call cost at 1,000 floats, where the reductions and
// dbuff_setall (default grid) stand beside std::accumulate, std::minmax_element and std::fill.
// Times are wall-clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "bench_support.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>

namespace {

constexpr int32_t kCount = 25000000;
constexpr std::size_t kBytes = std::size_t(kCount) * sizeof(float);

// The values of one uniform fill from seed 15, on the device and in a host vector.
struct data {
    float *device = nullptr;
    std::vector<float> host;
    data() : host(kCount) {
        if (cudaMalloc(&device, kBytes) != cudaSuccess) return;
        int32_t seed = 15;
        zoruzaz::dbuff_rand_dpr32(device, kCount, &seed);
        cudaMemcpy(host.data(), device, kBytes, cudaMemcpyDeviceToHost);
    }
};

const data &values() {
    static const data d;
    return d;
}

using zzbench::workers;

bool ready(benchmark::State &state) {
    if (values().device != nullptr) return true;
    state.SkipWithError("no device buffer");
    return false;
}

void finish(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations() * kCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

template <int Workers> void bm_dbuff_sum(benchmark::State &state) {
    if (!ready(state)) return;
    const workers w(Workers);
    for (auto _ : state)
        benchmark::DoNotOptimize(zoruzaz::dbuff_sum(values().device, kCount));
    finish(state);
}

template <int Workers> void bm_dbuff_minmax(benchmark::State &state) {
    if (!ready(state)) return;
    const workers w(Workers);
    for (auto _ : state) {
        float lo = 0, hi = 0;
        zoruzaz::dbuff_minmax(values().device, kCount, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    finish(state);
}

void bm_accumulate(benchmark::State &state) {
    if (!ready(state)) return;
    const std::vector<float> &h = values().host;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::accumulate(h.begin(), h.end(), 0.0f));
    finish(state);
}

void bm_minmax_element(benchmark::State &state) {
    if (!ready(state)) return;
    const std::vector<float> &h = values().host;
    for (auto _ : state) {
        const auto mm = std::minmax_element(h.begin(), h.end());
        benchmark::DoNotOptimize(*mm.first);
        benchmark::DoNotOptimize(*mm.second);
    }
    finish(state);
}

// ---- 1,000 elements: what one call costs beyond the work ----

constexpr int32_t kSmall = 1000;

// The first kSmall values of the fill, on the device and on the host.
struct small_data {
    float *device = nullptr;
    std::vector<float> host;
    small_data() : host(values().host.begin(), values().host.begin() + kSmall) {
        if (cudaMalloc(&device, kSmall * sizeof(float)) != cudaSuccess) return;
        cudaMemcpy(device, host.data(), kSmall * sizeof(float), cudaMemcpyHostToDevice);
    }
};

const small_data &small() {
    static const small_data d;
    return d;
}

bool small_ready(benchmark::State &state) {
    if (small().device != nullptr) return true;
    state.SkipWithError("no device buffer");
    return false;
}

void finish_small(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations() * kSmall);
}

void bm_small_sum(benchmark::State &state) {
    if (!small_ready(state)) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(zoruzaz::dbuff_sum(small().device, kSmall));
    finish_small(state);
}

void bm_small_minmax(benchmark::State &state) {
    if (!small_ready(state)) return;
    for (auto _ : state) {
        float lo = 0, hi = 0;
        zoruzaz::dbuff_minmax(small().device, kSmall, &lo, &hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    finish_small(state);
}

void bm_small_setall(benchmark::State &state) {
    if (!small_ready(state)) return;
    float *const d = small().device;
    for (auto _ : state) {
        zoruzaz::dbuff_setall(d, kSmall, 0.5f);
        benchmark::ClobberMemory();
    }
    finish_small(state);
}

// The stream-ordered forms on the default stream with a workspace made once: no scratch to
// allocate and free, no device-wide wait in each call.
void bm_small_sum_async(benchmark::State &state) {
    if (!small_ready(state)) return;
    std::size_t bytes = 0;
    zoruzaz::dbuff_sum_async<float>(nullptr, &bytes, small().device, kSmall, nullptr);
    void *ws = nullptr;
    float *dsum = nullptr;
    if (cudaMalloc(&ws, bytes) != cudaSuccess || cudaMalloc(&dsum, sizeof(float)) != cudaSuccess) {
        state.SkipWithError("no workspace");
        cudaFree(ws);
        return;
    }
    for (auto _ : state) {
        zoruzaz::dbuff_sum_async(ws, &bytes, small().device, kSmall, dsum);
        benchmark::ClobberMemory();
    }
    finish_small(state);
    cudaFree(dsum);
    cudaFree(ws);
}

void bm_small_minmax_async(benchmark::State &state) {
    if (!small_ready(state)) return;
    std::size_t bytes = 0;
    zoruzaz::dbuff_minmax_async<float>(nullptr, &bytes, small().device, kSmall, nullptr, nullptr);
    void *ws = nullptr;
    float *dout = nullptr;
    if (cudaMalloc(&ws, bytes) != cudaSuccess ||
        cudaMalloc(&dout, 2 * sizeof(float)) != cudaSuccess) {
        state.SkipWithError("no workspace");
        cudaFree(ws);
        return;
    }
    for (auto _ : state) {
        zoruzaz::dbuff_minmax_async(ws, &bytes, small().device, kSmall, dout, dout + 1);
        benchmark::ClobberMemory();
    }
    finish_small(state);
    cudaFree(dout);
    cudaFree(ws);
}

void bm_small_accumulate(benchmark::State &state) {
    if (!small_ready(state)) return;
    const std::vector<float> &h = small().host;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::accumulate(h.begin(), h.end(), 0.0f));
    finish_small(state);
}

void bm_small_minmax_element(benchmark::State &state) {
    if (!small_ready(state)) return;
    const std::vector<float> &h = small().host;
    for (auto _ : state) {
        const auto mm = std::minmax_element(h.begin(), h.end());
        benchmark::DoNotOptimize(*mm.first);
        benchmark::DoNotOptimize(*mm.second);
    }
    finish_small(state);
}

void bm_small_fill(benchmark::State &state) {
    if (!small_ready(state)) return;
    std::vector<float> h(kSmall);
    for (auto _ : state) {
        std::fill(h.begin(), h.end(), 0.5f);
        benchmark::DoNotOptimize(h.data());
        benchmark::ClobberMemory();
    }
    finish_small(state);
}

// Names are <row>/<implementation>; the comparison reads them.
#define ZZ_REDUCE(...) BENCHMARK_TEMPLATE(__VA_ARGS__)->UseRealTime()->Unit(benchmark::kMillisecond)
#define ZZ_PEER(f) BENCHMARK(f)->UseRealTime()->Unit(benchmark::kMillisecond)
ZZ_REDUCE(bm_dbuff_sum, 0)->Name("dbuff_sum/zuvedevu3");
ZZ_REDUCE(bm_dbuff_sum, 1)->Name("dbuff_sum/zuvedevu3_1core");
ZZ_PEER(bm_accumulate)->Name("dbuff_sum/std::accumulate");
ZZ_REDUCE(bm_dbuff_minmax, 0)->Name("dbuff_minmax/zuvedevu3");
ZZ_REDUCE(bm_dbuff_minmax, 1)->Name("dbuff_minmax/zuvedevu3_1core");
ZZ_PEER(bm_minmax_element)->Name("dbuff_minmax/std::minmax_element");

#define ZZ_SMALL(f) BENCHMARK(f)->UseRealTime()->Unit(benchmark::kMicrosecond)
ZZ_SMALL(bm_small_sum)->Name("dbuff_sum_1e3/zuvedevu3");
ZZ_SMALL(bm_small_sum_async)->Name("dbuff_sum_1e3/zuvedevu3_async");
ZZ_SMALL(bm_small_accumulate)->Name("dbuff_sum_1e3/std::accumulate");
ZZ_SMALL(bm_small_minmax)->Name("dbuff_minmax_1e3/zuvedevu3");
ZZ_SMALL(bm_small_minmax_async)->Name("dbuff_minmax_1e3/zuvedevu3_async");
ZZ_SMALL(bm_small_minmax_element)->Name("dbuff_minmax_1e3/std::minmax_element");
ZZ_SMALL(bm_small_setall)->Name("dbuff_setall_1e3/zuvedevu3");
ZZ_SMALL(bm_small_fill)->Name("dbuff_setall_1e3/std::fill");

} // namespace
