// The stand-in's block execution beyond what a device shows: divergent synchronisation reported
// as a failed launch instead of a hang (the threads it stopped unwound), blocks that switch to
// fibers on one worker or many, and the record of 3-D launches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "cpu_runtime_fixture.h"

namespace {

namespace ctl = zcpurt::testctl;

// Everything written to standard error while f runs.
template <class F> std::string capture_stderr(F &&f) {
    // Text already buffered for the real standard error has to leave before descriptor 2 is
    // redirected, or it would end up in the capture.
    std::fflush(stderr);
    std::FILE *tmp = std::tmpfile();
    const int saved = ::dup(2);
    ::dup2(::fileno(tmp), 2);
    f();
    // Flushed while descriptor 2 still points at the temporary file; after the restore, buffered
    // output of f would go to the real standard error and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string out;
    // The duplicated descriptor shares its file offset with tmp, so after f's writes the offset
    // stands at their end and reading must start over from the beginning.
    std::rewind(tmp);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0)
        out.append(buf, n);
    std::fclose(tmp);
    return out;
}

// Counts the kernel threads that started (constructed) and ended or were unwound (destroyed).
struct lifetime {
    std::atomic<int> *made, *gone;
    lifetime(std::atomic<int> *m, std::atomic<int> *g) : made(m), gone(g) { ++*made; }
    ~lifetime() { ++*gone; }
};

__global__ void exit_before_barrier_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    // With 128 threads per block, 0 to 99 wait at the barrier while 100 to 127 have already
    // returned.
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
    // Even threads synchronise once and odd ones twice, so the second barrier is reached by half
    // the block only.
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
    // Threads 0 to 31 are exactly one warp, so each warp agrees within itself and only the
    // block-wide barrier is left incomplete.
    if (threadIdx.x < 32)
        __syncthreads();
    else
        __syncwarp();
}
__global__ void ballot_against_shuffle_kf(std::atomic<int> *made, std::atomic<int> *gone) {
    lifetime l(made, gone);
    // Neighbouring threads of the same warp enter different collectives, both with the full mask,
    // so neither operation gets all the participants it names.
    if (threadIdx.x % 2 == 0)
        __ballot_sync(0xFFFFFFFFu, 1);
    else
        __shfl_sync(0xFFFFFFFFu, 1, 0);
}

__global__ void block_sum_kf(const int *in, int *out) {
    __shared__ int s[128];
    s[threadIdx.x] = in[blockIdx.x * 128 + threadIdx.x];
    __syncthreads();
    // Pairwise reduction: d = 64 folds s[64..127] onto s[0..63], then 32, down to 1, leaving the
    // block's total in s[0]. Within a round the elements read lie at d or above and those written
    // below d, so threads do not disturb each other.
    for (unsigned d = 64; d > 0; d /= 2) {
        if (threadIdx.x < d) s[threadIdx.x] += s[threadIdx.x + d];
        // Outside the if on purpose: every thread must pass the same number of barriers, 1 + 7 =
        // 8, even when it has nothing left to add.
        __syncthreads();
    }
    if (threadIdx.x == 0) out[blockIdx.x] = s[0];
}

class Blocks : public zztest::worker_count_test {
protected:
    // A block-sum launch right after: the stand-in is in order again.
    void expect_working_launch() {
        const int blocks = 20;
        std::vector<int> in(blocks * 128);
        // 128 is not a multiple of 7, so neighbouring blocks have different sums (379 for block 0,
        // 383 for block 1) and a result written to the wrong neighbour shows.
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
            capture_stderr([&] { zoruzaz::launch(c.k, 40, 128, &made, &gone); });
        // Reading the error also clears it, which the success check in expect_working_launch
        // relies on.
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
        EXPECT_NE(err.find("zcpurt: kernel launch failed in block ("), std::string::npos) << c.name;
        EXPECT_NE(err.find("deadlock"), std::string::npos) << c.name << ": " << err;
        // The first newline being the last character means exactly one line. Empty output would
        // pass here too, since npos equals 0 - 1, but the search for the message prefix rejects
        // it.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": one line per launch: " << err;
        // Every thread that started has ended or been unwound; the rest of the grid was skipped.
        EXPECT_EQ(made.load(), gone.load()) << c.name;
        // A full run would construct 40 * 128 = 5120 objects; fewer shows that the launch stopped
        // early.
        EXPECT_LT(made.load(), 40 * 128) << c.name;
        expect_working_launch();
    }
}

// A block that synchronises and one that never does, launched one after the other and from
// several host threads at once.
TEST_P(Blocks, FiberBlocksAndPlainBlocksSideBySide) {
    for (int round = 0; round < 3; ++round)
        expect_working_launch();
    // Each host thread allocates its own buffers and checks its own last error, so the launches
    // share no data of the test.
    std::vector<std::thread> threads;
    for (int h = 0; h < 4; ++h)
        threads.emplace_back([this] { expect_working_launch(); });
    for (std::thread &t : threads)
        t.join();
}

INSTANTIATE_TEST_SUITE_P(Workers, Blocks, ::testing::Values(1, 0));

__global__ void nothing_kf() {}

TEST(BlocksRecord, LastLaunchKeepsThreeDimensions) {
    ctl::reset();
    zoruzaz::launch(nothing_kf, dim3(2, 3, 4), dim3(5, 6, 7));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    auto rec = ctl::last_launch();
    EXPECT_TRUE(rec.ran);
    // The single-digit extents are packed into one decimal number, so swapped axes show: 2, 3, 4
    // gives 234, the reverse 432.
    EXPECT_EQ(rec.grid.x * 100 + rec.grid.y * 10 + rec.grid.z, 234u);
    EXPECT_EQ(rec.block.x * 100 + rec.block.y * 10 + rec.block.z, 567u);
    zoruzaz::launch(nothing_kf, dim3(1, 1, 70000), dim3(1));
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    rec = ctl::last_launch();
    // A refused launch still replaces the record, with the requested grid but ran false.
    EXPECT_FALSE(rec.ran);
    EXPECT_EQ(rec.grid.z, 70000u);
}

} // namespace
