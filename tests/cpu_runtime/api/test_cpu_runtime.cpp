// The CPU stand-in's contract: memory checks, errors, devices, launches and test controls.
#include <gtest/gtest.h>

#include <vector>

#include <zuvedevu3/core/dizad_cudafunctions.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;

// Compares the number of live device blocks after each test with the number before it, so a body
// that leaves a block allocated fails in TearDown. The baseline is a count rather than zero, so
// blocks that are already live when a test starts are not held against it.
class CpuRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        ctl::reset();
        // The read also clears the last error, so nothing left from before reaches the first error
        // check of a test.
        cudaGetLastError();
        blocks0 = ctl::live_blocks();
    }
    void TearDown() override {
        EXPECT_EQ(ctl::live_blocks(), blocks0);
        ctl::reset();
        cudaGetLastError();
    }
    std::size_t blocks0 = 0;
};

// Records (block, thread, grid size, block size) of every virtual thread it runs as.
__global__ void record_kf(unsigned *out) {
    // Flat index over the grid: with 19 threads to a block, thread 3 of block 2 is 2 * 19 + 3 = 41
    // and writes words 164 to 167. The caller must allocate four words for each virtual thread.
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[4 * i + 0] = blockIdx.x;
    out[4 * i + 1] = threadIdx.x;
    out[4 * i + 2] = gridDim.x;
    out[4 * i + 3] = blockDim.x;
}

// Leaves a mark in memory, so a launch that should have been refused but still ran can be told
// from one that ran nothing.
__global__ void touch_kf(int *flag) {
    *flag = 1;
}

TEST_F(CpuRuntime, LaunchRunsEveryVirtualThreadOnceWithItsIndices) {
    const int blocks = 37, threads = 19, n = blocks * threads;
    unsigned *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(unsigned) * 4 * n), cudaSuccess);
    // Each word becomes 0xFFFFFFFF, which no expected index or size equals, so a virtual thread
    // that never ran shows up in the checks below.
    ASSERT_EQ(cudaMemset(d, 0xFF, sizeof(unsigned) * 4 * n), cudaSuccess);
    zoruzaz::launch(record_kf, blocks, threads, d);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<unsigned> h(4 * n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, h.size() * sizeof(unsigned), cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (int i = 0; i < n; ++i) {
        // Undoes the kernel's flat index: record 41 must hold block 41 / 19 = 2 and thread 41 % 19
        // = 3.
        ASSERT_EQ(h[4 * i + 0], unsigned(i / threads)) << i;
        ASSERT_EQ(h[4 * i + 1], unsigned(i % threads)) << i;
        ASSERT_EQ(h[4 * i + 2], unsigned(blocks));
        ASSERT_EQ(h[4 * i + 3], unsigned(threads));
    }
    const auto rec = ctl::last_launch();
    EXPECT_TRUE(rec.ran);
    EXPECT_EQ(rec.grid.x, 37u);
    EXPECT_EQ(rec.block.x, 19u);
    cudaFree(d);
}

TEST_F(CpuRuntime, InvalidLaunchRunsNothingAndTheTrapReportsItOnce) {
    int *flag = nullptr;
    ASSERT_EQ(cudaMalloc(&flag, sizeof(int)), cudaSuccess);
    // Empty and negative grids, empty and negative blocks, and a block one thread above the 1024
    // that the last launch of this test shows to be accepted.
    const struct { int blocks, threads; } bad[] = {{0, 1}, {-1, 1}, {1, 0}, {1, 1025}, {1, -5}};
    for (const auto &c : bad) {
        int zero = 0;
        cudaMemcpy(flag, &zero, sizeof zero, cudaMemcpyHostToDevice);
        zoruzaz::launch(touch_kf, c.blocks, c.threads, flag);
        int got = -1;
        cudaMemcpy(&got, flag, sizeof got, cudaMemcpyDeviceToHost);
        EXPECT_EQ(got, 0) << c.blocks << "x" << c.threads;
        EXPECT_FALSE(ctl::last_launch().ran);
        int first = -1, second = -1;
        const std::string out = zztest::capture_stdout([&] {
            // The first trap reads and clears the error, prints it and returns 1. The second finds
            // nothing, so it returns 0 and adds no line to the captured text.
            first = zoruzaz::cuda_errortrap("dbg1");
            second = zoruzaz::cuda_errortrap("dbg1");
        });
        EXPECT_EQ(out, "dbg1 :invalid configuration argument\n");
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
    }
    // The largest accepted block, run after the refused launches to show that none of them stops a
    // later valid one.
    zoruzaz::launch(touch_kf, 1, 1024, flag);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaFree(flag);
}

TEST_F(CpuRuntime, TrapPrintsNothingWithoutAnError) {
    int r = -1;
    EXPECT_EQ(zztest::capture_stdout([&] { r = zoruzaz::cuda_errortrap("label"); }), "");
    EXPECT_EQ(r, 0);
}

