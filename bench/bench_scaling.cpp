// Time against n for the device fills, dbuff_sum, dbuff_minmax and dbuff_setall on all cores,
// n = 10^3 ... 10^9, beside the CUDA random library's host generator, the standard algorithms
// and memset on one thread (memset also split over the launch's workers). zuvedevu3 goes up to
// 10^9 where the memory allows (4 GB of floats), the peers up to 10^8. Names are
// scale_<operation>/<implementation>/<n>; bench_compare draws them as a table and a log-log plot.
// Few repetitions and short runs, so the whole suite takes about a minute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>

#include <unistd.h>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>

#if defined(ZUVEDEVU3_HAVE_CURAND)
#include "peer_curand.h"
#endif

namespace {

constexpr int64_t kOursMost = 1000000000; // 10^9
constexpr int64_t kPeersMost = 100000000; // 10^8

// Room for 10^9 floats and as much again to spare, else the suite stops at 10^8.
bool memory_allows(int64_t n) {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return false;
    return static_cast<double>(pages) * page >= 2.0 * n * sizeof(float);
}

// One buffer for every benchmark, holding one uniform fill and touched once, so no run pays
// its page faults.
int64_t g_capacity = 0;
float *g_buffer = nullptr;

float *buffer(int64_t n) {
    if (n > g_capacity) return nullptr;
    if (g_buffer == nullptr) {
        if (cudaMalloc(&g_buffer, static_cast<std::size_t>(g_capacity) * sizeof(float)) !=
            cudaSuccess)
            return g_buffer = nullptr;
        int32_t seed = 15;
        zoruzaz::dbuff_rand_dpr32(g_buffer, static_cast<int32_t>(g_capacity), &seed);
    }
    return g_buffer;
}

void finish(benchmark::State &state, int64_t n) {
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * static_cast<int64_t>(sizeof(float)));
}

template <class Body> void run(benchmark::State &state, int64_t n, Body body) {
    float *const buf = buffer(n);
    if (buf == nullptr) {
        state.SkipWithError("no buffer");
        return;
    }
    for (auto _ : state) {
        body(buf, n);
        benchmark::ClobberMemory();
    }
    finish(state, n);
}

// ---- zuvedevu3 ----

void ours_uniform(float *b, int64_t n) {
    static int32_t seed = 15;
    zoruzaz::dbuff_rand_dpr32(b, static_cast<int32_t>(n), &seed);
}
void ours_normal(float *b, int64_t n) {
    static int32_t seed = 15;
    zoruzaz::dbuff_rand_dpr32n(b, static_cast<int32_t>(n), &seed);
}
void ours_sum(float *b, int64_t n) {
    benchmark::DoNotOptimize(zoruzaz::dbuff_sum(b, static_cast<int32_t>(n)));
}
void ours_minmax(float *b, int64_t n) {
    float lo = 0, hi = 0;
    zoruzaz::dbuff_minmax(b, static_cast<int32_t>(n), &lo, &hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
}
void ours_setall(float *b, int64_t n) {
    zoruzaz::dbuff_setall(b, static_cast<int32_t>(n), 0.5f);
}

// ---- peers ----

void std_accumulate(float *b, int64_t n) {
    benchmark::DoNotOptimize(std::accumulate(b, b + n, 0.0f));
}
void std_minmax_element(float *b, int64_t n) {
    benchmark::DoNotOptimize(std::minmax_element(b, b + n));
}
void std_fill(float *b, int64_t n) {
    std::fill(b, b + n, 0.5f);
}
void memset_one(float *b, int64_t n) {
    std::memset(b, 0, static_cast<std::size_t>(n) * sizeof(float));
}

// One slice per block, so the split memset runs on the same workers as a launch.
__global__ void memset_slices_kf(unsigned char *p, std::size_t bytes) {
    const std::size_t slices = gridDim.x;
    const std::size_t first = bytes * blockIdx.x / slices;
    const std::size_t last = bytes * (blockIdx.x + 1) / slices;
    std::memset(p + first, 0, last - first);
}
void memset_all_cores(float *b, int64_t n) {
    zoruzaz::launch(memset_slices_kf, zcpurt::testctl::worker_count(), 1,
                    reinterpret_cast<unsigned char *>(b),
                    static_cast<std::size_t>(n) * sizeof(float));
}

#if defined(ZUVEDEVU3_HAVE_CURAND)
zzbench::curand_host::generator *curand_gen() {
    static zzbench::curand_host::generator *const gen = zzbench::curand_host::create(15);
    return gen;
}
void curand_uniform(float *b, int64_t n) {
    if (curand_gen() != nullptr)
        zzbench::curand_host::uniform(curand_gen(), b, static_cast<std::size_t>(n));
}
void curand_normal(float *b, int64_t n) {
    if (curand_gen() != nullptr)
        zzbench::curand_host::normal(curand_gen(), b, static_cast<std::size_t>(n));
}
#endif

struct entry {
    const char *op;
    const char *impl;
    void (*body)(float *, int64_t);
    int64_t most;
};

const entry kEntries[] = {
    {"uniform", "zuvedevu3", ours_uniform, kOursMost},
#if defined(ZUVEDEVU3_HAVE_CURAND)
    {"uniform", "curand_host", curand_uniform, kPeersMost},
#endif
    {"uniform", "memset", memset_one, kOursMost},
    {"uniform", "memset_all_cores", memset_all_cores, kOursMost},
    {"normal", "zuvedevu3", ours_normal, kOursMost},
#if defined(ZUVEDEVU3_HAVE_CURAND)
    {"normal", "curand_host", curand_normal, kPeersMost},
#endif
    {"sum", "zuvedevu3", ours_sum, kOursMost},
    {"sum", "std::accumulate", std_accumulate, kPeersMost},
    {"minmax", "zuvedevu3", ours_minmax, kOursMost},
    {"minmax", "std::minmax_element", std_minmax_element, kPeersMost},
    {"setall", "zuvedevu3", ours_setall, kOursMost},
    {"setall", "std::fill", std_fill, kPeersMost},
    {"setall", "memset", memset_one, kOursMost},
    {"setall", "memset_all_cores", memset_all_cores, kOursMost},
};

// Registers every point: short runs up to 10^7, one iteration per repetition above.
const bool registered = [] {
    g_capacity = memory_allows(kOursMost) ? kOursMost : kPeersMost;
    for (const entry &e : kEntries) {
        for (int64_t n = 1000; n <= e.most && n <= g_capacity; n *= 10) {
            const std::string name =
                std::string("scale_") + e.op + "/" + e.impl + "/" + std::to_string(n);
            void (*const body)(float *, int64_t) = e.body;
            benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(
                name.c_str(), [=](benchmark::State &s) { run(s, n, body); });
            b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(3);
            if (n >= 100000000)
                b->Iterations(1);
            else
                b->MinTime(n >= 10000000 ? 0.1 : 0.05);
        }
    }
    return true;
}();

} // namespace
