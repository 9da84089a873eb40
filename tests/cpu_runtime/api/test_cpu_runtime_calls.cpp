// The stand-in's runtime calls beyond plain device memory: error codes, streams and events,
// asynchronous copies, pinned host memory, memory info, device properties, reset, and the
// allocation sizes a device cannot hold.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "test_support.h"
#include "cpu_runtime_fixture.h"

namespace {

namespace ctl = zcpurt::testctl;

using CpuRuntimeCalls = zztest::runtime_leak_test;

TEST_F(CpuRuntimeCalls, ErrorCodesHaveTheRuntimesNumbersNamesAndTexts) {
    const struct {
        cudaError_t code;
        int number;
        const char *name, *text;
    } codes[] = {
        {cudaSuccess, 0, "cudaSuccess", "no error"},
        {cudaErrorInvalidValue, 1, "cudaErrorInvalidValue", "invalid argument"},
        {cudaErrorMemoryAllocation, 2, "cudaErrorMemoryAllocation", "out of memory"},
        {cudaErrorInvalidSymbol, 13, "cudaErrorInvalidSymbol", "invalid device symbol"},
        {cudaErrorInvalidMemcpyDirection, 21, "cudaErrorInvalidMemcpyDirection",
         "invalid copy direction for memcpy"},
        {cudaErrorInvalidResourceHandle, 400, "cudaErrorInvalidResourceHandle",
         "invalid resource handle"},
        {cudaErrorNotReady, 600, "cudaErrorNotReady", "device not ready"},
        {cudaErrorInvalidPitchValue, 12, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
        {cudaErrorInvalidDeviceFunction, 98, "cudaErrorInvalidDeviceFunction",
         "invalid device function"},
        {cudaErrorHostMemoryAlreadyRegistered, 712, "cudaErrorHostMemoryAlreadyRegistered",
         "part or all of the requested memory range is already mapped"},
        {cudaErrorHostMemoryNotRegistered, 713, "cudaErrorHostMemoryNotRegistered",
         "pointer does not correspond to a registered memory region"},
        {cudaErrorNotSupported, 801, "cudaErrorNotSupported", "operation not supported"},
        {cudaErrorLaunchFailure, 719, "cudaErrorLaunchFailure", "unspecified launch failure"},
        {cudaErrorInvalidConfiguration, 9, "cudaErrorInvalidConfiguration",
         "invalid configuration argument"},
    };
    for (const auto &c : codes) {
        EXPECT_EQ(static_cast<int>(c.code), c.number);
        EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
        EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
    }
}

using zztest::made_up_handle;

TEST_F(CpuRuntimeCalls, StreamHandlesAreCheckedOnEveryCall) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaSuccess); // its work is always complete
    cudaStream_t t = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&t, cudaStreamNonBlocking), cudaSuccess);
    EXPECT_NE(t, s);
    EXPECT_EQ(cudaStreamDestroy(t), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);

    for (cudaStream_t bad : {s, t, made_up_handle<cudaStream_t>()}) {
        EXPECT_EQ(cudaStreamSynchronize(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaStreamQuery(bad), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaStreamDestroy(bad), cudaErrorInvalidResourceHandle);
    }
    // The default stream, in each of its spellings, is always there and cannot be destroyed.
    for (cudaStream_t d : {cudaStream_t(nullptr), cudaStreamLegacy, cudaStreamPerThread}) {
        EXPECT_EQ(cudaStreamSynchronize(d), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(d), cudaErrorInvalidResourceHandle);
    }
    EXPECT_EQ(cudaStreamCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamCreateWithFlags(&s, 0x4), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(CpuRuntimeCalls, AsyncCopiesMakeTheChecksOfTheSyncFormsAndTheStreams) {
    cudaStream_t s = nullptr, gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    char *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    char h[128];
    for (int i = 0; i < 128; ++i)
        h[i] = static_cast<char>(i);
    const struct {
        void *dst;
        const void *src;
        std::size_t n;
        cudaMemcpyKind kind;
        cudaStream_t stream;
        cudaError_t want;
    } cases[] = {
        {d, h, 64, cudaMemcpyHostToDevice, s, cudaSuccess},
        {d, h, 64, cudaMemcpyHostToDevice, nullptr, cudaSuccess},
        {d + 8, h, 57, cudaMemcpyHostToDevice, s, cudaErrorInvalidValue},
        {h, d, 65, cudaMemcpyDeviceToHost, s, cudaErrorInvalidValue},
        {d, h, 4, static_cast<cudaMemcpyKind>(7), s, cudaErrorInvalidMemcpyDirection},
        {d, h + 1, 8, cudaMemcpyHostToDevice, gone, cudaErrorInvalidResourceHandle},
        {d, h + 1, 8, cudaMemcpyHostToDevice, made_up_handle<cudaStream_t>(),
         cudaErrorInvalidResourceHandle},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cudaMemcpyAsync(c.dst, c.src, c.n, c.kind, c.stream), c.want) << c.n;
        EXPECT_EQ(cudaGetLastError(), c.want);
    }
    // The refused copies touched nothing: the block holds h[0..64).
    char back[64];
    ASSERT_EQ(cudaMemcpyAsync(back, d, 64, cudaMemcpyDeviceToHost, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(std::memcmp(back, h, 64), 0);

    EXPECT_EQ(cudaMemsetAsync(d, 7, 64, s), cudaSuccess);
    EXPECT_EQ(cudaMemsetAsync(d, 9, 64, gone), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemsetAsync(d + 1, 9, 64, s), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemsetAsync(h, 9, 4, s), cudaErrorInvalidValue);
    ASSERT_EQ(cudaMemcpy(back, d, 64, cudaMemcpyDeviceToHost), cudaSuccess);
    for (char c : back)
        ASSERT_EQ(c, 7);

    // Injected copy failures reach the asynchronous form too.
    ctl::fail_next_memcpys(1, cudaErrorIllegalAddress);
    EXPECT_EQ(cudaMemcpyAsync(d, h, 8, cudaMemcpyHostToDevice, s), cudaErrorIllegalAddress);
    cudaGetLastError();
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaFree(d);
}

void sleeping_kf(int ms) {
    if (blockIdx.x == 0 && threadIdx.x == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST_F(CpuRuntimeCalls, EventsMeasureTheWorkIssuedBetweenTheirRecords) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    cudaEvent_t a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&b), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&c, cudaEventBlockingSync), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(a, s), cudaSuccess);
    zoruzaz::launch(zoruzaz::launch_options{0, s}, sleeping_kf, 4, 2, 30);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(b, s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(c), cudaSuccess); // the default stream
    ASSERT_EQ(cudaEventSynchronize(c), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(c), cudaSuccess);
    float ab = -1, bc = -1, ac = -1, ba = 1;
    ASSERT_EQ(cudaEventElapsedTime(&ab, a, b), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&bc, b, c), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&ac, a, c), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&ba, b, a), cudaSuccess);
    EXPECT_GE(ab, 30.0f); // the kernel slept 30 ms between the records
    EXPECT_GE(bc, 0.0f);
    EXPECT_NEAR(ab + bc, ac, 1e-3f * ac);
    EXPECT_EQ(ba, -ab);
    for (cudaEvent_t e : {a, b, c})
        EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

