// The device random fill of 25,000,000 floats on a 256 x 512 grid (uniform and normal), on all
// cores and held to one core, beside the CUDA random library's host XORWOW generator,
// std::mt19937 with the standard distributions, and memset of the same buffer (the bandwidth
// limit, on one thread and split over the launch's workers). Times are wall-clock.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "bench_support.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>

#if defined(ZUVEDEVU3_HAVE_CURAND)
#include "peer_curand.h"
#endif

namespace {

constexpr int32_t kCount = 25000000;
constexpr std::size_t kBytes = std::size_t(kCount) * sizeof(float);

// One device buffer for every fill, touched once so no run pays its page faults.
float *buffer() {
    static float *const buf = [] {
        float *d = nullptr;
        cudaMalloc(&d, kBytes);
        if (d != nullptr) std::memset(d, 0, kBytes);
        return d;
    }();
    return buf;
}

using zzbench::workers;

bool have_buffer(benchmark::State &state) {
    if (buffer() != nullptr) return true;
    state.SkipWithError("no device buffer");
    return false;
}

void finish(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations() * kCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

// ---- zuvedevu3 ----

template <void (*Fill)(float *, int32_t, int32_t *, int32_t, int32_t), int Workers>
void bm_zuvedevu3(benchmark::State &state) {
    if (!have_buffer(state)) return;
    const workers w(Workers);
    int32_t seed = 15;
    for (auto _ : state) {
        Fill(buffer(), kCount, &seed, zoruzaz::dizad_defnblocks, zoruzaz::dizad_defnthreads);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// ---- std::mt19937 ----

template <class Dist> void bm_mt19937(benchmark::State &state) {
    if (!have_buffer(state)) return;
    std::mt19937 gen(15);
    Dist dist;
    float *const out = buffer();
    for (auto _ : state) {
        for (int32_t k = 0; k < kCount; ++k)
            out[k] = dist(gen);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// ---- the CUDA random library's host generator ----

#if defined(ZUVEDEVU3_HAVE_CURAND)
template <bool (*Gen)(zzbench::curand_host::generator *, float *, std::size_t)>
void bm_curand(benchmark::State &state) {
    if (!have_buffer(state)) return;
    zzbench::curand_host::generator *const gen = zzbench::curand_host::create(15);
    if (gen == nullptr) {
        state.SkipWithError("curandCreateGeneratorHost failed");
        return;
    }
    for (auto _ : state) {
        if (!Gen(gen, buffer(), kCount)) {
            state.SkipWithError("curand generation failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    zzbench::curand_host::destroy(gen);
    finish(state);
}
#endif

// ---- memset, the bandwidth limit ----

void bm_memset(benchmark::State &state) {
    if (!have_buffer(state)) return;
    for (auto _ : state) {
        std::memset(buffer(), 0, kBytes);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// One slice of the buffer per block, so the split memset runs on the same workers as a fill.
__global__ void memset_slices_kf(unsigned char *p, std::size_t bytes) {
    const std::size_t slices = gridDim.x;
    const std::size_t first = bytes * blockIdx.x / slices;
    const std::size_t last = bytes * (blockIdx.x + 1) / slices;
    std::memset(p + first, 0, last - first);
}

void bm_memset_all_cores(benchmark::State &state) {
    if (!have_buffer(state)) return;
    const int slices = zcpurt::testctl::worker_count();
    unsigned char *const p = reinterpret_cast<unsigned char *>(buffer());
    for (auto _ : state) {
        zoruzaz::launch(memset_slices_kf, slices, 1, p, kBytes);
        benchmark::ClobberMemory();
    }
    finish(state);
}

// Names are <row>/<implementation>; the comparison reads them. Wall-clock time, since the
// CPU backend's launches run on several threads.
#define ZZ_FILL(...) BENCHMARK_TEMPLATE(__VA_ARGS__)->UseRealTime()->Unit(benchmark::kMillisecond)
ZZ_FILL(bm_zuvedevu3, zoruzaz::dbuff_rand_dpr32, 0)->Name("fill_uniform/zuvedevu3");
ZZ_FILL(bm_zuvedevu3, zoruzaz::dbuff_rand_dpr32, 1)->Name("fill_uniform/zuvedevu3_1core");
#if defined(ZUVEDEVU3_HAVE_CURAND)
ZZ_FILL(bm_curand, zzbench::curand_host::uniform)->Name("fill_uniform/curand_host");
#endif
ZZ_FILL(bm_mt19937, std::uniform_real_distribution<float>)->Name("fill_uniform/std::mt19937");

ZZ_FILL(bm_zuvedevu3, zoruzaz::dbuff_rand_dpr32n, 0)->Name("fill_normal/zuvedevu3");
ZZ_FILL(bm_zuvedevu3, zoruzaz::dbuff_rand_dpr32n, 1)->Name("fill_normal/zuvedevu3_1core");
#if defined(ZUVEDEVU3_HAVE_CURAND)
ZZ_FILL(bm_curand, zzbench::curand_host::normal)->Name("fill_normal/curand_host");
#endif
ZZ_FILL(bm_mt19937, std::normal_distribution<float>)->Name("fill_normal/std::mt19937");

BENCHMARK(bm_memset)->UseRealTime()->Unit(benchmark::kMillisecond)->Name("fill/memset");
BENCHMARK(bm_memset_all_cores)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Name("fill/memset_all_cores");

} // namespace
