// The stand-in's errors as CUDA programs meet them: the codes, names and texts of the runtime's
// errors, the error code of each misuse, and a failed launch's error, held by the device and
// returned at the next synchronizing call.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include "cpu_runtime_fixture.h"
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;

using CpuRuntimeApi = zztest::runtime_leak_test;

using CpuRuntimeCalls = zztest::runtime_leak_test;

// No call returns it: a lambda in a table gives it when a side result was wrong.
constexpr cudaError_t wrong_side_result = static_cast<cudaError_t>(-1);

using zztest::made_up_handle;

__device__ int symbol_words[16];

__global__ void add_one_kf(int *p, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) p[i] += 1;
}

// Thread 0 leaves before the barrier the others wait at: the launch fails while it runs.
__global__ void deadlocking_kf() {
    if (threadIdx.x == 0) return;
    __syncthreads();
}

// Launches the failing kernel; its one stderr line is the deadlock report.
void failed_launch() {
    const std::string err = zztest::capture_stderr([] { zoruzaz::launch(deadlocking_kf, 2, 64); });
    EXPECT_NE(err.find("deadlock"), std::string::npos) << err;
}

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

TEST_F(CpuRuntimeApi, EachMisuseGivesTheRuntimesErrorCode) {
    int *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);
    char h[512] = {};
    std::vector<char> registered(4096);
    ASSERT_EQ(cudaHostRegister(registered.data(), registered.size(), cudaHostRegisterDefault),
              cudaSuccess);
    cudaEvent_t unrecorded = nullptr;
    ASSERT_EQ(cudaEventCreate(&unrecorded), cudaSuccess);
    cudaDeviceProp p;
    int v = 0;
    void *out = nullptr;
    const struct {
        const char *what;
        std::function<cudaError_t()> call;
        cudaError_t want;
    } cases[] = {
        {"cudaMalloc to a null pointer",
         [&] { return cudaMalloc(static_cast<void **>(nullptr), 8); }, cudaErrorInvalidValue},
        {"cudaFree of host memory", [&] { return cudaFree(h); }, cudaErrorInvalidValue},
        {"cudaMemcpy of an unknown kind",
         [&] { return cudaMemcpy(d, h, 4, static_cast<cudaMemcpyKind>(5)); },
         cudaErrorInvalidMemcpyDirection},
        {"cudaMemcpy of no bytes and an unknown kind",
         [&] { return cudaMemcpy(d, h, 0, static_cast<cudaMemcpyKind>(-1)); },
         cudaErrorInvalidMemcpyDirection},
        {"cudaMemcpy past the block", [&] { return cudaMemcpy(d, h, 257, cudaMemcpyHostToDevice); },
         cudaErrorInvalidValue},
        {"cudaMemset of host memory", [&] { return cudaMemset(h, 0, 4); }, cudaErrorInvalidValue},
        {"cudaSetDevice out of range", [&] { return cudaSetDevice(3); }, cudaErrorInvalidDevice},
        {"cudaGetDeviceCount without a device",
         [&] {
             ctl::set_device_count(0);
             int n = -1;
             const cudaError_t e = cudaGetDeviceCount(&n);
             ctl::set_device_count(1);
             return n == 0 ? e : wrong_side_result;
         },
         cudaErrorNoDevice},
        {"cudaStreamWaitEvent with an unknown flag",
         [&] { return cudaStreamWaitEvent(nullptr, unrecorded, 0x2u); }, cudaErrorInvalidValue},
        {"cudaGetDeviceProperties out of range", [&] { return cudaGetDeviceProperties(&p, 1); },
         cudaErrorInvalidDevice},
        {"cudaDeviceGetAttribute out of range",
         [&] { return cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, -1); },
         cudaErrorInvalidDevice},
        {"cudaDeviceGetAttribute to a null pointer",
         [&] { return cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0); },
         cudaErrorInvalidValue},
        {"cudaDeviceGetAttribute of an unknown attribute",
         [&] { return cudaDeviceGetAttribute(&v, static_cast<cudaDeviceAttr>(9999), 0); },
         cudaErrorInvalidValue},
        {"cudaSetDeviceFlags with two schedules",
         [&] { return cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield); },
         cudaErrorInvalidValue},
        {"cudaSetDeviceFlags with an unknown bit", [&] { return cudaSetDeviceFlags(0x100u); },
         cudaErrorInvalidValue},
        {"cudaGetDeviceFlags to a null pointer", [&] { return cudaGetDeviceFlags(nullptr); },
         cudaErrorInvalidValue},
        {"cudaStreamSynchronize of a made-up stream",
         [&] { return cudaStreamSynchronize(made_up_handle<cudaStream_t>()); },
         cudaErrorInvalidResourceHandle},
        {"cudaStreamDestroy of the default stream", [&] { return cudaStreamDestroy(nullptr); },
         cudaErrorInvalidResourceHandle},
        {"cudaEventSynchronize of a made-up event",
         [&] { return cudaEventSynchronize(made_up_handle<cudaEvent_t>()); },
         cudaErrorInvalidResourceHandle},
        {"cudaEventElapsedTime of unrecorded events",
         [&] {
             float ms = 0;
             return cudaEventElapsedTime(&ms, unrecorded, unrecorded);
         },
         cudaErrorInvalidResourceHandle},
        {"cudaMemcpyToSymbol past the variable",
         [&] { return cudaMemcpyToSymbol(symbol_words, h, 4, sizeof symbol_words - 3); },
         cudaErrorInvalidValue},
        {"cudaMemcpyToSymbol with the host as the device",
         [&] { return cudaMemcpyToSymbol(symbol_words, h, 4, 0, cudaMemcpyDeviceToHost); },
         cudaErrorInvalidMemcpyDirection},
        {"cudaMemcpyToSymbolAsync on a made-up stream",
         [&] {
             return cudaMemcpyToSymbolAsync(symbol_words, h, 4, 0, cudaMemcpyHostToDevice,
                                            made_up_handle<cudaStream_t>());
         },
         cudaErrorInvalidResourceHandle},
        {"cudaMemcpyFromSymbolAsync past the variable",
         [&] { return cudaMemcpyFromSymbolAsync(h, symbol_words, sizeof symbol_words + 1); },
         cudaErrorInvalidValue},
        {"cudaGetSymbolAddress to a null pointer",
         [&] { return cudaGetSymbolAddress(static_cast<void **>(nullptr), symbol_words); },
         cudaErrorInvalidValue},
        {"cudaGetSymbolSize to a null pointer",
         [&] { return cudaGetSymbolSize(nullptr, symbol_words); }, cudaErrorInvalidValue},
        {"cudaMemcpy2D with a width above the destination pitch",
         [&] { return cudaMemcpy2D(d, 16, h, 64, 32, 2, cudaMemcpyHostToDevice); },
         cudaErrorInvalidPitchValue},
        {"cudaMemcpy2D with a width above the source pitch",
         [&] { return cudaMemcpy2D(d, 64, h, 16, 32, 2, cudaMemcpyHostToDevice); },
         cudaErrorInvalidPitchValue},
        {"cudaMemcpy2D with a pitch above memPitch",
         [&] { return cudaMemcpy2D(h, std::size_t(1) << 31, h, 64, 32, 1, cudaMemcpyHostToHost); },
         cudaErrorInvalidPitchValue},
        {"cudaMemcpy2D of an unknown kind",
         [&] { return cudaMemcpy2D(d, 64, h, 64, 32, 2, static_cast<cudaMemcpyKind>(9)); },
         cudaErrorInvalidMemcpyDirection},
        {"cudaMemcpy2D with rows past the block",
         [&] { return cudaMemcpy2D(d, 64, h, 64, 32, 5, cudaMemcpyHostToDevice); },
         cudaErrorInvalidValue},
        {"cudaMemcpy2DAsync on a made-up stream",
         [&] {
             return cudaMemcpy2DAsync(d, 64, h, 64, 32, 2, cudaMemcpyHostToDevice,
                                      made_up_handle<cudaStream_t>());
         },
         cudaErrorInvalidResourceHandle},
        {"cudaHostAlloc with an unknown flag", [&] { return cudaHostAlloc(&out, 64, 0x10u); },
         cudaErrorInvalidValue},
        {"cudaHostRegister of a registered range",
         [&] { return cudaHostRegister(registered.data() + 8, 8, cudaHostRegisterDefault); },
         cudaErrorHostMemoryAlreadyRegistered},
        {"cudaHostRegister of I/O memory",
         [&] { return cudaHostRegister(h, sizeof h, cudaHostRegisterIoMemory); },
         cudaErrorNotSupported},
        {"cudaHostRegister of no bytes", [&] { return cudaHostRegister(h, 0, 0); },
         cudaErrorInvalidValue},
        {"cudaHostUnregister of unregistered memory", [&] { return cudaHostUnregister(h); },
         cudaErrorHostMemoryNotRegistered},
        {"cudaFreeHost of registered memory", [&] { return cudaFreeHost(registered.data()); },
         cudaErrorInvalidValue},
        {"cudaHostGetDevicePointer of ordinary memory",
         [&] { return cudaHostGetDevicePointer(&out, h, 0); }, cudaErrorInvalidValue},
        {"cudaHostGetDevicePointer with flags",
         [&] { return cudaHostGetDevicePointer(&out, registered.data(), 1); },
         cudaErrorInvalidValue},
        {"cudaRuntimeGetVersion to a null pointer", [&] { return cudaRuntimeGetVersion(nullptr); },
         cudaErrorInvalidValue},
        {"cudaDriverGetVersion to a null pointer", [&] { return cudaDriverGetVersion(nullptr); },
         cudaErrorInvalidValue},
        {"cudaFuncSetAttribute of a null kernel",
         [&] {
             return cudaFuncSetAttribute(static_cast<const void *>(nullptr),
                                         cudaFuncAttributeMaxDynamicSharedMemorySize, 0);
         },
         cudaErrorInvalidDeviceFunction},
        {"cudaFuncSetAttribute above the opt-in limit",
         [&] {
             return cudaFuncSetAttribute(add_one_kf, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                         98304 + 1);
         },
         cudaErrorInvalidValue},
        {"cudaFuncSetAttribute with a carveout above 100",
         [&] {
             return cudaFuncSetAttribute(add_one_kf, cudaFuncAttributePreferredSharedMemoryCarveout,
                                         101);
         },
         cudaErrorInvalidValue},
        {"cudaFuncGetAttributes to a null pointer",
         [&] { return cudaFuncGetAttributes(nullptr, add_one_kf); }, cudaErrorInvalidValue},
        {"cudaOccupancyMaxActiveBlocksPerMultiprocessor of no threads",
         [&] { return cudaOccupancyMaxActiveBlocksPerMultiprocessor(&v, add_one_kf, 0, 0); },
         cudaErrorInvalidValue},
        {"cudaLaunchKernel of a null kernel",
         [&] {
             void (*none)(int *, int) = nullptr;
             return cudaLaunchKernel(none, dim3(1), dim3(1), nullptr);
         },
         cudaErrorInvalidDeviceFunction},
        {"cudaLaunchKernel without arguments",
         [&] { return cudaLaunchKernel(add_one_kf, dim3(1), dim3(1), nullptr); },
         cudaErrorInvalidValue},
        {"cudaLaunchKernel of 1025 threads",
         [&] {
             int n = 0;
             void *args[] = {&d, &n};
             return cudaLaunchKernel(add_one_kf, dim3(1), dim3(1025), args);
         },
         cudaErrorInvalidConfiguration},
        {"cudaLaunchKernel with 48 KiB + 1 of shared memory, no opt-in",
         [&] {
             int n = 0;
             void *args[] = {&d, &n};
             return cudaLaunchKernel(add_one_kf, dim3(1), dim3(1), args, 49153);
         },
         cudaErrorInvalidConfiguration},
    };
    for (const auto &c : cases) {
        cudaGetLastError();
        EXPECT_EQ(c.call(), c.want) << c.what;
        EXPECT_EQ(cudaPeekAtLastError(), c.want) << c.what << ": peeked";
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what << ": still there after the peek";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": cleared by the read";
    }
    EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(unrecorded), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(CpuRuntimeApi, TheNextSynchronizingCallReturnsAFailedLaunchsError) {
    cudaStream_t s = nullptr;
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, s), cudaSuccess);
    const struct {
        const char *name;
        std::function<cudaError_t()> sync;
    } calls[] = {
        {"cudaDeviceSynchronize", [] { return cudaDeviceSynchronize(); }},
        {"cudaStreamSynchronize(0)", [] { return cudaStreamSynchronize(nullptr); }},
        {"cudaStreamSynchronize(s)", [&] { return cudaStreamSynchronize(s); }},
        {"cudaStreamSynchronize(cudaStreamPerThread)",
         [] { return cudaStreamSynchronize(cudaStreamPerThread); }},
        {"cudaStreamQuery(s)", [&] { return cudaStreamQuery(s); }},
        {"cudaEventSynchronize", [&] { return cudaEventSynchronize(e); }},
        {"cudaEventQuery", [&] { return cudaEventQuery(e); }},
    };
    for (const auto &c : calls) {
        failed_launch();
        // The launch has run when it returns: its error is already the last error...
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
        // ... and the next synchronizing call returns it, and records it, after the read.
        EXPECT_EQ(c.sync(), cudaErrorLaunchFailure) << c.name;
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
        // Reported once: the stand-in runs on.
        EXPECT_EQ(c.sync(), cudaSuccess) << c.name;
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
    }
    // A handle that is not valid is refused and leaves the failure for the next call.
    failed_launch();
    cudaGetLastError();
    EXPECT_EQ(cudaStreamSynchronize(made_up_handle<cudaStream_t>()),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorLaunchFailure);
    // Two failures before a synchronize: the first is the one reported, once.
    failed_launch();
    failed_launch();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
}

TEST_F(CpuRuntimeApi, AFailureIsTheDevicesAndOnlyExecutionErrorsAreHeld) {
    // Launched on another host thread, reported to this one, as a context is shared.
    std::thread([] {
        failed_launch();
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    }).join();
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    // A refused launch is the launch's own error, not one of a running kernel.
    zoruzaz::launch(deadlocking_kf, 1, 2048);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // cudaDeviceReset drops a failure no synchronize has reported.
    failed_launch();
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

} // namespace
