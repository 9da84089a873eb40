// The stand-in's streams and events: handles checked on every call, asynchronous copies with the
// checks of their synchronous forms, events that measure the work between their records and
// refuse what the runtime refuses, and launches on a stream that is not live.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "cpu_runtime_fixture.h"

namespace {

namespace ctl = zcpurt::testctl;

using CpuRuntimeCalls = zztest::runtime_leak_test;

using zztest::made_up_handle;

void count_kf(int *hits) {
    atomicAdd(hits, 1);
}

// A block that synchronises (its threads run as fibers) counts its threads after a barrier.
void count_after_barrier_kf(int *hits) {
    __syncthreads();
    if (threadIdx.x == 0) atomicAdd(hits, static_cast<int>(blockDim.x));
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

} // namespace
