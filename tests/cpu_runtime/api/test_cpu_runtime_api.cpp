// The stand-in's runtime calls as CUDA programs use them: the error code of each misuse, a failed
// launch's error at the next synchronizing call, memory info bounded by the machine, device
// attributes and flags, host allocation and registration, pitched and symbol copies, versions,
// kernel attributes (dynamic shared memory above 48 KiB), occupancy and cudaLaunchKernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zuvedevu3/core/dizad_backend.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_profiler.h>
#include "cpu_runtime_fixture.h"
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;

using CpuRuntimeApi = zztest::runtime_leak_test;

// No call returns it: a lambda in a table gives it when a side result was wrong.
constexpr cudaError_t wrong_side_result = static_cast<cudaError_t>(-1);

using zztest::made_up_handle;

// 64 bytes that several tests copy to and from. Offsets into it are in bytes: the misuse row that
// writes 4 bytes at offset 61 would end at 65 and is refused. It outlives a test, so a test that
// relies on its contents must set them first.
__device__ int symbol_words[16];

// Adds one to each of the first n elements. Threads with an index of n or more do nothing, so a
// launch may have more threads than elements. Each index belongs to one thread, so the plain
// increment has no race.
__global__ void add_one_kf(int *p, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) p[i] += 1;
}

// Runs one wrong call at a time and checks its return value, then the last error through a peek, a
// read and a second read. The rows share d, h, the registered range and the event, so a row must
// leave these as it found them.
TEST_F(CpuRuntimeApi, EachMisuseGivesTheRuntimesErrorCode) {
    int *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);
    // Larger than the 256-byte block at d, so a copy of 257 bytes is refused for the device side
    // and not for this buffer.
    char h[512] = {};
    std::vector<char> registered(4096);
    // Stays registered for the whole table, because the rows on double registration, on freeing
    // registered memory and on device pointer flags need such a range.
    ASSERT_EQ(cudaHostRegister(registered.data(), registered.size(), cudaHostRegisterDefault),
              cudaSuccess);
    // Created but never recorded, so it is a valid handle with no time to measure from.
    cudaEvent_t unrecorded = nullptr;
    ASSERT_EQ(cudaEventCreate(&unrecorded), cudaSuccess);
    cudaDeviceProp p;
    int v = 0;
    void *out = nullptr;
    // The calls are stored as closures and run later in the loop, with the last error cleared in
    // between. Running them while the table is built would mix up their errors.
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
             // The count goes back to 1 before the closure returns, because the rows after it need
             // a device. The call must also write 0 to n although it returns an error, otherwise
             // the row gives wrong_side_result and fails.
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
             // Range and direction are valid here, so the stream handle is the only thing left to
             // refuse.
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
             // Two rows of 32 bytes at a pitch of 64 span 64 + 32 = 96 bytes and fit in d, so only
             // the stream is wrong. The row before asks for five rows, 4 * 64 + 32 = 288 bytes,
             // which pass the end of the 256-byte block.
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
             // 98304 bytes is 96 KiB, the value the device attribute test expects as the opt-in
             // limit. One byte more is refused.
             return cudaFuncSetAttribute(add_one_kf, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                         98304 + 1);
         },
         cudaErrorInvalidValue},
        {"cudaFuncSetAttribute with a carveout above 100",
         [&] {
             // The carveout is a percentage, so 100 is its highest value.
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
             // A typed null pointer gives the launch template its parameter types. The argument
             // array is null as well, and the expected code shows that the missing kernel is what
             // gets reported.
             void (*none)(int *, int) = nullptr;
             return cudaLaunchKernel(none, dim3(1), dim3(1), nullptr);
         },
         cudaErrorInvalidDeviceFunction},
        {"cudaLaunchKernel without arguments",
         [&] { return cudaLaunchKernel(add_one_kf, dim3(1), dim3(1), nullptr); },
         cudaErrorInvalidValue},
        {"cudaLaunchKernel of 1025 threads",
         [&] {
             // The arguments are complete and n is 0, so the size of the block is the only error
             // and the kernel would write nothing even if it ran.
             int n = 0;
             void *args[] = {&d, &n};
             return cudaLaunchKernel(add_one_kf, dim3(1), dim3(1025), args);
         },
         cudaErrorInvalidConfiguration},
        {"cudaLaunchKernel with 48 KiB + 1 of shared memory, no opt-in",
         [&] {
             // 49153 is 48 * 1024 + 1, one byte above what a kernel may have before its limit is
             // raised with cudaFuncSetAttribute.
             int n = 0;
             void *args[] = {&d, &n};
             return cudaLaunchKernel(add_one_kf, dim3(1), dim3(1), args, 49153);
         },
         cudaErrorInvalidConfiguration},
    };
    for (const auto &c : cases) {
        // Clears whatever the setup or the previous row left, so the checks below see only the
        // error of this call.
        cudaGetLastError();
        EXPECT_EQ(c.call(), c.want) << c.what;
        // A peek must not clear the error: the read after it still has to find it, and only the
        // second read finds success.
        EXPECT_EQ(cudaPeekAtLastError(), c.want) << c.what << ": peeked";
        EXPECT_EQ(cudaGetLastError(), c.want) << c.what << ": still there after the peek";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.what << ": cleared by the read";
    }
    // The range must be unregistered while the vector still owns its memory, so this comes before
    // the end of the test.
    EXPECT_EQ(cudaHostUnregister(registered.data()), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(unrecorded), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// Thread 0 leaves before the barrier the others wait at: the launch fails while it runs.
__global__ void deadlocking_kf() {
    // Only a block of two or more threads can fail this way. With a single thread there is just
    // thread 0, which returns and leaves nobody waiting.
    if (threadIdx.x == 0) return;
    __syncthreads();
}

// Launches the failing kernel; its one stderr line is the deadlock report.
void failed_launch() {
    // The capture keeps the report out of the test output and lets its text be checked. The last
    // error stays set, so the caller has to read or clear it.
    const std::string err = zztest::capture_stderr([] { zoruzaz::launch(deadlocking_kf, 2, 64); });
    EXPECT_NE(err.find("deadlock"), std::string::npos) << err;
}

// A kernel that fails while running is reported in two places: as the last error of the launching
// thread, and once more by the next synchronizing call. Each kind of synchronizing call gets its
// own failure and must deliver it once.
TEST_F(CpuRuntimeApi, TheNextSynchronizingCallReturnsAFailedLaunchsError) {
    cudaStream_t s = nullptr;
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    // Recorded before any launch has failed, yet waiting for this event or querying it must still
    // report a later failure of the device.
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
        // Each round needs a fresh failure, because the first synchronizing call of the previous
        // round used up its own.
        failed_launch();
        // The launch has run when it returns: its error is already the last error...
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
        // ... and the next synchronizing call returns it, and records it, after the read.
        EXPECT_EQ(c.sync(), cudaErrorLaunchFailure) << c.name;
        // The read above had cleared the last error, so finding it again shows that the
        // synchronizing call recorded it as well as returning it.
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << c.name;
        // Reported once: the stand-in runs on.
        EXPECT_EQ(c.sync(), cudaSuccess) << c.name;
        // The failure is held once for the whole device and not once for each stream or event, so
        // a different synchronizing call finds nothing either.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << c.name;
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.name;
    }
    // A handle that is not valid is refused and leaves the failure for the next call.
    failed_launch();
    // Clears only the last error. The failure held for the next synchronizing call is separate and
    // survives this read.
    cudaGetLastError();
    EXPECT_EQ(cudaStreamSynchronize(made_up_handle<cudaStream_t>()),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorLaunchFailure);
    // Two failures before a synchronize: the first is the one reported, once.
    failed_launch();
    // The second failure must not queue behind the first, or the second synchronize below would
    // return an error.
    failed_launch();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
}