TEST_F(CpuRuntime, CopiesMustStayInsideOneLiveBlock) {
    char *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    EXPECT_EQ(ctl::live_blocks(), blocks0 + 1);
    char h[128] = {};
    // Each row is checked against the 64-byte block at d: from d + 8 only 56 bytes remain, so 56
    // pass and 57 fail. The row with h on both sides fails because its kind promises a device
    // source.
    const struct {
        void *dst;
        const void *src;
        std::size_t n;
        cudaMemcpyKind kind;
        cudaError_t want;
    } cases[] = {
        {d, h, 64, cudaMemcpyHostToDevice, cudaSuccess},
        {d + 8, h, 56, cudaMemcpyHostToDevice, cudaSuccess},
        {d + 8, h, 57, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {h, d, 65, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {h, h + 64, 64, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {nullptr, h, 4, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {d, h, 4, static_cast<cudaMemcpyKind>(7), cudaErrorInvalidMemcpyDirection},
        {d, d + 32, 32, cudaMemcpyDeviceToDevice, cudaSuccess},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.n, c.kind), c.want) << c.n;
        // A successful copy does not clear an older error, so this read is also what lets the next
        // row start without one.
        EXPECT_EQ(cudaGetLastError(), c.want);
    }
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    // The variable d still holds the old address, which no longer belongs to a live block.
    EXPECT_EQ(cudaMemcpy(d, h, 4, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue); // freed twice
    EXPECT_EQ(cudaFree(h), cudaErrorInvalidValue); // never a device block
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    // The successful free of a null pointer left the error of the failed free before it in place,
    // and that is the one read here.
    EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "invalid argument");
}

TEST_F(CpuRuntime, CapacityAndInjectedFailures) {
    // Set relative to what is already live, so exactly 1000 more bytes fit and the single byte
    // asked for afterwards does not.
    ctl::set_capacity(ctl::live_bytes() + 1000);
    int v0 = 0;
    void *a = nullptr, *b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
    // A known host address, so that a failed allocation which wrote to its output pointer would be
    // noticed.
    b = &v0;
    EXPECT_EQ(cudaMalloc(&b, 1), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, &v0); // left as it was, as the real runtime does
    EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "out of memory");
    cudaFree(a);
    ctl::reset();

    // The next two allocations fail whatever their size. The trap between them clears the first
    // error but does not use up a failure, so the second call still fails and the third succeeds.
    ctl::fail_next_mallocs(2);
    EXPECT_EQ(cudaMalloc(&a, 8), cudaErrorMemoryAllocation);
    const std::string out = zztest::capture_stdout([] { zoruzaz::cuda_errortrap("alloc"); });
    EXPECT_EQ(out, "alloc :out of memory\n");
    EXPECT_EQ(cudaMalloc(&a, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&a, 8), cudaSuccess);
    EXPECT_EQ(ctl::live_bytes() >= 8, true);

    void *c = nullptr;
    ctl::fail_next_mallocs(1, 1); // the second call from now fails, the third succeeds
    EXPECT_EQ(cudaMalloc(&b, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&c, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&c, 8), cudaSuccess);
    cudaFree(b);
    cudaFree(c);

    int v = 5;
    // One failure after one call let through: the first copy passes, the second returns the given
    // error and the third passes again. The block at a still has the 8 bytes allocated above,
    // enough for v.
    ctl::fail_next_memcpys(1, cudaErrorInvalidValue, 1);
    EXPECT_EQ(cudaMemcpy(a, &v, sizeof v, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(a, &v, sizeof v, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(a, &v, sizeof v, cudaMemcpyHostToDevice), cudaSuccess);
    cudaGetLastError();
    cudaFree(a);
}

TEST_F(CpuRuntime, DevicesBelongToTheCallingThread) {
    int n = 0, dev = -1;
    EXPECT_EQ(cudaGetDeviceCount(&n), cudaSuccess);
    EXPECT_EQ(n, 1);
    // With one device the only valid ordinal is 0. The same call succeeds below once the count is
    // 2.
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_STREQ(cudaGetErrorString(cudaGetLastError()), "invalid device ordinal");
    ctl::set_device_count(2);
    EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaGetDevice(&dev), cudaSuccess);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    cudaGetLastError();
}

TEST_F(CpuRuntime, LargeBlocksAreHugePageAligned) {
    void *p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, std::size_t(5) << 20), cudaSuccess);
    // The block is 5 MiB and its address must be a multiple of 2 MiB.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::size_t(2) << 20), 0u);
    cudaFree(p);
}

TEST_F(CpuRuntime, OneWorkerGivesTheSameResult) {
    // The launch below then has a single worker to run all of its virtual threads.
    ctl::set_worker_count(1);
    unsigned *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(unsigned) * 4 * 6), cudaSuccess);
    zoruzaz::launch(record_kf, 3, 2, d);
    unsigned h[24];
    cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost);
    // Three blocks of two threads give six records of four words. Record 4 must hold block 2 and
    // thread 0, and 2 * 2 + 0 gives back 4.
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(h[4 * i] * 2 + h[4 * i + 1], i);
    cudaFree(d);
}

} // namespace
