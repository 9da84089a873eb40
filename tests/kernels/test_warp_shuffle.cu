// Warp intrinsics on 32-lane warps: shuffle reductions of each type CUDA shuffles, broadcasts and
// scans within sub-warp widths, votes, and a partial last warp.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

// Sum of each block by shuffles within warps, then the warps' sums through shared memory.
template <class T> __global__ void warp_block_sum_kf(const T *in, T *out) {
    __shared__ T warp_sums[32];
    const unsigned t = threadIdx.x, lane = t % warpSize, warp = t / warpSize;
    T v = in[blockIdx.x * blockDim.x + t];
    for (int d = warpSize / 2; d > 0; d /= 2)
        v += __shfl_down_sync(0xFFFFFFFFu, v, d);
    if (lane == 0) warp_sums[warp] = v;
    __syncthreads();
    if (warp == 0) {
        v = lane < blockDim.x / warpSize ? warp_sums[lane] : T(0);
        for (int d = warpSize / 2; d > 0; d /= 2)
            v += __shfl_down_sync(0xFFFFFFFFu, v, d);
        if (lane == 0) out[blockIdx.x] = v;
    }
}

template <class T> void check_block_sums(T scale) {
    const int grid = 5, block = 256;
    std::vector<T> in(grid * block);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<T>(static_cast<int>(i % 29) - 9) * scale;
    // The kernel's order: a tree within each warp, then a tree over the warps.
    std::vector<T> want(grid);
    for (int b = 0; b < grid; ++b) {
        std::vector<T> warps(32, T(0));
        for (int w = 0; w < block / 32; ++w) {
            std::vector<T> lanes(in.begin() + b * block + w * 32,
                                 in.begin() + b * block + w * 32 + 32);
            for (int d = 16; d > 0; d /= 2)
                for (int l = 0; l + d < 32; ++l)
                    lanes[l] += lanes[l + d];
            warps[w] = lanes[0];
        }
        for (int d = 16; d > 0; d /= 2)
            for (int l = 0; l + d < 32; ++l)
                warps[l] += warps[l + d];
        want[b] = warps[0];
    }
    device_buffer<T> din(in), dout(grid);
    zoruzaz::launch(warp_block_sum_kf<T>, grid, block, din.get(), dout.get());
    ASSERT_TRUE(ran());
    EXPECT_EQ(dout.read(), want);
}

TEST(WarpShuffle, ShuffleDownReductionOfEveryType) {
    check_block_sums<int>(3);
    check_block_sums<unsigned>(1u);
    check_block_sums<float>(0.37f);
    check_block_sums<double>(1.0 / 3.0);
    check_block_sums<long long>(1LL << 40);
    check_block_sums<unsigned long long>(1ULL << 35);
}

// Per lane: xor all-reduce, broadcast from lane 3 of each width-8 segment, inclusive scan by
// shuffles up within width-16 segments, and shuffle down within width 4 (own value past the end).
__global__ void lane_ops_kf(const int *in, int *out) {
    const unsigned t = threadIdx.x;
    const int v = in[t];
    int all = v;
    for (int m = 16; m > 0; m /= 2)
        all += __shfl_xor_sync(0xFFFFFFFFu, all, m);
    const int bcast = __shfl_sync(0xFFFFFFFFu, v, 3, 8);
    int scan = v;
    for (unsigned d = 1; d < 16; d *= 2) {
        const int up = __shfl_up_sync(0xFFFFFFFFu, scan, d, 16);
        if (t % 16 >= d) scan += up;
    }
    const int down = __shfl_down_sync(0xFFFFFFFFu, v, 2, 4);
    const double dv = __shfl_sync(0xFFFFFFFFu, v * 0.5, 31 - static_cast<int>(t % 32));
    out[5 * t + 0] = all;
    out[5 * t + 1] = bcast;
    out[5 * t + 2] = scan;
    out[5 * t + 3] = down;
    out[5 * t + 4] = static_cast<int>(dv * 2.0);
}

TEST(WarpShuffle, XorUpIdxAndDownWithinWidths) {
    const int n = 64;
    std::vector<int> in(n);
    for (int i = 0; i < n; ++i)
        in[i] = i * i % 37 - 5;
    device_buffer<int> din(in), dout(5 * n);
    zoruzaz::launch(lane_ops_kf, 1, n, din.get(), dout.get());
    ASSERT_TRUE(ran());
    const std::vector<int> out = dout.read();
    for (int t = 0; t < n; ++t) {
        const int w = t / 32 * 32;
        int all = 0;
        for (int l = 0; l < 32; ++l)
            all += in[w + l];
        int scan = 0;
        for (int l = t / 16 * 16; l <= t; ++l)
            scan += in[l];
        const int down = t % 4 + 2 < 4 ? in[t + 2] : in[t];
        EXPECT_EQ(out[5 * t + 0], all) << t;
        EXPECT_EQ(out[5 * t + 1], in[t / 8 * 8 + 3]) << t;
        EXPECT_EQ(out[5 * t + 2], scan) << t;
        EXPECT_EQ(out[5 * t + 3], down) << t;
        EXPECT_EQ(out[5 * t + 4], in[w + 31 - t % 32]) << t;
    }
}

// Votes of a block whose second warp has 16 lanes: lanes past the block's end take no part.
__global__ void votes_kf(unsigned *out) {
    const unsigned t = threadIdx.x;
    const unsigned ballot = __ballot_sync(0xFFFFFFFFu, t % 3 == 0);
    const int any = __any_sync(0xFFFFFFFFu, t == 40);
    const int all = __all_sync(0xFFFFFFFFu, t < 40);
    const int all_true = __all_sync(0xFFFFFFFFu, 1);
    __syncwarp();
    // Lanes 0-15 vote among themselves only.
    unsigned low = 0;
    if (t % 32 < 16) low = __ballot_sync(0x0000FFFFu, t % 2 == 1);
    out[5 * t + 0] = ballot;
    out[5 * t + 1] = static_cast<unsigned>(any);
    out[5 * t + 2] = static_cast<unsigned>(all);
    out[5 * t + 3] = static_cast<unsigned>(all_true);
    out[5 * t + 4] = low;
}

TEST(WarpShuffle, VotesOverFullAndPartialWarps) {
    const int n = 48;
    device_buffer<unsigned> dout(5 * n);
    zoruzaz::launch(votes_kf, 1, n, dout.get());
    ASSERT_TRUE(ran());
    const std::vector<unsigned> out = dout.read();
    for (int t = 0; t < n; ++t) {
        const int w = t / 32, lanes = w == 0 ? 32 : 16;
        unsigned ballot = 0;
        for (int l = 0; l < lanes; ++l)
            if ((w * 32 + l) % 3 == 0) ballot |= 1u << l;
        EXPECT_EQ(out[5 * t + 0], ballot) << t;
        EXPECT_EQ(out[5 * t + 1], w == 1 ? 1u : 0u) << t;
        EXPECT_EQ(out[5 * t + 2], w == 0 ? 1u : 0u) << t;
        EXPECT_EQ(out[5 * t + 3], 1u) << t;
        EXPECT_EQ(out[5 * t + 4], t % 32 < 16 ? 0xAAAAu : 0u) << t;
    }
}

} // namespace
