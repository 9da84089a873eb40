// Barriers and warp operations of users' kernels on the CPU backend (blocks that synchronise run
// their threads as fibers): the cost of one __syncthreads per thread on one core for blocks of
// 256 and 1024 threads, and kernels that live on barriers and shuffles (an in-block scan of
// 1024-thread blocks, a transpose through a 32 x 33 tile, a warp-shuffle reduction), each on all
// cores and on one beside a plain single-threaded host loop over the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include "bench_support.h"

namespace {

using zzbench::workers;

// ---- one barrier per thread ----

constexpr int kRounds = 1000;

// The running sum keeps each round's work live across the barrier. With 1000 rounds thread t ends
// at t + 499500, so the test against -1 fails and no thread writes sink, yet the store still makes
// v an observable result.
__global__ void barriers_kf(int rounds, int *sink) {
    int v = static_cast<int>(threadIdx.x);
    for (int r = 0; r < rounds; ++r) {
        v += r;
        __syncthreads();
    }
    if (v == -1) *sink = v;
}

// ns per thread and barrier: items are thread-barriers.
template <unsigned Threads> void bm_barrier(benchmark::State &state) {
    // This object lives until the function returns, so the one-core setting covers every launch in
    // the timed loop.
    const workers w(1);
    int sink = 0;
    constexpr int blocks = 4;
    for (auto _ : state) {
        zoruzaz::launch(barriers_kf, blocks, Threads, kRounds, &sink);
        benchmark::ClobberMemory();
    }
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("launch failed");
    // The product starts from the 64-bit iteration count, so the rest is multiplied in 64 bits.
    // One iteration counts 4 * 256 * 1000 = 1,024,000 items for blocks of 256 threads.
    state.SetItemsProcessed(state.iterations() * blocks * Threads * kRounds);
}

// ---- an in-block scan of 1024-thread blocks (Hillis-Steele: two barriers per step) ----

constexpr int kScanBlock = 1024, kScanBlocks = 512, kScanN = kScanBlock * kScanBlocks;

// Computes an inclusive prefix sum separately for each block. After the step with distance d, s[t]
// holds the sum of up to 2d elements ending at t: 1, 2, 3, 4 becomes 1, 3, 5, 7 after d = 1 and 1,
// 3, 6, 10 after d = 2. Blocks of 1024 take ten steps.
__global__ void block_scan_kf(const int *in, int *out) {
    __shared__ int s[kScanBlock];
    const unsigned t = threadIdx.x;
    // There is no bounds test on i, so the grid and block size of the launch must cover the
    // buffers exactly.
    const unsigned i = blockIdx.x * kScanBlock + t;
    s[t] = in[i];
    // Threads read their neighbours' entries next, so the whole block must have loaded s first.
    __syncthreads();
    for (unsigned d = 1; d < kScanBlock; d *= 2) {
        // The neighbour's value goes into a local because s[t] can't be updated until everyone has
        // read it. The test on t also keeps the unsigned t - d from wrapping for the first d
        // threads.
        const int add = t >= d ? s[t - d] : 0;
        // Without this barrier a thread could overwrite s[t] before thread t + d has read the old
        // value, and that element would be counted twice.
        __syncthreads();
        s[t] += add;
        // The next step reads at twice the distance and needs the sums of this step complete.
        __syncthreads();
    }
    out[i] = s[t];
}

// A null din is the failure flag for both allocations, so users of the device buffers need to test
// only that pointer.
struct scan_data {
    std::vector<int> in, out;
    int *din = nullptr, *dout = nullptr;
    scan_data() : in(kScanN), out(kScanN) {
        // Values run from -5 to 5 and each 11 consecutive ones sum to zero, so the running sums
        // stay small and can't overflow.
        for (int i = 0; i < kScanN; ++i)
            in[i] = i % 11 - 5;
        if (cudaMalloc(&din, sizeof(int) * kScanN) != cudaSuccess ||
            cudaMalloc(&dout, sizeof(int) * kScanN) != cudaSuccess) {
            din = nullptr;
            return;
        }
        cudaMemcpy(din, in.data(), sizeof(int) * kScanN, cudaMemcpyHostToDevice);
    }
};

// Built on first call and then shared by the kernel and host benchmarks, so allocation and filling
// happen once.
scan_data &sdata() {
    static scan_data d;
    return d;
}

template <int Workers> void bm_scan_kernel(benchmark::State &state) {
    scan_data &d = sdata();
    if (!d.din) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    for (auto _ : state) {
        zoruzaz::launch(block_scan_kf, kScanBlocks, kScanBlock, d.din, d.dout);
        benchmark::ClobberMemory();
    }
}

// Restarting acc for each block gives the same per-block sums as the kernel. Only the host vectors
// are used, so this runs even when the device allocation failed.
void bm_scan_host(benchmark::State &state) {
    scan_data &d = sdata();
    for (auto _ : state) {
        for (int b = 0; b < kScanBlocks; ++b) {
            int acc = 0;
            for (int t = 0; t < kScanBlock; ++t)
                d.out[b * kScanBlock + t] = acc += d.in[b * kScanBlock + t];
        }
        benchmark::ClobberMemory();
    }
}

// ---- a transpose of 4096 x 4096 floats through a 32 x 33 shared tile (32 x 8 threads) ----

constexpr int kT = 4096, kTile = 32, kRows = 8;

// Each thread moves four elements, one per kRows rows of the tile. Block (1, 0) reads columns 32
// to 63 of rows 0 to 31 and writes columns 0 to 31 of rows 32 to 63. The side n must be a multiple
// of kTile, as edges are not tested.
__global__ void transpose_kf(const float *in, float *out, int n) {
    // The extra column holds no data. It makes the row stride 33 floats, which on a GPU spreads
    // the accesses down a column over different shared-memory banks.
    __shared__ float tile[kTile][kTile + 1];
    const int x = static_cast<int>(blockIdx.x) * kTile + static_cast<int>(threadIdx.x);
    const int y = static_cast<int>(blockIdx.y) * kTile + static_cast<int>(threadIdx.y);
    for (int j = 0; j < kTile; j += kRows)
        tile[threadIdx.y + j][threadIdx.x] = in[(y + j) * n + x];
    // The second loop reads the tile by swapped indices, so it needs entries that other threads
    // stored.
    __syncthreads();
    // Block indices are swapped but thread indices are not, because the tile lookup below does the
    // swap within the tile. In block (1, 0), thread (2, 3) first writes tile[2][3], read from row
    // 2, column 35, to row 35, column 2.
    const int ox = static_cast<int>(blockIdx.y) * kTile + static_cast<int>(threadIdx.x);
    const int oy = static_cast<int>(blockIdx.x) * kTile + static_cast<int>(threadIdx.y);
    for (int j = 0; j < kTile; j += kRows)
        out[(oy + j) * n + ox] = tile[threadIdx.x][threadIdx.y + j];
}

struct transpose_data {
    std::vector<float> in, out;
    float *din = nullptr, *dout = nullptr;
    transpose_data() : in(std::size_t(kT) * kT), out(std::size_t(kT) * kT) {
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(i % 1013);
        const std::size_t bytes = sizeof(float) * in.size();
        if (cudaMalloc(&din, bytes) != cudaSuccess || cudaMalloc(&dout, bytes) != cudaSuccess) {
            din = nullptr;
            return;
        }
        cudaMemcpy(din, in.data(), bytes, cudaMemcpyHostToDevice);
    }
};

transpose_data &tdata() {
    static transpose_data d;
    return d;
}

template <int Workers> void bm_transpose_kernel(benchmark::State &state) {
    transpose_data &d = tdata();
    if (!d.din) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    for (auto _ : state) {
        // The 128 x 128 blocks of 32 x 8 threads make 4,194,304 threads, and at four elements each
        // they cover all 16,777,216.
        zoruzaz::launch(transpose_kf, dim3(kT / kTile, kT / kTile), dim3(kTile, kRows), d.din,
                        d.dout, kT);
        benchmark::ClobberMemory();
    }
}

void bm_transpose_host(benchmark::State &state) {
    transpose_data &d = tdata();
    for (auto _ : state) {
        for (int y = 0; y < kT; ++y)
            for (int x = 0; x < kT; ++x)
                d.out[std::size_t(x) * kT + y] = d.in[std::size_t(y) * kT + x];
        benchmark::ClobberMemory();
    }
}

// ---- a warp-shuffle reduction of 2^24 floats: shuffles within warps, then warp 0 ----

constexpr int kWarpN = 1 << 24, kWarpBlock = 256, kWarpGrid = 1024;

// Each thread sums a strided share of the input, each warp folds its 32 sums into lane 0, and warp
// 0 folds the eight warp sums into one block sum. The additions happen in a different order from
// the host loop, so the rounded totals may differ.
__global__ void warp_reduce_kf(const float *in, int n, float *total) {
    __shared__ float sums[kWarpBlock / 32];
    const unsigned t = threadIdx.x, lane = t % 32, warp = t / 32;
    float v = 0.0f;
    // The stride is 1024 * 256 = 262,144, so each thread adds 64 of the 2^24 elements.
    for (int i = static_cast<int>(blockIdx.x * kWarpBlock + t); i < n;
         i += static_cast<int>(gridDim.x * kWarpBlock))
        v += in[i];
    // Each lane adds the value from d lanes above, so after distances 16, 8, 4, 2 and 1 lane 0
    // holds the sum of all 32. The other lanes end with partial values that must not be used. The
    // full mask requires every lane of the warp to take part.
    for (int d = 16; d > 0; d /= 2)
        v += __shfl_down_sync(0xFFFFFFFFu, v, d);
    if (lane == 0) sums[warp] = v;
    __syncthreads();
    if (warp == 0) {
        // Lanes 8 to 31 have no warp sum and contribute zero, which lets the same five-step fold
        // work on eight values.
        v = lane < kWarpBlock / 32 ? sums[lane] : 0.0f;
        for (int d = 16; d > 0; d /= 2)
            v += __shfl_down_sync(0xFFFFFFFFu, v, d);
        // All blocks add to the same total, hence the atomic. The kernel never clears it, so the
        // caller must.
        if (lane == 0) atomicAdd(total, v);
    }
}

struct warp_data {
    std::vector<float> host;
    float *in = nullptr, *total = nullptr;
    warp_data() : host(kWarpN) {
        for (int i = 0; i < kWarpN; ++i)
            host[i] = static_cast<float>(i % 1000) * 0.001f;
        if (cudaMalloc(&in, sizeof(float) * kWarpN) != cudaSuccess ||
            cudaMalloc(&total, sizeof(float)) != cudaSuccess) {
            in = nullptr;
            return;
        }
        cudaMemcpy(in, host.data(), sizeof(float) * kWarpN, cudaMemcpyHostToDevice);
    }
};

warp_data &wdata() {
    static warp_data d;
    return d;
}

template <int Workers> void bm_warp_reduce_kernel(benchmark::State &state) {
    warp_data &d = wdata();
    if (!d.in) return state.SkipWithError("no device buffer");
    const workers w(Workers);
    for (auto _ : state) {
        // Without this reset each iteration would add to the previous total.
        cudaMemset(d.total, 0, sizeof(float));
        zoruzaz::launch(warp_reduce_kf, kWarpGrid, kWarpBlock, static_cast<const float *>(d.in),
                        kWarpN, d.total);
        float h = 0;
        cudaMemcpy(&h, d.total, sizeof h, cudaMemcpyDeviceToHost);
        benchmark::DoNotOptimize(h);
    }
}

void bm_warp_reduce_host(benchmark::State &state) {
    const std::vector<float> &h = wdata().host;
    for (auto _ : state) {
        float s = 0.0f;
        for (float x : h)
            s += x;
        benchmark::DoNotOptimize(s);
    }
}

// Wall-clock time is needed because the launches may run on other threads, whose work the main
// thread's CPU time would miss. The macro leaves the registration open so that a name can be
// chained on.
#define ZZ_MS(f) BENCHMARK(f)->UseRealTime()->Unit(benchmark::kMillisecond)

BENCHMARK(bm_barrier<256>)->UseRealTime()->Name("barrier_256/zuvedevu3_1core");
BENCHMARK(bm_barrier<1024>)->UseRealTime()->Name("barrier_1024/zuvedevu3_1core");
ZZ_MS(bm_scan_kernel<0>)->Name("kernel_scan/zuvedevu3");
ZZ_MS(bm_scan_kernel<1>)->Name("kernel_scan/zuvedevu3_1core");
ZZ_MS(bm_scan_host)->Name("kernel_scan/host_loop");
ZZ_MS(bm_transpose_kernel<0>)->Name("kernel_transpose/zuvedevu3");
ZZ_MS(bm_transpose_kernel<1>)->Name("kernel_transpose/zuvedevu3_1core");
ZZ_MS(bm_transpose_host)->Name("kernel_transpose/host_loop");
ZZ_MS(bm_warp_reduce_kernel<0>)->Name("kernel_warp_reduce/zuvedevu3");
ZZ_MS(bm_warp_reduce_kernel<1>)->Name("kernel_warp_reduce/zuvedevu3_1core");
ZZ_MS(bm_warp_reduce_host)->Name("kernel_warp_reduce/host_loop");

} // namespace