// Separates two kinds of state: the last error belongs to a host thread, while a failure waiting
// for a synchronize belongs to the device and reaches whichever thread synchronizes next.
TEST_F(CpuRuntimeApi, AFailureIsTheDevicesAndOnlyExecutionErrorsAreHeld) {
    // Launched on another host thread, reported to this one, as a context is shared.
    std::thread([] {
        // Reading the last error in this thread clears only this thread's copy. The failure of the
        // device is still pending after the join.
        failed_launch();
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    }).join();
    // The launching thread had the error recorded for it, this one did not. A peek is used so that
    // the check changes nothing.
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    // A refused launch is the launch's own error, not one of a running kernel.
    zoruzaz::launch(deadlocking_kf, 1, 2048);
    // 2048 threads exceed the limit of 1024, so the kernel never starts and there is no failure to
    // hold for the synchronize that follows.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // cudaDeviceReset drops a failure no synchronize has reported.
    failed_launch();
    // The failed launch also set the last error of this thread. The final read of this test
    // expects success, so the reset must clear that error together with the held failure.
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Bytes of a /proc/meminfo line, 0 where there is none.
std::size_t meminfo(const char *key) {
    // Goes through the file line by line and converts the matching value from kB. A line
    // "MemTotal: 16 kB" would give 16 * 1024 = 16384. The key is given without its colon.
    std::FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    std::size_t bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        char name[64];
        // The first conversion stops at the colon and takes at most 63 characters, which leaves
        // room for the terminator in name. Both conversions must succeed, so a line of another
        // form is skipped.
        if (std::sscanf(line, "%63[^:]: %llu", name, &kb) == 2 && std::strcmp(name, key) == 0)
            bytes = static_cast<std::size_t>(kb) * 1024;
    }
    std::fclose(f);
    return bytes;
}

// The reported total must be the smaller of the configured capacity and the machine's memory, and
// the free size must respect both the capacity left and what the system has available at that
// moment.
TEST_F(CpuRuntimeApi, MemGetInfoReportsWhatTheMachineCanGive) {
    const std::size_t machine_total = meminfo("MemTotal");
    ASSERT_GT(machine_total, 0u) << "no /proc/meminfo";
    // One fixed budget of 1 TiB, one of half the machine, and one that leaves only 4096 bytes
    // beyond bytes0. Between them they make either the machine or the budget the limit that
    // counts.
    const std::size_t budgets[] = {std::size_t(1) << 40, machine_total / 2, bytes0 + 4096};
    for (const std::size_t budget : budgets) {
        ctl::set_capacity(budget);
        std::size_t free = 0, total = 0;
        // Read on both sides of the call, because other processes change the figure while the test
        // runs.
        const std::size_t available_before = meminfo("MemAvailable");
        ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
        const std::size_t available_after = meminfo("MemAvailable");
        EXPECT_EQ(total, std::min(budget, machine_total)) << budget;
        const std::size_t left = budget - bytes0;
        // MemAvailable moves with the machine's other work: free lies between its readings
        // (where those are below the budget), and never above the budget's remainder.
        EXPECT_LE(free, left) << budget;
        EXPECT_LE(free, std::max(available_before, available_after)) << budget;
        // With the last budget left is 4096. If the machine has more than that available, this
        // bound and the first one together force free to be exactly 4096.
        EXPECT_GE(free, std::min({left, available_before, available_after})) << budget;
        cudaDeviceProp p;
        ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
        // Device properties must follow the capacity in force when they are asked for, so they are
        // read again for each budget.
        EXPECT_EQ(p.totalGlobalMem, total) << budget;
    }
}

