// The cost of a launch on the CPU backend: a 1 x 1 grid and an empty 256 x 512 grid (a kernel
// that returns at once), on all cores and on one. Times are wall-clock per launch.
#include <benchmark/benchmark.h>

#include <zuvedevu3/core/dizad_backend.h>
#include "bench_support.h"

namespace {

__global__ void empty_kf(int *out, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    out[i] = i;
}

void bm_launch_1x1(benchmark::State &state) {
    int sink = 0;
    for (auto _ : state) {
        zoruzaz::launch(empty_kf, 1, 1, &sink, 0);
        benchmark::ClobberMemory();
    }
}

void bm_launch_empty_default_grid(benchmark::State &state) {
    int sink = 0;
    for (auto _ : state) {
        zoruzaz::launch(empty_kf, 256, 512, &sink, 0);
        benchmark::ClobberMemory();
    }
}

// The same on one core: the launch path without the pool.
void bm_launch_empty_default_grid_1core(benchmark::State &state) {
    const zzbench::workers w(1);
    int sink = 0;
    for (auto _ : state) {
        zoruzaz::launch(empty_kf, 256, 512, &sink, 0);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(bm_launch_1x1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Name("launch_1x1/zuvedevu3");
BENCHMARK(bm_launch_empty_default_grid)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Name("launch_empty_256x512/zuvedevu3");
BENCHMARK(bm_launch_empty_default_grid_1core)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Name("launch_empty_256x512/zuvedevu3_1core");

} // namespace
