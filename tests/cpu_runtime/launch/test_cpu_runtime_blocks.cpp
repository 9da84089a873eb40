// The stand-in's block execution beyond what a device shows: divergent synchronisation reported
// as a failed launch instead of a hang (the threads it stopped unwound), blocks that switch to
// fibers on one worker or many, and the record of 3-D launches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "cpu_runtime_fixture.h"
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;

using zztest::lifetime;

__global__ void exit_before_barrier_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    if (threadIdx.x >= 100) return;
    __syncthreads();
}
__global__ void first_thread_exits_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    if (threadIdx.x == 0) return;
    __syncthreads();
}
__global__ void different_counts_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    for (unsigned i = 0; i <= threadIdx.x % 2; ++i)
        __syncthreads();
}
__global__ void first_thread_waits_longer_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    __syncthreads();
    if (threadIdx.x == 0) __syncthreads();
}
__global__ void barrier_against_warp_sync_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    if (threadIdx.x < 32)
        __syncthreads();
    else
        __syncwarp();
}
__global__ void ballot_against_shuffle_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    if (threadIdx.x % 2 == 0)
        __ballot_sync(0xFFFFFFFFu, 1);
    else
        __shfl_sync(0xFFFFFFFFu, 1, 0);
}

__global__ void block_sum_kf(const int *in, int *out) {
    __shared__ int s[128];
    s[threadIdx.x] = in[blockIdx.x * 128 + threadIdx.x];
    __syncthreads();
    for (unsigned d = 64; d > 0; d /= 2) {
        if (threadIdx.x < d) s[threadIdx.x] += s[threadIdx.x + d];
        __syncthreads();
    }
    if (threadIdx.x == 0) out[blockIdx.x] = s[0];
}

// Exceptions out of kernels: thread 5 of block 3 (a block that never synchronises), thread 0 of
// block 2 after a barrier (a block running as fibers, the thread on the host stack), and a
// throw of a value that is no std::exception.
__global__ void throw_in_plain_block_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    if (blockIdx.x == 3 && threadIdx.x == 5) throw std::runtime_error("plain block gave up");
}
__global__ void throw_after_barrier_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    __syncthreads();
    if (blockIdx.x == 2 && threadIdx.x == 0) throw std::length_error("fiber block gave up");
    __syncthreads();
}
__global__ void throw_value_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    if (blockIdx.x == 3 && threadIdx.x == 0) throw 42;
}

