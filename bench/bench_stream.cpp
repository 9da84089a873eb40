// The stream fills of 25,000,000 values on a 256 x 512 grid (uniform and normal, float and
// double), on all cores and held to one core; the comparison sets them beside
// dbuff_rand_dpr32 and dbuff_rand_dpr32n of bench_fill. Times are wall-clock.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "bench_support.h"

namespace {

constexpr int32_t kCount = 25000000;

// One device buffer per element type, touched once so no run pays its page faults.
template <class T> T *buffer() {
    static T *const buf = [] {
        T *d = nullptr;
        cudaMalloc(&d, std::size_t(kCount) * sizeof(T));
        if (d != nullptr) std::memset(d, 0, std::size_t(kCount) * sizeof(T));
        return d;
    }();
    return buf;
}

template <class T, int32_t (*Fill)(T *, int32_t, uint64_t, uint64_t, int32_t, int32_t), int Workers>
void bm_stream(benchmark::State &state) {
    if (buffer<T>() == nullptr) {
        state.SkipWithError("no device buffer");
        return;
    }
    const zzbench::workers w(Workers);
    uint64_t stream = 0;
    for (auto _ : state) {
        if (Fill(buffer<T>(), kCount, 15, stream++, zoruzaz::dizad_defnblocks,
                 zoruzaz::dizad_defnthreads) != 1) {
            state.SkipWithError("fill failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(T)));
}

// Names are <row>/<implementation>; the comparison reads them.
#define ZZ_STREAM(T, F, W)                                                                         \
    BENCHMARK_TEMPLATE(                                                                            \
        bm_stream, T,                                                                              \
        static_cast<int32_t (*)(T *, int32_t, uint64_t, uint64_t, int32_t, int32_t)>(F), W)        \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond)
ZZ_STREAM(float, zoruzaz::dbuff_rand_stream, 0)->Name("fill_stream_uniform/zuvedevu3");
ZZ_STREAM(float, zoruzaz::dbuff_rand_stream, 1)->Name("fill_stream_uniform/zuvedevu3_1core");
ZZ_STREAM(float, zoruzaz::dbuff_randn_stream, 0)->Name("fill_stream_normal/zuvedevu3");
ZZ_STREAM(float, zoruzaz::dbuff_randn_stream, 1)->Name("fill_stream_normal/zuvedevu3_1core");
ZZ_STREAM(double, zoruzaz::dbuff_rand_stream, 0)->Name("fill_stream_uniform_double/zuvedevu3");
ZZ_STREAM(double, zoruzaz::dbuff_randn_stream, 0)->Name("fill_stream_normal_double/zuvedevu3");

} // namespace