void count_kf(int *hits) {
    atomicAdd(hits, 1);
}

// A block that synchronises (its threads run as fibers) counts its threads after a barrier.
void count_after_barrier_kf(int *hits) {
    __syncthreads();
    if (threadIdx.x == 0) atomicAdd(hits, static_cast<int>(blockDim.x));
}

TEST_F(CpuRuntimeCalls, LaunchesOnAStreamThatIsNotLiveAreRefusedAndRunNothing) {
    cudaStream_t live = nullptr, gone = nullptr;
    ASSERT_EQ(cudaStreamCreate(&live), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(gone), cudaSuccess);
    int other = 0;
    const cudaStream_t made_up = reinterpret_cast<cudaStream_t>(&other);
    const struct {
        const char *what;
        cudaStream_t stream;
        cudaError_t want;
    } cases[] = {
        {"default stream", nullptr, cudaSuccess},
        {"cudaStreamLegacy", cudaStreamLegacy, cudaSuccess},
        {"cudaStreamPerThread", cudaStreamPerThread, cudaSuccess},
        {"created stream", live, cudaSuccess},
        {"destroyed stream", gone, cudaErrorInvalidResourceHandle},
        {"never created", made_up, cudaErrorInvalidResourceHandle},
    };
    for (const auto &c : cases) {
        for (void (*kernel)(int *) : {count_kf, count_after_barrier_kf}) {
            SCOPED_TRACE(c.what);
            int hits = 0;
            const std::uint64_t serial = ctl::last_launch().serial;
            zoruzaz::launch(zoruzaz::launch_options{0, c.stream}, kernel, 3, 64, &hits);
            EXPECT_EQ(cudaGetLastError(), c.want);
            EXPECT_EQ(hits, c.want == cudaSuccess ? 3 * 64 : 0);
            const ctl::launch_record r = ctl::last_launch();
            EXPECT_EQ(r.serial, serial + 1);
            EXPECT_EQ(r.ran, c.want == cudaSuccess);
        }
    }
    // The configuration is checked first, as the runtime does.
    int hits = 0;
    zoruzaz::launch(zoruzaz::launch_options{0, gone}, count_kf, 0, 64, &hits);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    zoruzaz::launch(zoruzaz::launch_options{0, gone}, count_kf, 1, 64, &hits);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(cudaStreamDestroy(live), cudaSuccess);
}