// Blocks that take a while; the first thread to run one on a host thread other than the
// launching one throws.
__global__ void throw_on_helper_kf(std::atomic<int> *thrown, std::thread::id launcher) {
    if (threadIdx.x == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (threadIdx.x == 7 && std::this_thread::get_id() != launcher && thrown->exchange(1) == 0)
        throw std::runtime_error("helper gave up");
}

// Every block records the host thread that ran it, slowly enough that every worker takes some.
__global__ void record_host_thread_kf(std::thread::id *ran_on) {
    if (threadIdx.x != 0) return;
    ran_on[blockIdx.x] = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Each thread of a 256-thread block writes its own value to static and dynamic shared memory;
// one thread then launches the same kernel (a grid that writes other values there) and, after
// it, the parent's values are counted. With `sync`, the parent block runs as fibers (a barrier
// before and after the nested launch, every thread checks its own slot); without, it stays a
// plain loop and its last thread checks all of them.
constexpr unsigned kNested = 256;
__global__ void nested_shared_kf(int depth, bool sync, int *kept_static, int *kept_dynamic) {
    __shared__ int mine[kNested];
    ZUVEDEVU3_DYNAMIC_SHARED(int, dyn);
    const int value = depth * 100000 + static_cast<int>(blockIdx.x * kNested + threadIdx.x);
    mine[threadIdx.x] = value;
    dyn[threadIdx.x] = value;
    if (depth > 0) return;
    if (sync) __syncthreads();
    const bool launcher = threadIdx.x == (sync ? 0 : kNested - 1);
    if (launcher)
        zoruzaz::launch(zoruzaz::launch_options{kNested * sizeof(int), nullptr}, nested_shared_kf,
                        2, kNested, 1, sync, kept_static, kept_dynamic);
    if (sync) {
        __syncthreads();
        kept_static[blockIdx.x] += mine[threadIdx.x] == value;
        kept_dynamic[blockIdx.x] += dyn[threadIdx.x] == value;
    } else if (launcher) {
        for (unsigned t = 0; t < kNested; ++t) {
            const int want = static_cast<int>(blockIdx.x * kNested + t);
            kept_static[blockIdx.x] += mine[t] == want;
            kept_dynamic[blockIdx.x] += dyn[t] == want;
        }
    }
}

class Blocks : public zztest::worker_count_test {
protected:
    // A block-sum launch right after: the stand-in is in order again.
    void expect_working_launch() {
        const int blocks = 20;
        std::vector<int> in(blocks * 128);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int>(i % 7);
        int *din = nullptr, *dout = nullptr;
        ASSERT_EQ(cudaMalloc(&din, in.size() * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&dout, blocks * sizeof(int)), cudaSuccess);
        cudaMemcpy(din, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice);
        zoruzaz::launch(block_sum_kf, blocks, 128, din, dout);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> out(blocks);
        cudaMemcpy(out.data(), dout, blocks * sizeof(int), cudaMemcpyDeviceToHost);
        for (int b = 0; b < blocks; ++b) {
            int want = 0;
            for (int t = 0; t < 128; ++t)
                want += in[b * 128 + t];
            EXPECT_EQ(out[b], want) << b;
        }
        cudaFree(din);
        cudaFree(dout);
    }
};

TEST_P(Blocks, DivergentSynchronisationFailsTheLaunchInsteadOfHanging) {
    using kernel = void (*)(std::atomic<int> *, std::atomic<int> *);
    const struct {
        const char *name;
        kernel k;
    } cases[] = {
        {"threads exit before a barrier", exit_before_barrier_kf},
        {"thread 0 exits before a barrier", first_thread_exits_kf},
        {"threads wait at different barrier counts", different_counts_kf},
        {"thread 0 waits at a barrier the others never reach", first_thread_waits_longer_kf},
        {"a barrier against __syncwarp", barrier_against_warp_sync_kf},
        {"a ballot against a shuffle", ballot_against_shuffle_kf},
    };
    for (const auto &c : cases) {
        std::atomic<int> made{0}, gone{0};
        const std::string err =
            zztest::capture_stderr([&] { zoruzaz::launch(c.k, 40, 128, &made, &gone); });
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
        // Held for the device until a synchronizing call reports it, as a device holds it.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.name;
        cudaGetLastError();
        EXPECT_NE(err.find("zcpurt: kernel launch failed in block ("), std::string::npos) << c.name;
        EXPECT_NE(err.find("deadlock"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": one line per launch: " << err;
        // Every thread that started has ended or been unwound; the rest of the grid was skipped.
        EXPECT_EQ(made.load(), gone.load()) << c.name;
        EXPECT_LT(made.load(), 40 * 128) << c.name;
        expect_working_launch();
    }
}

// A block that synchronises and one that never does, launched one after the other and from
// several host threads at once.
TEST_P(Blocks, FiberBlocksAndPlainBlocksSideBySide) {
    for (int round = 0; round < 3; ++round)
        expect_working_launch();
    std::vector<std::thread> threads;
    for (int h = 0; h < 4; ++h)
        threads.emplace_back([this] { expect_working_launch(); });
    for (std::thread &t : threads)
        t.join();
}

// An exception out of a kernel fails the launch as a deadlock does: cudaErrorLaunchFailure, one
// line naming the block and what(), every started thread unwound, the rest of the grid skipped,
// and the next launch in order.
TEST_P(Blocks, AnExceptionOutOfAKernelFailsTheLaunch) {
    using kernel = void (*)(std::atomic<int> *, std::atomic<int> *);
    const struct {
        kernel k;
        const char *where, *what;
    } cases[] = {
        {throw_in_plain_block_kf, "block (3, 0, 0): thread (5, 0, 0)", "plain block gave up"},
        {throw_after_barrier_kf, "block (2, 0, 0): thread (0, 0, 0)", "fiber block gave up"},
        {throw_value_kf, "block (3, 0, 0): thread (0, 0, 0)", "not a std::exception"},
    };
    const int blocks = 4000; // far more than start before the failure is seen
    for (const auto &c : cases) {
        std::atomic<int> made{0}, gone{0};
        std::string err;
        EXPECT_NO_THROW(
            err = zztest::capture_stderr([&] { zoruzaz::launch(c.k, blocks, 128, &made, &gone); }))
            << c.what;
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.what;
        // Held for the device until a synchronizing call reports it, as a device holds it.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.what;
        cudaGetLastError();
        EXPECT_NE(err.find(std::string("zcpurt: kernel launch failed in ") + c.where),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(c.what), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line per launch: " << err;
        EXPECT_EQ(made.load(), gone.load()) << c.what;
        EXPECT_LT(made.load(), blocks * 128) << c.what;
        expect_working_launch();
    }
}

// Thrown on a helper thread: the same failure, and the launching thread's blocks end.
TEST_P(Blocks, AnExceptionOnAHelperThreadFailsTheLaunch) {
    if (ctl::worker_count() < 2) GTEST_SKIP() << "one worker: no helper thread";
    std::atomic<int> thrown{0};
    const std::string err = zztest::capture_stderr(
        [&] { zoruzaz::launch(throw_on_helper_kf, 512, 32, &thrown, std::this_thread::get_id()); });
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure); // held until reported
    cudaGetLastError();
    EXPECT_NE(err.find("thread (7, 0, 0) threw an exception: helper gave up"), std::string::npos)
        << err;
    expect_working_launch();
}

// After a launch that failed with an exception, launches still use every worker.
TEST_P(Blocks, AfterAnExceptionLaunchesUseEveryWorker) {
    std::atomic<int> made{0}, gone{0};
    zztest::capture_stderr(
        [&] { zoruzaz::launch(throw_in_plain_block_kf, 40, 128, &made, &gone); });
    ASSERT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    const int workers = ctl::worker_count();
    const unsigned blocks = 32 * static_cast<unsigned>(workers); // time for late helpers
    std::vector<std::thread::id> ran_on(blocks);
    zoruzaz::launch(record_host_thread_kf, blocks, 32, ran_on.data());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<std::thread::id> distinct(ran_on);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(std::count(ran_on.begin(), ran_on.end(), std::thread::id()), 0);
    EXPECT_EQ(static_cast<int>(distinct.size()), workers);
}

// A launch from inside a kernel leaves the parent block's static and dynamic shared memory as
// it was: every one of the 256 parent threads finds its own values.
TEST_P(Blocks, ANestedLaunchKeepsTheParentsSharedMemory) {
    for (const bool sync : {true, false}) {
        const unsigned blocks = 3;
        std::vector<int> kept_static(blocks), kept_dynamic(blocks);
        zoruzaz::launch(zoruzaz::launch_options{kNested * sizeof(int), nullptr}, nested_shared_kf,
                        blocks, kNested, 0, sync, kept_static.data(), kept_dynamic.data());
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        for (unsigned b = 0; b < blocks; ++b) {
            EXPECT_EQ(kept_static[b], static_cast<int>(kNested))
                << "sync " << sync << " block " << b;
            EXPECT_EQ(kept_dynamic[b], static_cast<int>(kNested))
                << "sync " << sync << " block " << b;
        }
    }
}

// Each block counts its runs; a few blocks are slow, so that the threads whose ranges hold them
// fall behind and the others take what is left of their ranges.
__global__ void count_runs_kf(std::atomic<int> *runs, unsigned slow_every) {
    if (threadIdx.x != 0) return;
    runs[blockIdx.x].fetch_add(1, std::memory_order_relaxed);
    if (blockIdx.x % slow_every == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Every block of a grid runs once, whatever the grid's size against the number of workers and
// the pool's handing out block by block (up to 4096 blocks) or in runs (above).
TEST_P(Blocks, EveryBlockRunsExactlyOnce) {
    for (const unsigned blocks : {2u, 15u, 16u, 17u, 4096u, 4097u, 100003u}) {
        std::vector<std::atomic<int>> runs(blocks);
        zoruzaz::launch(count_runs_kf, blocks, 2, runs.data(), blocks > 4096 ? 9973u : 7u);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess) << blocks << " blocks";
        unsigned wrong = 0;
        for (unsigned b = 0; b < blocks; ++b)
            wrong += runs[b].load() != 1;
        EXPECT_EQ(wrong, 0u) << blocks << " blocks";
    }
}

// Each block counts its runs and keeps its host thread busy for about a microsecond, so that a
// grid of a few dozen blocks outlasts the launching thread's first share and the pool takes it.
__global__ void count_runs_busy_kf(std::atomic<int> *runs) {
    if (threadIdx.x != 0) return;
    runs[blockIdx.x].fetch_add(1, std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Launches back to back, each grid a different size, so that helpers still finishing one
// launch meet the next one's ranges being set up: no block of any launch runs twice or not at
// all.
TEST_P(Blocks, BackToBackLaunchesRunEachBlockOnce) {
    constexpr unsigned most = 64, launches = 3000;
    std::vector<std::atomic<int>> runs(most);
    unsigned wrong = 0;
    for (unsigned l = 0; l < launches; ++l) {
        const unsigned blocks = 2 + l * 37 % (most - 1);
        for (unsigned b = 0; b < blocks; ++b)
            runs[b].store(0, std::memory_order_relaxed);
        zoruzaz::launch(count_runs_busy_kf, blocks, 2, runs.data());
        for (unsigned b = 0; b < blocks; ++b)
            wrong += runs[b].load() != 1;
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Workers, Blocks, ::testing::Values(1, 0));

__global__ void nothing_kf() {}

TEST(BlocksRecord, LastLaunchKeepsThreeDimensions) {
    ctl::reset();
    zoruzaz::launch(nothing_kf, dim3(2, 3, 4), dim3(5, 6, 7));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    auto rec = ctl::last_launch();
    EXPECT_TRUE(rec.ran);
    EXPECT_EQ(rec.grid.x * 100 + rec.grid.y * 10 + rec.grid.z, 234u);
    EXPECT_EQ(rec.block.x * 100 + rec.block.y * 10 + rec.block.z, 567u);
    zoruzaz::launch(nothing_kf, dim3(1, 1, 70000), dim3(1));
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    rec = ctl::last_launch();
    EXPECT_FALSE(rec.ran);
    EXPECT_EQ(rec.grid.z, 70000u);
}

} // namespace