// Checks each attribute twice: its enumerator must have the number given in the table, and its
// value must equal the matching field of the device properties. An attribute without a field has a
// literal value instead.
TEST_F(CpuRuntimeApi, DeviceAttributesHaveTheRuntimesNumbersAndThePropertiesValues) {
    cudaDeviceProp p;
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    const struct {
        cudaDeviceAttr attr;
        int number;
        // Wide enough for the size fields, which are cast to it. The queried value is an int and
        // is widened for the comparison.
        long long want;
    } cases[] = {
        {cudaDevAttrMaxThreadsPerBlock, 1, p.maxThreadsPerBlock},
        {cudaDevAttrMaxBlockDimX, 2, p.maxThreadsDim[0]},
        {cudaDevAttrMaxBlockDimY, 3, p.maxThreadsDim[1]},
        {cudaDevAttrMaxBlockDimZ, 4, p.maxThreadsDim[2]},
        {cudaDevAttrMaxGridDimX, 5, p.maxGridSize[0]},
        {cudaDevAttrMaxGridDimY, 6, p.maxGridSize[1]},
        {cudaDevAttrMaxGridDimZ, 7, p.maxGridSize[2]},
        {cudaDevAttrMaxSharedMemoryPerBlock, 8, static_cast<long long>(p.sharedMemPerBlock)},
        {cudaDevAttrTotalConstantMemory, 9, static_cast<long long>(p.totalConstMem)},
        {cudaDevAttrWarpSize, 10, p.warpSize},
        {cudaDevAttrMaxPitch, 11, static_cast<long long>(p.memPitch)},
        {cudaDevAttrMaxRegistersPerBlock, 12, p.regsPerBlock},
        {cudaDevAttrClockRate, 13, p.clockRate},
        {cudaDevAttrTextureAlignment, 14, static_cast<long long>(p.textureAlignment)},
        {cudaDevAttrGpuOverlap, 15, p.deviceOverlap},
        {cudaDevAttrMultiProcessorCount, 16, p.multiProcessorCount},
        {cudaDevAttrKernelExecTimeout, 17, p.kernelExecTimeoutEnabled},
        {cudaDevAttrIntegrated, 18, p.integrated},
        {cudaDevAttrCanMapHostMemory, 19, p.canMapHostMemory},
        {cudaDevAttrComputeMode, 20, cudaComputeModeDefault},
        {cudaDevAttrConcurrentKernels, 31, p.concurrentKernels},
        {cudaDevAttrEccEnabled, 32, p.ECCEnabled},
        {cudaDevAttrPciBusId, 33, p.pciBusID},
        {cudaDevAttrPciDeviceId, 34, p.pciDeviceID},
        {cudaDevAttrMemoryClockRate, 36, p.memoryClockRate},
        {cudaDevAttrGlobalMemoryBusWidth, 37, p.memoryBusWidth},
        {cudaDevAttrL2CacheSize, 38, p.l2CacheSize},
        {cudaDevAttrMaxThreadsPerMultiProcessor, 39, p.maxThreadsPerMultiProcessor},
        {cudaDevAttrAsyncEngineCount, 40, p.asyncEngineCount},
        {cudaDevAttrUnifiedAddressing, 41, p.unifiedAddressing},
        {cudaDevAttrPciDomainId, 50, p.pciDomainID},
        {cudaDevAttrTexturePitchAlignment, 51, static_cast<long long>(p.texturePitchAlignment)},
        {cudaDevAttrComputeCapabilityMajor, 75, p.major},
        {cudaDevAttrComputeCapabilityMinor, 76, p.minor},
        {cudaDevAttrMaxSharedMemoryPerMultiprocessor, 81,
         static_cast<long long>(p.sharedMemPerMultiprocessor)},
        {cudaDevAttrMaxRegistersPerMultiprocessor, 82, p.regsPerMultiprocessor},
        {cudaDevAttrManagedMemory, 83, p.managedMemory},
        {cudaDevAttrIsMultiGpuBoard, 84, p.isMultiGpuBoard},
        {cudaDevAttrConcurrentManagedAccess, 89, p.concurrentManagedAccess},
        {cudaDevAttrMaxSharedMemoryPerBlockOptin, 97,
         static_cast<long long>(p.sharedMemPerBlockOptin)},
        {cudaDevAttrMaxBlocksPerMultiprocessor, 106, p.maxBlocksPerMultiProcessor},
        // No field: what the host is.
        {cudaDevAttrHostNativeAtomicSupported, 86, 1},
        {cudaDevAttrPageableMemoryAccess, 88, 1},
        {cudaDevAttrCanUseHostPointerForRegisteredMem, 91, 1},
        {cudaDevAttrHostRegisterSupported, 99, 1},
        {cudaDevAttrStreamPrioritiesSupported, 78, 0},
        {cudaDevAttrCooperativeLaunch, 95, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(static_cast<int>(c.attr), c.number);
        // An unlikely starting value, so a call that reports success without writing anything
        // fails the comparison.
        int v = -12345;
        ASSERT_EQ(cudaDeviceGetAttribute(&v, c.attr, 0), cudaSuccess) << c.number;
        EXPECT_EQ(v, c.want) << c.number;
    }
    // The values the properties document, so the two cannot agree on a wrong one.
    EXPECT_EQ(p.sharedMemPerBlockOptin, 98304u);
    EXPECT_EQ(p.computeMode, cudaComputeModeDefault);
    EXPECT_EQ(static_cast<int>(cudaComputeModeExclusiveProcess), 3);
    // Ordinal 1 becomes valid only now, and the second device must answer attribute queries as the
    // first does.
    ctl::set_device_count(2);
    int v = 0;
    EXPECT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrWarpSize, 1), cudaSuccess);
    EXPECT_EQ(v, 32);
}

// Sets flags one combination after another and reads them back each time, then checks that a
// second device has flags of its own and that another host thread sees the same ones.
TEST_F(CpuRuntimeApi, DeviceFlagsAreKeptPerDeviceAsSet) {
    // Not the default value, so the first check fails if the call writes nothing.
    unsigned f = 99;
    ASSERT_EQ(cudaGetDeviceFlags(&f), cudaSuccess);
    EXPECT_EQ(f, cudaDeviceScheduleAuto);
    // At most one scheduling choice may be set, while the other known flags combine freely. Spin
    // together with blocking sync is refused, so is the mask that covers all the scheduling bits,
    // and so is the unknown bit 0x20.
    const struct {
        unsigned flags;
        bool accepted;
    } cases[] = {
        {cudaDeviceScheduleAuto, true},
        {cudaDeviceScheduleSpin, true},
        {cudaDeviceScheduleYield | cudaDeviceMapHost, true},
        {cudaDeviceScheduleBlockingSync | cudaDeviceLmemResizeToMax, true},
        {cudaDeviceMapHost | cudaDeviceLmemResizeToMax | cudaDeviceSyncMemops, true},
        {cudaDeviceScheduleSpin | cudaDeviceScheduleBlockingSync, false},
        {cudaDeviceScheduleMask, false},
        {0x20u, false},
    };
    unsigned last_set = cudaDeviceScheduleAuto;
    for (const auto &c : cases) {
        EXPECT_EQ(cudaSetDeviceFlags(c.flags), c.accepted ? cudaSuccess : cudaErrorInvalidValue)
            << c.flags;
        // Only accepted flags move the expected value. After the three refused rows at the end of
        // the table it is still the one from the fifth row.
        if (c.accepted) last_set = c.flags;
        ASSERT_EQ(cudaGetDeviceFlags(&f), cudaSuccess);
        EXPECT_EQ(f, last_set) << c.flags; // a refused call changes nothing
    }
    // Another device has its own; the setting is the device's, seen from every host thread.
    ctl::set_device_count(2);
    // Device 1 has never had its flags set, so it must show the default and not the flags just
    // given to device 0.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceFlags(&f), cudaSuccess);
    EXPECT_EQ(f, cudaDeviceScheduleAuto);
    ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleYield), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    unsigned other = 0;
    // The current device belongs to the host thread, and a new thread starts on device 0. It must
    // therefore see the flags of that device and not the yield schedule set on device 1.
    std::thread([&] { cudaGetDeviceFlags(&other); }).join();
    EXPECT_EQ(other, last_set);
    cudaGetLastError();
}