TEST_F(CpuRuntimeCalls, EventsRefuseWhatTheRuntimeRefuses) {
    cudaEvent_t a = nullptr, fresh = nullptr, untimed = nullptr, gone = nullptr;
    ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&fresh), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&gone), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(a), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(untimed), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(gone), cudaSuccess);
    ASSERT_EQ(cudaEventDestroy(gone), cudaSuccess);
    cudaStream_t dead = nullptr;
    ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);

    float ms = 123.0f;
    const struct {
        cudaEvent_t start, end;
    } untimeable[] = {{a, fresh},
                      {fresh, a},
                      {a, untimed},
                      {untimed, a},
                      {a, gone},
                      {gone, a},
                      {a, made_up_handle<cudaEvent_t>()}};
    for (const auto &c : untimeable) {
        EXPECT_EQ(cudaEventElapsedTime(&ms, c.start, c.end), cudaErrorInvalidResourceHandle);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    }
    EXPECT_EQ(ms, 123.0f);
    EXPECT_EQ(cudaEventElapsedTime(nullptr, a, a), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventElapsedTime(&ms, a, a), cudaSuccess);
    EXPECT_EQ(ms, 0.0f);

    EXPECT_EQ(cudaEventQuery(fresh), cudaSuccess); // never recorded: nothing to wait for
    EXPECT_EQ(cudaEventRecord(gone), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(a, dead), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventSynchronize(gone), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventDestroy(gone), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamWaitEvent(nullptr, a, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(nullptr, a, cudaEventWaitExternal), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(dead, a, 0), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamWaitEvent(nullptr, gone, 0), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventCreate(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventCreateWithFlags(&gone, 0x10), cudaErrorInvalidValue);
    EXPECT_EQ(cudaEventCreateWithFlags(&gone, cudaEventInterprocess), cudaErrorInvalidValue);
    cudaGetLastError();
    for (cudaEvent_t e : {a, fresh, untimed})
        EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

TEST_F(CpuRuntimeCalls, PinnedHostMemoryIsTrackedApartFromDeviceMemory) {
    float *pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 1000 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pinned) % 256, 0u);
    EXPECT_EQ(ctl::live_host_blocks(), host0 + 1);
    EXPECT_EQ(ctl::live_blocks(), blocks0);
    EXPECT_EQ(ctl::live_bytes(), bytes0); // not device memory: the capacity is untouched
    for (int i = 0; i < 1000; ++i)
        pinned[i] = static_cast<float>(i);
    float *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1000 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(d, pinned, 1000 * sizeof(float), cudaMemcpyHostToDevice),
              cudaSuccess);
    std::vector<float> back(1000);
    ASSERT_EQ(cudaMemcpy(back.data(), d, 1000 * sizeof(float), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(back[999], 999.0f);

    int local = 0;
    EXPECT_EQ(cudaFree(pinned), cudaErrorInvalidValue);     // not a device block
    EXPECT_EQ(cudaFreeHost(d), cudaErrorInvalidValue);      // not a pinned block
    EXPECT_EQ(cudaFreeHost(&local), cudaErrorInvalidValue); // never allocated
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaErrorInvalidValue); // freed twice
    EXPECT_EQ(cudaFreeHost(nullptr), cudaSuccess);
    void *none = &local;
    EXPECT_EQ(cudaMallocHost(&none, 0), cudaSuccess);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(cudaMallocHost(static_cast<void **>(nullptr), 8), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFree(d);
}

TEST_F(CpuRuntimeCalls, MemGetInfoIsTheCapacityLessTheLiveBytes) {
    ctl::set_capacity(bytes0 + (std::size_t(1) << 20));
    std::size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, bytes0 + (std::size_t(1) << 20));
    EXPECT_EQ(free, std::size_t(1) << 20);
    void *p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 1000), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, (std::size_t(1) << 20) - 1000);
    ctl::set_capacity(bytes0); // below the live total: nothing is free
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, 0u);
    EXPECT_EQ(total, bytes0);
    EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemGetInfo(&free, nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFree(p);
}

int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

