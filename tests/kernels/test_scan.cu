// An inclusive prefix sum over a whole array: each block scans its part in shared memory
// (Hillis-Steele, double-buffered), a second pass scans the block totals, a third adds them.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

constexpr int kBlock = 128;

__global__ void block_scan_kf(const int *in, int *out, int *totals, int n) {
    __shared__ int buf[2][kBlock];
    const int t = static_cast<int>(threadIdx.x);
    const int i = static_cast<int>(blockIdx.x) * kBlock + t;
    int from = 0;
    buf[0][t] = i < n ? in[i] : 0;
    __syncthreads();
    for (int step = 1; step < kBlock; step *= 2) {
        const int to = 1 - from;
        buf[to][t] = buf[from][t] + (t >= step ? buf[from][t - step] : 0);
        from = to;
        __syncthreads();
    }
    if (i < n) out[i] = buf[from][t];
    if (t == kBlock - 1 && totals != nullptr) totals[blockIdx.x] = buf[from][t];
}

__global__ void add_offsets_kf(int *out, const int *scanned_totals, int n) {
    const int i = static_cast<int>(blockIdx.x) * kBlock + static_cast<int>(threadIdx.x);
    if (blockIdx.x > 0 && i < n) out[i] += scanned_totals[blockIdx.x - 1];
}

TEST(Scan, InclusivePrefixSumOverManyBlocks) {
    for (int n : {1, 127, 128, 129, 5000, kBlock * kBlock}) {
        std::vector<int> in(n);
        for (int i = 0; i < n; ++i)
            in[i] = (i * 13) % 17 - 8;
        std::vector<int> want(n);
        std::inclusive_scan(in.begin(), in.end(), want.begin());
        const int blocks = (n + kBlock - 1) / kBlock;
        device_buffer<int> din(in), dout(n), dtotals(blocks), dscanned(blocks);
        zoruzaz::launch(block_scan_kf, blocks, kBlock, din.get(), dout.get(), dtotals.get(), n);
        ASSERT_TRUE(ran());
        // At most kBlock blocks here, so one block scans their totals.
        zoruzaz::launch(block_scan_kf, 1, kBlock, dtotals.get(), dscanned.get(),
                        static_cast<int *>(nullptr), blocks);
        ASSERT_TRUE(ran());
        zoruzaz::launch(add_offsets_kf, blocks, kBlock, dout.get(), dscanned.get(), n);
        ASSERT_TRUE(ran());
        EXPECT_EQ(dout.read(), want) << n;
    }
}

} // namespace
