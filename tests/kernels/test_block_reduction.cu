// The classic shared-memory tree reduction and the counting barriers, against host references
// that add in the kernel's own order.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_test_support.h"

namespace {

using zzkernels::device_buffer;
using zzkernels::ran;

// Grid-stride accumulation, then a tree in shared memory; thread 0 writes the block's sum.
template <unsigned Block> __global__ void block_sums_kf(const float *in, int n, float *sums) {
    __shared__ float partial[Block];
    const unsigned t = threadIdx.x;
    float acc = 0.0f;
    for (int i = static_cast<int>(blockIdx.x * Block + t); i < n;
         i += static_cast<int>(gridDim.x * Block))
        acc += in[i];
    partial[t] = acc;
    __syncthreads();
    for (unsigned s = Block / 2; s > 0; s >>= 1) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) sums[blockIdx.x] = partial[0];
}

template <unsigned Block>
std::vector<float> host_block_sums(const std::vector<float> &in, int grid) {
    const int n = static_cast<int>(in.size());
    std::vector<float> sums(grid);
    for (int b = 0; b < grid; ++b) {
        std::vector<float> partial(Block);
        for (unsigned t = 0; t < Block; ++t) {
            float acc = 0.0f;
            for (int i = static_cast<int>(b * Block + t); i < n;
                 i += static_cast<int>(grid * Block))
                acc += in[i];
            partial[t] = acc;
        }
        for (unsigned s = Block / 2; s > 0; s >>= 1)
            for (unsigned t = 0; t < s; ++t)
                partial[t] += partial[t + s];
        sums[b] = partial[0];
    }
    return sums;
}

std::vector<float> values(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<float>((i * 37 + 11) % 101) * 0.25f - 7.0f;
    return v;
}

template <unsigned Block> void check_reduction(int n, int grid) {
    const std::vector<float> in = values(n);
    device_buffer<float> din(in), dsums(grid);
    zoruzaz::launch(block_sums_kf<Block>, grid, Block, din.get(), n, dsums.get());
    ASSERT_TRUE(ran()) << n << " on " << grid << "x" << Block;
    EXPECT_EQ(dsums.read(), host_block_sums<Block>(in, grid))
        << n << " on " << grid << "x" << Block;
}

TEST(BlockReduction, TreeInSharedMemoryMatchesTheHostOrder) {
    const struct {
        int n, grid;
    } cases[] = {{0, 1}, {1, 1}, {255, 1}, {256, 3}, {100000, 7}, {1 << 20, 40}, {12345, 64}};
    for (const auto &c : cases) {
        check_reduction<256>(c.n, c.grid);
        check_reduction<64>(c.n, c.grid);
    }
    check_reduction<1024>(1 << 18, 9);
    check_reduction<1>(77, 5);
}

// Every thread records the three counting barriers for predicates that differ between calls,
// so a result carried over from the barrier before would show.
__global__ void counting_barriers_kf(int *out, int every) {
    const unsigned t = threadIdx.x + blockDim.x * threadIdx.y;
    const unsigned n = blockDim.x * blockDim.y;
    int *mine = out + 5 * (blockIdx.x * n + t);
    mine[0] = __syncthreads_count(t % every == 0);
    mine[1] = __syncthreads_and(t < n - 1);
    mine[2] = __syncthreads_and(1);
    mine[3] = __syncthreads_or(t == n - 1);
    mine[4] = __syncthreads_or(0);
}

TEST(BlockReduction, CountingBarriersGiveEveryThreadTheBlocksAnswer) {
    const struct {
        dim3 block;
        int every;
    } cases[] = {
        {dim3(256), 3}, {dim3(1), 1}, {dim3(33), 32}, {dim3(16, 8), 5}, {dim3(1024), 1000}};
    for (const auto &c : cases) {
        const int n = static_cast<int>(c.block.x * c.block.y), grid = 3;
        device_buffer<int> d(std::size_t(5) * n * grid);
        zoruzaz::launch(counting_barriers_kf, grid, c.block, d.get(), c.every);
        ASSERT_TRUE(ran());
        const std::vector<int> h = d.read();
        const int count = (n + c.every - 1) / c.every;
        for (int i = 0; i < n * grid; ++i) {
            ASSERT_EQ(h[5 * i + 0], count) << n << " " << i;
            ASSERT_EQ(h[5 * i + 1], 0) << n << " " << i; // the last thread says no
            ASSERT_EQ(h[5 * i + 2], 1) << n << " " << i;
            ASSERT_EQ(h[5 * i + 3], 1) << n << " " << i;
            ASSERT_EQ(h[5 * i + 4], 0) << n << " " << i;
        }
    }
}

} // namespace