TEST_F(CpuRuntimeCalls, DevicePropertiesDescribeTheStandIn) {
    ctl::set_capacity(std::size_t(3) << 30);
    cudaDeviceProp p;
    std::memset(&p, 0x5A, sizeof p);
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_STREQ(p.name, "zuvedevu3 CPU backend");
    EXPECT_EQ(p.warpSize, 32);
    EXPECT_EQ(p.maxThreadsPerBlock, 1024);
    EXPECT_EQ(p.maxThreadsDim[0], 1024);
    EXPECT_EQ(p.maxThreadsDim[1], 1024);
    EXPECT_EQ(p.maxThreadsDim[2], 64);
    EXPECT_EQ(p.maxGridSize[0], 2147483647);
    EXPECT_EQ(p.maxGridSize[1], 65535);
    EXPECT_EQ(p.maxGridSize[2], 65535);
    EXPECT_EQ(p.sharedMemPerBlock, 49152u);
    EXPECT_EQ(p.sharedMemPerBlock, zcpurt::limits::shared_bytes_per_block);
    EXPECT_EQ(p.totalConstMem, 65536u);
    EXPECT_EQ(p.regsPerBlock, 65536);
    EXPECT_EQ(p.major, 5);
    EXPECT_EQ(p.minor, 2);
    EXPECT_GT(p.clockRate, 0);
    EXPECT_EQ(p.multiProcessorCount, usable_cores());
    EXPECT_EQ(p.totalGlobalMem, std::size_t(3) << 30);
    EXPECT_EQ(p.unifiedAddressing, 1);
    EXPECT_EQ(p.concurrentKernels, 0);
    EXPECT_EQ(p.ECCEnabled, 0); // fields the host has no value for are 0, not left unset

    EXPECT_EQ(cudaGetDeviceProperties(&p, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(&p, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    ctl::set_device_count(2);
    EXPECT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
    cudaGetLastError();
}

// cudaMalloc sizes whose rounding up to the block alignment passes SIZE_MAX, and a size no
// machine's address space holds: each is out of memory and leaves the registry as it was, in
// the release build as under the sanitizers (whose test presets let the allocator return null).
TEST_F(CpuRuntimeCalls, SizesTheDeviceCannotHoldAreOutOfMemory) {
    ctl::set_capacity(SIZE_MAX);
    const std::size_t huge_page = std::size_t(2) << 20;
    const std::size_t sizes[] = {
        SIZE_MAX, SIZE_MAX - 100,
        SIZE_MAX - huge_page + 2, // the smallest size whose rounding wraps
        std::size_t(1) << 48,     // 256 TiB: more than a 47-bit user address space
    };
    for (std::size_t size : sizes) {
        int keep = 0;
        void *p = &keep;
        EXPECT_EQ(cudaMalloc(&p, size), cudaErrorMemoryAllocation) << size;
        EXPECT_EQ(p, &keep) << size;
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(ctl::live_blocks(), blocks0);
        EXPECT_EQ(ctl::live_bytes(), bytes0);
        EXPECT_EQ(cudaMallocHost(&p, size), cudaErrorMemoryAllocation) << size;
        EXPECT_EQ(p, &keep);
        EXPECT_EQ(ctl::live_host_blocks(), host0);
    }
    cudaGetLastError();
    // The reservation of a failed request is given back: the whole capacity is usable again.
    ctl::set_capacity(bytes0 + 4096);
    void *p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
    cudaFree(p);
}

TEST(CpuRuntimeReset, DestroysEveryAllocationStreamAndEvent) {
    ctl::reset();
    void *d1 = nullptr, *d2 = nullptr, *h = nullptr;
    ASSERT_EQ(cudaMalloc(&d1, 100), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d2, std::size_t(3) << 20), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&h, 100), cudaSuccess);
    cudaStream_t s = nullptr;
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    ctl::set_capacity(std::size_t(1) << 30);
    cudaSetDevice(5); // leaves a pending error
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);

    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(ctl::live_blocks(), 0u);
    EXPECT_EQ(ctl::live_bytes(), 0u);
    EXPECT_EQ(ctl::live_host_blocks(), 0u);
    EXPECT_EQ(cudaFree(d1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFreeHost(h), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(e), cudaErrorInvalidResourceHandle);
    int hits = 0;
    zoruzaz::launch(zoruzaz::launch_options{0, s}, count_after_barrier_kf, 2, 32, &hits);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(hits, 0);
    // Launches on the default stream run as before, blocks that synchronise too.
    zoruzaz::launch(count_after_barrier_kf, 2, 32, &hits);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(hits, 64);
    cudaGetLastError();
    // The test controls keep their settings; the device is usable at once.
    EXPECT_EQ(ctl::capacity(), std::size_t(1) << 30);
    ASSERT_EQ(cudaMalloc(&d1, 64), cudaSuccess);
    EXPECT_EQ(cudaMemset(d1, 0, 64), cudaSuccess);
    EXPECT_EQ(cudaFree(d1), cudaSuccess);
    EXPECT_EQ(ctl::live_blocks(), 0u);
    ctl::reset();
}

} // namespace
