// The buffer calls timed the way programs make them: a batch of a few dozen calls after some
// other work of the program's own, the first calls of the batch included (the launch pool's
// helpers may have gone to sleep meanwhile), rather than thousands of calls in a row. Each
// iteration is one batch: the other work (untimed), then kBatch calls of one operation at one
// n; the items are the calls, so the rate gives the mean time per call (bench_compare's "op"),
// and the counter first_us is the mean time of a batch's first call.
//
// The other work is a memset of a host vector of the same n, kOtherWork times: on the calling
// thread in the rows named .../zuvedevu3, inside `#pragma omp parallel` in the rows named
// .../zuvedevu3_after_omp, so those calls start beside OpenMP's team (spinning, or gone to sleep
// by then). A process that has run an OpenMP region keeps its team, so the two kinds of rows
// are meant for two processes: bench_compare runs this suite once with
// --benchmark_filter=/zuvedevu3/ and once with --benchmark_filter=/zuvedevu3_after_omp/.
// Names are calls_<operation>_<n>/<variant>.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>

namespace {

constexpr int kBatch = 48;    // calls per batch
constexpr int kOtherWork = 8; // memsets of the host vector before each batch

using clock_type = std::chrono::steady_clock;

// One slice of the buffer per block, so the split memset runs on the launch's workers.
__global__ void memset_slices_kf(unsigned char *p, std::size_t bytes) {
    const std::size_t first = bytes * blockIdx.x / gridDim.x;
    const std::size_t last = bytes * (blockIdx.x + 1) / gridDim.x;
    if (threadIdx.x == 0) std::memset(p + first, 0, last - first);
}

struct op {
    const char *name;
    void (*call)(float *, int32_t, int32_t *);
};

void call_uniform(float *b, int32_t n, int32_t *seed) {
    zoruzaz::dbuff_rand_dpr32(b, n, seed);
}
void call_normal(float *b, int32_t n, int32_t *seed) {
    zoruzaz::dbuff_rand_dpr32n(b, n, seed);
}
void call_setall(float *b, int32_t n, int32_t *) {
    zoruzaz::dbuff_setall(b, n, 0.5f);
}
void call_sum(float *b, int32_t n, int32_t *) {
    benchmark::DoNotOptimize(zoruzaz::dbuff_sum(b, n));
}
void call_memset_all_cores(float *b, int32_t n, int32_t *) {
    zoruzaz::launch(memset_slices_kf, zcpurt::testctl::worker_count(), 1,
                    reinterpret_cast<unsigned char *>(b),
                    static_cast<std::size_t>(n) * sizeof(float));
}

const op kOps[] = {
    {"uniform", call_uniform},
    {"normal", call_normal},
    {"setall", call_setall},
    {"sum", call_sum},
    {"memset_all_cores", call_memset_all_cores},
};

void other_work(std::vector<float> &host, bool omp) {
    float *const h = host.data();
    const std::size_t n = host.size();
    for (int r = 0; r < kOtherWork; ++r) {
        if (omp) {
#pragma omp parallel
            {
#if defined(_OPENMP)
                const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
                const std::size_t k = static_cast<std::size_t>(omp_get_num_threads());
#else
                const std::size_t t = 0, k = 1;
#endif
                std::memset(h + n * t / k, 0, (n * (t + 1) / k - n * t / k) * sizeof(float));
            }
        } else {
            std::memset(h, 0, n * sizeof(float));
        }
        benchmark::ClobberMemory();
    }
}

void bm_calls(benchmark::State &state, const op &o, int32_t n, bool omp) {
    float *buf = nullptr;
    if (cudaMalloc(&buf, static_cast<std::size_t>(n) * sizeof(float)) != cudaSuccess) {
        state.SkipWithError("no device memory");
        return;
    }
    zoruzaz::dbuff_setall(buf, n, 0.0f); // the buffer's pages, once
    std::vector<float> host(static_cast<std::size_t>(n), 1.0f);
    int32_t seed = 15;
    // One call before the batches, so that what a process pays once (making the launch pool,
    // the first OpenMP team) falls on no batch.
    other_work(host, omp);
    o.call(buf, n, &seed);
    double first_us = 0;
    for (auto _ : state) {
        other_work(host, omp);
        const auto start = clock_type::now();
        auto after_first = start;
        for (int c = 0; c < kBatch; ++c) {
            o.call(buf, n, &seed);
            if (c == 0) after_first = clock_type::now();
        }
        const auto end = clock_type::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        first_us += std::chrono::duration<double, std::micro>(after_first - start).count();
    }
    state.counters["first_us"] = benchmark::Counter(
        first_us / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
    state.SetItemsProcessed(state.iterations() * kBatch);
    cudaFree(buf);
}

std::string exponent_name(int32_t n) {
    int e = 0;
    for (int32_t m = n; m >= 10; m /= 10)
        ++e;
    return "1e" + std::to_string(e);
}

const int kRegistered = [] {
    for (const int32_t n : {10000, 100000, 1000000, 10000000}) {
        for (const op &o : kOps) {
            for (const bool omp : {false, true}) {
                const std::string name = std::string("calls_") + o.name + "_" + exponent_name(n) +
                                         (omp ? "/zuvedevu3_after_omp" : "/zuvedevu3");
                benchmark::RegisterBenchmark(
                    name.c_str(), [&o, n, omp](benchmark::State &s) { bm_calls(s, o, n, omp); })
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.05);
            }
        }
    }
    return 0;
}();

} // namespace