// Host memory, either allocated through the runtime or registered afterwards, must be usable by a
// kernel at its own address. The second half covers how registered ranges may lie next to each
// other and which addresses are accepted.
TEST_F(CpuRuntimeApi, HostAllocatedAndRegisteredMemoryIsMappedForKernels) {
    const unsigned alloc_flags[] = {
        cudaHostAllocDefault, cudaHostAllocPortable, cudaHostAllocMapped,
        cudaHostAllocMapped | cudaHostAllocWriteCombined | cudaHostAllocPortable};
    for (const unsigned fl : alloc_flags) {
        int *h = nullptr;
        ASSERT_EQ(cudaHostAlloc(&h, 100 * sizeof(int), fl), cudaSuccess) << fl;
        // The block is counted apart from device blocks, and host0 is the count to which it must
        // return after the free.
        EXPECT_EQ(ctl::live_host_blocks(), host0 + 1);
        std::fill(h, h + 100, 7);
        int *dp = nullptr;
        ASSERT_EQ(cudaHostGetDevicePointer(&dp, h + 10, 0), cudaSuccess) << fl;
        EXPECT_EQ(dp, h + 10); // unified addressing: the same address, inside the block too
        // The kernel starts at h + 10 and has 90 elements, so it ends at h[99]. The other 38 of
        // the 128 threads do nothing.
        zoruzaz::launch(add_one_kf, 1, 128, dp, 90);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        // The element just before the pointer passed to the kernel keeps its 7, while the first
        // and last elements it covers become 8.
        EXPECT_EQ(h[9], 7) << fl;
        EXPECT_EQ(h[10], 8) << fl;
        EXPECT_EQ(h[99], 8) << fl;
        EXPECT_EQ(cudaFreeHost(h), cudaSuccess);
        EXPECT_EQ(ctl::live_host_blocks(), host0);
    }
    // A request for no bytes succeeds with a null pointer, so there is no block to free
    // afterwards.
    void *none = nullptr;
    EXPECT_EQ(cudaHostAlloc(&none, 0, cudaHostAllocDefault), cudaSuccess);
    EXPECT_EQ(none, nullptr);

    // Registered ranges: overlap is refused however it falls; adjacent ranges are separate.
    std::vector<char> buf(1 << 16);
    char *const b = buf.data();
    // Registers bytes 4096 to 8191 first, so the rows below can hit this range from each side.
    ASSERT_EQ(cudaHostRegister(b + 4096, 4096, cudaHostRegisterMapped), cudaSuccess);
    // Ranges include their start and exclude their end. Offset 4000 with 200 bytes reaches 4200
    // and crosses the start at 4096, while offset 0 with 4096 bytes stops right at it and is
    // accepted.
    const struct {
        std::ptrdiff_t offset;
        std::size_t size;
        cudaError_t want;
    } ranges[] = {
        {4096, 4096, cudaErrorHostMemoryAlreadyRegistered}, // the same
        {5000, 10, cudaErrorHostMemoryAlreadyRegistered},   // inside
        {4000, 200, cudaErrorHostMemoryAlreadyRegistered},  // over its start
        {8000, 500, cudaErrorHostMemoryAlreadyRegistered},  // over its end
        {0, 20000, cudaErrorHostMemoryAlreadyRegistered},   // around it
        {0, 4096, cudaSuccess},                             // just before
        {8192, 4096, cudaSuccess},                          // just after
    };
    for (const auto &r : ranges)
        EXPECT_EQ(cudaHostRegister(b + r.offset, r.size, cudaHostRegisterDefault), r.want)
            << r.offset << " + " << r.size;
    // The middle range and its two neighbours stay three separate entries. Touching ranges are not
    // merged, which is why each is unregistered by its own start below.
    EXPECT_EQ(ctl::registered_host_ranges(), 3u);
    int *dp = nullptr;
    // The last four bytes of the range that runs from 8192 up to 12288. Address 12288 is already
    // outside it and outside the other two.
    ASSERT_EQ(cudaHostGetDevicePointer(&dp, b + 8192 + 4092, 0), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<char *>(dp), b + 8192 + 4092);
    EXPECT_EQ(cudaHostGetDevicePointer(&dp, b + 12288, 0), cudaErrorInvalidValue); // one past
    EXPECT_EQ(cudaHostUnregister(b + 4097), cudaErrorHostMemoryNotRegistered);     // not its start
    // Takes the starts in rising order. The repeat for offset 0 afterwards must fail, because its
    // entry is gone.
    for (const std::ptrdiff_t start : {0, 4096, 8192})
        EXPECT_EQ(cudaHostUnregister(b + start), cudaSuccess) << start;
    EXPECT_EQ(cudaHostUnregister(b), cudaErrorHostMemoryNotRegistered); // twice
    EXPECT_EQ(ctl::registered_host_ranges(), 0u);

    // Pinned blocks count as registered: registering inside one is refused.
    void *pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 256), cudaSuccess);
    EXPECT_EQ(cudaHostRegister(static_cast<char *>(pinned) + 16, 16, 0),
              cudaErrorHostMemoryAlreadyRegistered);
    // The refused registration must leave the pinned block as it was, so the normal free still
    // works.
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
    cudaGetLastError();
}

