// Grids much larger than their work: blocks a kernel declares idle are skipped, a block whose
// first thread did the whole block's work ends there, and every block still runs exactly once
// when a helper thread stalls in the middle of a launch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "cpu_runtime_fixture.h"

namespace {

namespace ctl = zcpurt::testctl;

// Every thread counts itself in its block's slot; the first thread of every block declares
// the blocks from `idle` on idle.
__global__ void count_idle_kf(std::atomic<int> *per_block, unsigned idle) {
    if (threadIdx.x == 0) zcpurt::detail::grid_idle_from(idle);
    per_block[blockIdx.x].fetch_add(1);
}

// Thread 0 counts the whole block and ends it; any other thread that runs counts again.
__global__ void first_thread_ends_block_kf(std::atomic<int> *per_block) {
    const bool first = threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0;
    const int size = static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
    per_block[blockIdx.x].fetch_add(first ? size : 1);
    if (first) zcpurt::detail::block_done = true;
}

// Every thread counts itself; thread 0 first launches a grid whose blocks end after thread 0.
__global__ void outer_with_inner_launch_kf(std::atomic<int> *count, std::atomic<int> *inner) {
    if (threadIdx.x == 0) zoruzaz::launch(first_thread_ends_block_kf, 3, 8, inner);
    count->fetch_add(1);
}

// Every thread counts itself in its block's slot; block 1's first thread stalls first.
__global__ void stall_block_kf(std::atomic<int> *per_block) {
    if (blockIdx.x == 1 && threadIdx.x == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    per_block[blockIdx.x].fetch_add(1);
}

using IdleBlocks = zztest::worker_count_test;

TEST_P(IdleBlocks, BlocksBeforeTheIdleOnesRunWholeAndTheLaunchKeepsItsGrid) {
    const unsigned blocks = 300, threads = 64;
    for (const unsigned idle : {0u, 1u, 2u, 37u, 299u, 300u, 1000u}) {
        std::vector<std::atomic<int>> per_block(blocks);
        zoruzaz::launch(count_idle_kf, blocks, threads, per_block.data(), idle);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(ctl::last_launch().grid.x, blocks);
        EXPECT_EQ(ctl::last_launch().block.x, threads);
        for (unsigned b = 0; b < blocks; ++b) {
            const int ran = per_block[b].load();
            if (b < idle || b == 0) {
                // Block 0 runs before anything is declared; blocks before the idle ones run.
                EXPECT_EQ(ran, static_cast<int>(threads)) << "idle " << idle << " block " << b;
            } else if (GetParam() == 1) {
                // One worker runs block 0 first: nothing of the idle blocks runs.
                EXPECT_EQ(ran, 0) << "idle " << idle << " block " << b;
            } else {
                // On several workers an idle block may have started before the declaration,
                // and then runs whole.
                EXPECT_TRUE(ran == 0 || ran == static_cast<int>(threads))
                    << "idle " << idle << " block " << b << ": " << ran;
            }
        }
    }
}

TEST_P(IdleBlocks, AFirstThreadThatEndsItsBlockRunsAloneThere) {
    for (const unsigned threads : {1u, 2u, 512u}) {
        std::vector<std::atomic<int>> per_block(40);
        zoruzaz::launch(first_thread_ends_block_kf, 40, threads, per_block.data());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        for (unsigned b = 0; b < 40; ++b)
            EXPECT_EQ(per_block[b].load(), static_cast<int>(threads)) << b;
    }
    // 2-D blocks end the same way.
    std::vector<std::atomic<int>> per_block(5);
    zoruzaz::launch(first_thread_ends_block_kf, 5, dim3(4, 3, 2), per_block.data());
    for (unsigned b = 0; b < 5; ++b)
        EXPECT_EQ(per_block[b].load(), 4 * 3 * 2) << b;
}

TEST_P(IdleBlocks, AnInnerLaunchsEndedBlocksDoNotEndTheOuterBlock) {
    std::atomic<int> count{0};
    std::vector<std::atomic<int>> inner(3);
    zoruzaz::launch(outer_with_inner_launch_kf, 6, 16, &count, inner.data());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(count.load(), 6 * 16);
    for (unsigned b = 0; b < 3; ++b)
        EXPECT_EQ(inner[b].load(), 6 * 8) << b; // six outer blocks each launched it once
}

TEST_P(IdleBlocks, EveryBlockRunsOnceWhileOneStalls) {
    for (const unsigned blocks : {64u, 4096u, 5000u}) { // block by block, and in plain chunks
        std::vector<std::atomic<int>> per_block(blocks);
        zoruzaz::launch(stall_block_kf, blocks, 32, per_block.data());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        for (unsigned b = 0; b < blocks; ++b)
            ASSERT_EQ(per_block[b].load(), 32) << blocks << " blocks, block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, IdleBlocks, ::testing::Values(1, 0));

} // namespace
