// The classic shared-memory tree reduction and the counting barriers, against host references
// that add in the kernel's own order.
#include <gtest/gtest.h>

#include <vector>

#include "classic_kernels.h"
#include "kernel_test_support.h"

namespace {

using zzkernels::block_sums_kf;
using zzkernels::device_buffer;
using zzkernels::ran;

// The kernel's order on the host: blocks of `threads`, the tree over the least power of two
// at or above it.
std::vector<float> host_block_sums(const std::vector<float> &in, int grid, unsigned threads) {
    const long long n = static_cast<long long>(in.size());
    const long long stride = static_cast<long long>(grid) * threads;
    unsigned top = 1;
    while (top < threads)
        top <<= 1;
    std::vector<float> sums(grid);
    for (int b = 0; b < grid; ++b) {
        std::vector<float> partial(threads);
        for (unsigned t = 0; t < threads; ++t) {
            float acc = 0.0f;
            for (long long i = static_cast<long long>(b) * threads + t; i < n; i += stride)
                acc += in[i];
            partial[t] = acc;
        }
        for (unsigned s = top / 2; s > 0; s >>= 1)
            for (unsigned t = 0; t < s && t + s < threads; ++t)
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

// The block sums against the host order, and the total the blocks add atomically against the
// sum of the block sums (the blocks' order is free, so the total may differ in the last bits).
template <unsigned Block> void check_reduction(int n, int grid, unsigned threads = Block) {
    const std::vector<float> in = values(n);
    device_buffer<float> din(in), dsums(grid), dtotal(1);
    zoruzaz::launch(block_sums_kf<Block>, grid, threads, din.get(), n, dsums.get(), dtotal.get());
    ASSERT_TRUE(ran()) << n << " on " << grid << "x" << threads;
    const std::vector<float> want = host_block_sums(in, grid, threads);
    EXPECT_EQ(dsums.read(), want) << n << " on " << grid << "x" << threads;
    double sum = 0.0, magnitude = 0.0;
    for (const float s : want) {
        sum += s;
        magnitude += s < 0 ? -s : s;
    }
    EXPECT_NEAR(dtotal.read()[0], sum, 1e-6 * magnitude * grid)
        << n << " on " << grid << "x" << threads;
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
    // Blocks smaller than the shared slots, of any size: the tree leaves out the missing terms.
    check_reduction<256>(100000, 7, 100);
    check_reduction<256>(5000, 3, 1);
    check_reduction<64>(999, 2, 33);
}

// Exact values (small integers): the atomically added total is the plain sum, in any order.
TEST(BlockReduction, AtomicTotalOfExactValuesIsTheSum) {
    const int n = 300000, grid = 50;
    std::vector<float> in(n);
    long long want = 0;
    for (int i = 0; i < n; ++i) {
        in[i] = static_cast<float>(i % 7 - 3);
        want += i % 7 - 3;
    }
    device_buffer<float> din(in), dtotal(1);
    zoruzaz::launch(block_sums_kf<256>, grid, 256, din.get(), n, static_cast<float *>(nullptr),
                    dtotal.get());
    ASSERT_TRUE(ran());
    EXPECT_EQ(dtotal.read()[0], static_cast<float>(want));
}

// Blocks larger than the shared slots would write past them: the launch leaves everything as it
// was.
TEST(BlockReduction, BlocksLargerThanTheSlotsWriteNothing) {
    const std::vector<float> in = values(4096);
    device_buffer<float> din(in), dsums(std::vector<float>{-1.0f, -1.0f}), dtotal(1);
    zoruzaz::launch(block_sums_kf<64>, 2, 128, din.get(), 4096, dsums.get(), dtotal.get());
    ASSERT_TRUE(ran());
    EXPECT_EQ(dsums.read(), (std::vector<float>{-1.0f, -1.0f}));
    EXPECT_EQ(dtotal.read()[0], 0.0f);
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