// Calls cudaDeviceReset while a range is registered. Registering the same range again succeeds
// only if the reset removed the first entry, and the vector's contents show that the memory itself
// was not touched.
TEST(CpuRuntimeApiReset, DropsRegistrationsButNotTheMemory) {
    std::vector<int> buf(64, 3);
    ASSERT_EQ(cudaHostRegister(buf.data(), buf.size() * sizeof(int), 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(ctl::registered_host_ranges(), 0u);
    EXPECT_EQ(cudaHostRegister(buf.data(), buf.size() * sizeof(int), 0), cudaSuccess);
    EXPECT_EQ(cudaHostUnregister(buf.data()), cudaSuccess);
    EXPECT_EQ(buf[63], 3);
}

// Copies a small rectangle to the device and back between buffers of different pitch, through the
// plain and the stream form. The bytes between the rows are filled beforehand, so a write outside
// a row is visible.
TEST_F(CpuRuntimeApi, PitchedCopiesMoveRowsAndLeaveTheGapsAlone) {
    // Each row has 24 bytes of data. That leaves a gap of 16 bytes to a row on the host and 40 on
    // the device, so mixing up the two pitches moves data to the wrong place.
    const std::size_t width = 24, height = 5, hpitch = 40, dpitch = 64;
    std::vector<unsigned char> src(hpitch * height), back(hpitch * height, 0xEE);
    // The buffer has 200 bytes, and because 7 is odd the values i * 7 + 1 do not repeat within 256
    // bytes. Each source byte is therefore distinct, and a misplaced one cannot pass for the right
    // one.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    unsigned char *d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, dpitch * height), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 0xAB, dpitch * height), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    // Both forms take the same parameters here, so the checks below are written once. The row size
    // and count are captured, and the asynchronous form adds the stream s.
    const struct {
        const char *name;
        std::function<cudaError_t(void *, std::size_t, const void *, std::size_t, cudaMemcpyKind)>
            copy;
    } forms[] = {
        {"cudaMemcpy2D",
         [&](void *to, std::size_t tp, const void *from, std::size_t fp, cudaMemcpyKind k) {
             return cudaMemcpy2D(to, tp, from, fp, width, height, k);
         }},
        {"cudaMemcpy2DAsync",
         [&](void *to, std::size_t tp, const void *from, std::size_t fp, cudaMemcpyKind k) {
             return cudaMemcpy2DAsync(to, tp, from, fp, width, height, k, s);
         }},
    };
    for (const auto &f : forms) {
        ASSERT_EQ(f.copy(d, dpitch, src.data(), hpitch, cudaMemcpyHostToDevice), cudaSuccess)
            << f.name;
        std::vector<unsigned char> dev(dpitch * height);
        // Reads the whole device block with a plain copy, gaps included, since a pitched copy
        // would leave the gaps out.
        ASSERT_EQ(cudaMemcpy(dev.data(), d, dev.size(), cudaMemcpyDeviceToHost), cudaSuccess);
        // The two sides use different pitches: byte 3 of row 2 is dev[2 * 64 + 3] = dev[131] and
        // comes from src[2 * 40 + 3] = src[83]. From column 24 on the byte must still be 0xAB.
        for (std::size_t r = 0; r < height; ++r)
            for (std::size_t c = 0; c < dpitch; ++c)
                EXPECT_EQ(dev[r * dpitch + c], c < width ? src[r * hpitch + c] : 0xAB)
                    << f.name << " row " << r << " byte " << c;
        // Refilled for each form, otherwise the result of the first would hide a second copy that
        // did nothing.
        std::fill(back.begin(), back.end(), 0xEE);
        // The host vector is checked right after the call with no synchronize on s, so for the
        // asynchronous form the data must be there when the call returns.
        ASSERT_EQ(f.copy(back.data(), hpitch, d, dpitch, cudaMemcpyDeviceToHost), cudaSuccess);
        for (std::size_t i = 0; i < back.size(); ++i)
            EXPECT_EQ(back[i], i % hpitch < width ? src[i] : 0xEE) << f.name << " byte " << i;
    }
    // The last row may end before the pitch does: the span is pitch * (height - 1) + width.
    EXPECT_EQ(cudaMemcpy2D(d + dpitch - width, dpitch, src.data(), hpitch, width, height,
                           cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(d + dpitch - width + 1, dpitch, src.data(), hpitch, width, height,
                           cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    // No width or no rows means there is nothing to copy, which is a success and not an error. The
    // null destination further down is refused because it does come with a row to copy.
    EXPECT_EQ(cudaMemcpy2D(d, dpitch, src.data(), hpitch, 0, height, cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(d, dpitch, src.data(), hpitch, width, 0, cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy2D(nullptr, dpitch, src.data(), hpitch, width, 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
    cudaFree(d);
}

// Large copies (written to memory directly) move exactly their bytes whatever the alignment of
// either end and the length's remainder, in every direction, and leave the bytes around the
// destination alone; a device-to-device copy within one block whose ends overlap still moves
// the bytes as memmove does.
TEST_F(CpuRuntimeApi, LargeCopiesMoveExactlyTheirBytes) {
    // Counts go up to 2 * 256 KiB + 3 and offsets up to 15, so each copy fits in the 768 KiB
    // buffers with filled bytes left after it.
    const std::size_t big = std::size_t(256) << 10, room = 3 * big;
    std::vector<unsigned char> src(room), host(room);
    // On its own i * 131 would repeat every 256 bytes. The slowly growing i / 251 shifts the
    // pattern, so data displaced by a multiple of 256 is noticed too.
    for (std::size_t i = 0; i < room; ++i)
        src[i] = static_cast<unsigned char>(i * 131 + i / 251);
    unsigned char *d = nullptr, *e = nullptr;
    ASSERT_EQ(cudaMalloc(&d, room), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&e, room), cudaSuccess);
    // One byte below 256 KiB, exactly that size, and two larger counts that leave an odd tail
    // after the whole blocks.
    for (const std::size_t count : {big - 1, big, big + 77, 2 * big + 3}) {
        for (const std::size_t to : {std::size_t(0), std::size_t(1), std::size_t(15)}) {
            // Gives 3, 8 and 14 for the offsets 0, 1 and 15, so the two ends of a copy differ in
            // their alignment within 16 bytes.
            const std::size_t from = (to * 5 + 3) % 16;
            // The three buffers get three different fill values before each copy, so stale data
            // from an earlier round or from another buffer cannot look right.
            ASSERT_EQ(cudaMemset(d, 0x5A, room), cudaSuccess);
            ASSERT_EQ(cudaMemcpy(d + to, src.data() + from, count, cudaMemcpyHostToDevice),
                      cudaSuccess);
            ASSERT_EQ(cudaMemset(e, 0xA5, room), cudaSuccess);
            // The offsets swap roles here and swap back in the last copy, so the data makes a full
            // round from src + from to host + to.
            ASSERT_EQ(cudaMemcpy(e + from, d + to, count, cudaMemcpyDeviceToDevice), cudaSuccess);
            std::fill(host.begin(), host.end(), 0x3C);
            ASSERT_EQ(cudaMemcpy(host.data() + to, e + from, count, cudaMemcpyDeviceToHost),
                      cudaSuccess);
            // Mismatches are counted and reported once, because a check for each of the 786432
            // bytes would flood the output on a failure.
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < room; ++i) {
                const bool in = i >= to && i < to + count;
                // Inside the copied range, host[to] matches src[from]: with offsets 15 and 14,
                // host[15] must equal src[14]. Outside it the fill value must remain.
                wrong += host[i] != (in ? src[from + i - to] : 0x3C);
            }
            EXPECT_EQ(wrong, 0u) << count << " bytes to offset " << to << " from " << from;
            // Checks the intermediate device buffer as well, because the last copy takes only the
            // wanted bytes and would hide an overrun in the first one.
            EXPECT_EQ(d[to + count], 0x5A) << "the byte after the copy";
            // At offset 0 the byte before the copy would lie outside the block.
            if (to > 0) {
                EXPECT_EQ(d[to - 1], 0x5A) << "the byte before the copy";
            }
        }
    }
    ASSERT_EQ(cudaMemcpy(d, src.data(), room, cudaMemcpyHostToDevice), cudaSuccess);
    // Source and destination overlap in all but 1000 bytes. A simple forward copy would reach
    // offset 1000 of the source after overwriting it and repeat the first 1000 bytes over and
    // over.
    ASSERT_EQ(cudaMemcpy(d + 1000, d, 2 * big, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(std::memcmp(d + 1000, src.data(), 2 * big), 0) << "overlapping ends";
    cudaFree(d);
    cudaFree(e);
}

TEST_F(CpuRuntimeApi, SymbolsCopyOnStreamsAndTellTheirAddressAndSize) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    int in[4] = {5, 6, 7, 8}, out[4] = {};
    // The variable keeps its values between tests, and the checks below expect zeros around the
    // copied words.
    std::memset(symbol_words, 0, sizeof symbol_words);
    // The offset is 8 bytes, so the four values land in words 2 to 5. Words 1 and 6 are the
    // neighbours that must stay zero.
    ASSERT_EQ(cudaMemcpyToSymbolAsync(symbol_words, in, sizeof in, 2 * sizeof(int),
                                      cudaMemcpyHostToDevice, s),
              cudaSuccess);
    EXPECT_EQ(symbol_words[1], 0);
    EXPECT_EQ(symbol_words[2], 5);
    EXPECT_EQ(symbol_words[5], 8);
    EXPECT_EQ(symbol_words[6], 0);
    // Starts at word 3, one word later than the data was written, so it reads 6, 7, 8 and then the
    // untouched zero of word 6.
    ASSERT_EQ(cudaMemcpyFromSymbolAsync(out, symbol_words, sizeof out, 3 * sizeof(int),
                                        cudaMemcpyDeviceToHost, s),
              cudaSuccess);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[2], 8);
    EXPECT_EQ(out[3], 0);
    // The default offset is 0, so this reads words 0 to 3, which hold 0, 0, 5 and 6.
    EXPECT_EQ(cudaMemcpyFromSymbolAsync(out, symbol_words, sizeof out), cudaSuccess); // stream 0
    EXPECT_EQ(out[2], 5);
    void *addr = nullptr;
    ASSERT_EQ(cudaGetSymbolAddress(&addr, symbol_words), cudaSuccess);
    EXPECT_EQ(addr, static_cast<void *>(symbol_words));
    int *typed = nullptr;
    // The same query with an int pointer as output, which can be given to a kernel without a cast.
    ASSERT_EQ(cudaGetSymbolAddress(&typed, symbol_words), cudaSuccess);
    zoruzaz::launch(add_one_kf, 1, 32, typed, 16); // a kernel through the address
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // The kernel added one to all 16 words: word 2 goes from 5 to 6 and the last word from 0 to 1.
    // The 16 threads beyond them did nothing.
    EXPECT_EQ(symbol_words[2], 6);
    EXPECT_EQ(symbol_words[15], 1);
    std::size_t size = 0;
    ASSERT_EQ(cudaGetSymbolSize(&size, symbol_words), cudaSuccess);
    EXPECT_EQ(size, sizeof symbol_words);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(CpuRuntimeApi, VersionsAndProfilerCalls) {
    int runtime = 0, driver = 0;
    ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
    ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(runtime, 12080);  // CUDA 12.8: 1000 * major + 10 * minor
    EXPECT_GE(driver, runtime); // a driver that supports the runtime
    EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
    EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
    // None of the version and profiler calls above may leave an error behind.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Writes every byte of the block's dynamic shared memory, then thread 0 sums it into its
// block's slot.
__global__ void fill_shared_kf(unsigned long long *sums, unsigned bytes) {
    // The size is not known here, so bytes must not exceed the shared memory given at launch. The
    // memory belongs to one block, and each block fills and sums its own.
    unsigned char *sh = zcpurt::dynamic_shared<unsigned char>();
    // The threads share the work by stride: in a block of 96, thread 5 writes bytes 5, 101, 197
    // and so on. Together they write each byte exactly once.
    for (unsigned i = threadIdx.x; i < bytes; i += blockDim.x)
        sh[i] = static_cast<unsigned char>(i % 251);
    // Thread 0 reads what all the other threads wrote, so it must not start summing before they
    // have reached this point.
    __syncthreads();
    if (threadIdx.x == 0) {
        unsigned long long t = 0;
        for (unsigned i = 0; i < bytes; ++i)
            t += sh[i];
        sums[blockIdx.x] = t;
    }
}
// The same work under a different kernel address. The shared memory limit is kept for each kernel,
// so raising it for fill_shared_kf must not help this one.
__global__ void other_shared_kf(unsigned long long *sums, unsigned bytes) {
    fill_shared_kf(sums, bytes);
}

// Computes the kernel's sum on the host. The bytes count from 0 to 250 and start again: 251 bytes
// give 31375, and so do 252, because byte 251 is 0.
unsigned long long expected_shared_sum(unsigned bytes) {
    unsigned long long t = 0;
    for (unsigned i = 0; i < bytes; ++i)
        t += i % 251;
    return t;
}

// Follows one kernel through the default limit, a raised limit and back, launching it in several
// ways at each stage. The second kernel never opts in and shows that the setting is not global.
TEST_F(CpuRuntimeApi, KernelsOptInToDynamicSharedMemoryAbove48KiB) {
    constexpr int blocks = 3;
    unsigned long long *sum = nullptr;
    ASSERT_EQ(cudaMalloc(&sum, blocks * sizeof *sum), cudaSuccess);
    // 81920 bytes, between the default limit of 49152 and the highest opt-in of 98304.
    const unsigned big = 80 * 1024;
    // Without the attribute: refused, as on a device.
    zoruzaz::launch(zoruzaz::launch_options{big, nullptr}, fill_shared_kf, 2, 128, sum, big);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    cudaFuncAttributes a;
    ASSERT_EQ(cudaFuncGetAttributes(&a, fill_shared_kf), cudaSuccess);
    // The defaults before any attribute is set: 48 KiB of dynamic shared memory and -1 for no
    // preferred carveout.
    EXPECT_EQ(a.maxDynamicSharedSizeBytes, 49152);
    EXPECT_EQ(a.preferredShmemCarveout, -1);
    EXPECT_EQ(a.maxThreadsPerBlock, 1024);

    // The limit is exactly the size used below, so a launch with one byte more is still refused.
    ASSERT_EQ(cudaFuncSetAttribute(fill_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                   static_cast<int>(big)),
              cudaSuccess);
    ASSERT_EQ(
        cudaFuncSetAttribute(fill_shared_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 50),
        cudaSuccess);
    ASSERT_EQ(cudaFuncGetAttributes(&a, fill_shared_kf), cudaSuccess);
    EXPECT_EQ(a.maxDynamicSharedSizeBytes, static_cast<int>(big));
    EXPECT_EQ(a.preferredShmemCarveout, 50);
    const struct {
        const char *name;
        unsigned bytes;
        bool opted_in;
        cudaError_t want;
    } cases[] = {
        {"opted in, its limit", big, true, cudaSuccess},
        {"opted in, below 48 KiB", 1000, true, cudaSuccess},
        {"opted in, past its limit", big + 1, true, cudaErrorInvalidConfiguration},
        {"another kernel, the same size", big, false, cudaErrorInvalidConfiguration},
        {"another kernel, 48 KiB", 49152, false, cudaSuccess},
    };
    for (const auto &c : cases) {
        // The slots start at zero, so a refused launch that ran some block anyway would leave a
        // sum behind.
        ASSERT_EQ(cudaMemset(sum, 0, blocks * sizeof *sum), cudaSuccess);
        // The launch takes an array of untyped pointers to non-const data, and c is const, so the
        // size goes through a local copy. Both arguments need to stay alive only during this
        // round.
        unsigned bytes = c.bytes;
        void *args[] = {&sum, &bytes};
        const cudaError_t e =
            c.opted_in ? cudaLaunchKernel(fill_shared_kf, dim3(blocks), dim3(96), args, c.bytes)
                       : cudaLaunchKernel(other_shared_kf, dim3(blocks), dim3(96), args, c.bytes);
        EXPECT_EQ(e, c.want) << c.name;
        EXPECT_EQ(cudaGetLastError(), c.want) << c.name;
        unsigned long long got[blocks] = {};
        // Reads one sum for each block. All three must be right, which also shows that the blocks
        // did not share their memory.
        ASSERT_EQ(cudaMemcpy(got, sum, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
        for (int b = 0; b < blocks; ++b)
            EXPECT_EQ(got[b], c.want == cudaSuccess ? expected_shared_sum(c.bytes) : 0)
                << c.name << ", block " << b;
    }
    // The library's launch of the opted-in kernel takes the size too, and so does the callable
    // form where it names the kernel (as a translated kernel<<<...>>> does).
    zoruzaz::launch(zoruzaz::launch_options{big, nullptr}, fill_shared_kf, 1, 64, sum, big);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // Only the last argument of launch_body tells it which kernel's limit applies. With the
    // address of fill_shared_kf the 80 KiB pass, and without it the same body is held to the
    // default.
    const auto body = [&] { fill_shared_kf(sum, big); };
    zcpurt::launch_body(dim3(1), dim3(64), big, nullptr, body,
                        reinterpret_cast<const void *>(fill_shared_kf));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    zcpurt::launch_body(dim3(1), dim3(64), big, nullptr, body);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration); // no kernel named: 48 KiB
    // Back to the default: refused again.
    ASSERT_EQ(
        cudaFuncSetAttribute(fill_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 49152),
        cudaSuccess);
    // The launch that passed earlier in this test fails again, so the limit is looked up at each
    // launch. It also leaves the kernel at its default when the test ends.
    zoruzaz::launch(zoruzaz::launch_options{big, nullptr}, fill_shared_kf, 1, 64, sum, big);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    cudaFree(sum);
}

// Occupancy queries need a kernel to ask about. This one is never launched.
__global__ void plain_kf(int *) {}

// Checks how many blocks fit on one multiprocessor for a given block size, then which block size
// the runtime suggests under a limit.
TEST_F(CpuRuntimeApi, OccupancyOfTheDescribedMultiprocessor) {
    // The counts fit 2048 threads, whole warps of 32, at most 32 blocks and 98304 bytes of shared
    // memory. 100 threads take four warps, so 2048 / 128 = 16 blocks. 256 threads would allow 8
    // blocks, but 40000 bytes for each allow only 2. A block too large to launch gives 0 with a
    // success code.
    const struct {
        int block;
        std::size_t shared;
        int want;
    } cases[] = {
        {1024, 0, 2},   {512, 0, 4},  {256, 0, 8},     {128, 0, 16},
        {64, 0, 32},    {32, 0, 32},  {1, 0, 32},      {33, 0, 32},
        {100, 0, 16},   {1000, 0, 2}, {256, 49152, 2}, {256, 40000, 2},
        {64, 20000, 4}, {64, 1, 32},  {1025, 0, 0},    {256, 49153, 0},
    };
    for (const auto &c : cases) {
        int n = -1;
        ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&n, plain_kf, c.block, c.shared),
                  cudaSuccess);
        EXPECT_EQ(n, c.want) << c.block << " threads, " << c.shared << " bytes";
    }
    cudaDeviceProp p;
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    // The suggested size is the one that keeps the most threads running, and the larger size wins
    // a tie. A limit of 0 means none beyond the device's own. With 30000 bytes only 98304 / 30000
    // = 3 blocks fit whatever their size, so 256 threads win.
    const struct {
        std::size_t shared;
        int limit;
        int block, blocks_per_sm;
    } potentials[] = {
        {0, 0, 1024, 2},      // every whole-warp size from 64 fills 2048 threads: the largest
        {0, 100, 64, 32},     // 100 (1600 threads), 96 (2016), 64 (2048), 32 (1024)
        {0, 48, 48, 32},      // 48 itself (32 blocks of two warps: 1536), then 32 (1024)
        {49152, 0, 1024, 2},  // shared memory holds two blocks of any size
        {30000, 256, 256, 3}, // three blocks by shared memory: the largest size
    };
    for (const auto &c : potentials) {
        int min_grid = -1, block = -1;
        ASSERT_EQ(
            cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, plain_kf, c.shared, c.limit),
            cudaSuccess);
        EXPECT_EQ(block, c.block) << c.shared << " " << c.limit;
        // The smallest grid that fills the whole device: the blocks that fit on one multiprocessor
        // times the number of multiprocessors.
        EXPECT_EQ(min_grid, c.blocks_per_sm * p.multiProcessorCount) << c.shared << " " << c.limit;
    }
    int a = 0, b = 0;
    // Both outputs are required, and a null kernel has its own error code, which is checked next
    // with valid outputs.
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&a, static_cast<int *>(nullptr), plain_kf),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&a, &b, static_cast<void (*)(int *)>(nullptr)),
              cudaErrorInvalidDeviceFunction);
    cudaGetLastError();
}

// Members of different size and alignment, passed by value, so the launch has to copy the
// structure as a whole, padding included.
struct triple {
    int a;
    double b;
    char c;
};

// Each argument adds to the result, so one that arrives wrong changes the elements written. The
// template parameter shows that an instance such as mixed_kf<3> can be launched like a plain
// kernel.
template <int Scale> __global__ void mixed_kf(int *out, triple t, float f, unsigned n) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    // The launch below has 3 * 128 = 384 threads for 300 elements, and this test keeps the last 84
    // from writing past the block.
    if (i < n) out[i] = Scale * (t.a + static_cast<int>(t.b) + t.c + static_cast<int>(f) + int(i));
}
__global__ void no_params_kf() {}

// Launches through an array of pointers, one for each parameter, on the default stream and on a
// created one. The rest checks what a launch does to the last error when it succeeds, is refused,
// or fails while running.
TEST_F(CpuRuntimeApi, LaunchKernelTakesTheArgumentsByPointer) {
    const unsigned n = 300;
    int *out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(int)), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    triple t{1, 20.5, 3};
    float f = 400.25f;
    unsigned count = n;
    // The order must match the kernel's parameters and each entry must point to a variable of that
    // parameter's type, because the untyped array carries no information to check it by.
    void *args[] = {&out, &t, &f, &count};
    const cudaStream_t streams[] = {nullptr, s};
    for (const cudaStream_t st : streams) {
        ASSERT_EQ(cudaMemset(out, 0, n * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaLaunchKernel(mixed_kf<3>, dim3(3), dim3(128), args, 0, st), cudaSuccess);
        // The kernel drops the fractions of 20.5 and 400.25, so element 10 must be 3 * (1 + 20 + 3
        // + 400 + 10) = 1302.
        std::vector<int> h(n);
        ASSERT_EQ(cudaMemcpy(h.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
        for (unsigned i = 0; i < n; ++i)
            ASSERT_EQ(h[i], 3 * (1 + 20 + 3 + 400 + static_cast<int>(i))) << i;
    }
    // A kernel without parameters needs no argument array, whereas the misuse table expects an
    // error when add_one_kf is launched without one.
    EXPECT_EQ(cudaLaunchKernel(no_params_kf, dim3(1), dim3(1), nullptr), cudaSuccess);
    // A successful launch leaves an earlier error in place; a failed one replaces it.
    EXPECT_EQ(cudaSetDevice(9), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaLaunchKernel(no_params_kf, dim3(1), dim3(1), nullptr), cudaSuccess);
    // A peek keeps the device error in place, so that the refused launch that follows has
    // something to replace.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(
        cudaLaunchKernel(mixed_kf<3>, dim3(1), dim3(1), args, 0, made_up_handle<cudaStream_t>()),
        cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    // A kernel that fails while it runs: its error at once, and at the next synchronize.
    cudaError_t failed = cudaSuccess;
    // The captured report is dropped here, since failed_launch already checks its text. What
    // matters is the code returned by the launch itself.
    zztest::capture_stderr(
        [&] { failed = cudaLaunchKernel(deadlocking_kf, dim3(1), dim3(64), nullptr); });
    EXPECT_EQ(failed, cudaErrorLaunchFailure);
    // Besides checking the second report, this takes the held failure off the device, so the calls
    // after it do not return it.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    cudaGetLastError();
    cudaFree(out);
}

} // namespace
