// The stand-in's errors and devices: the per-thread last error with the runtime's codes and
// texts, the device count, the calling thread's current device, device properties and reset.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "cpu_runtime_internal.h"
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace zcpurt {

namespace {

std::atomic<int> device_count{1};
thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;

} // namespace

cudaError_t internal::fail(cudaError_t e) {
    last_error = e;
    return e;
}

using internal::fail;

// Every launch has finished by the time it returns, so there is never anything to wait for.
cudaError_t cudaDeviceSynchronize() {
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    const cudaError_t e = last_error;
    last_error = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError() {
    return last_error;
}

const char *cudaGetErrorString(cudaError_t error) {
    switch (error) {
    case cudaSuccess:
        return "no error";
    case cudaErrorInvalidValue:
        return "invalid argument";
    case cudaErrorMemoryAllocation:
        return "out of memory";
    case cudaErrorInitializationError:
        return "initialization error";
    case cudaErrorInvalidConfiguration:
        return "invalid configuration argument";
    case cudaErrorInvalidSymbol:
        return "invalid device symbol";
    case cudaErrorInvalidDevicePointer:
        return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection:
        return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver:
        return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice:
        return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice:
        return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle:
        return "invalid resource handle";
    case cudaErrorNotReady:
        return "device not ready";
    case cudaErrorIllegalAddress:
        return "an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources:
        return "too many resources requested for launch";
    case cudaErrorLaunchFailure:
        return "unspecified launch failure";
    case cudaErrorCooperativeLaunchTooLarge:
        return "too many blocks in cooperative launch";
    }
    return "unrecognized error code";
}

const char *cudaGetErrorName(cudaError_t error) {
    switch (error) {
    case cudaSuccess:
        return "cudaSuccess";
    case cudaErrorInvalidValue:
        return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation:
        return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError:
        return "cudaErrorInitializationError";
    case cudaErrorInvalidConfiguration:
        return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidSymbol:
        return "cudaErrorInvalidSymbol";
    case cudaErrorInvalidDevicePointer:
        return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidMemcpyDirection:
        return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInsufficientDriver:
        return "cudaErrorInsufficientDriver";
    case cudaErrorNoDevice:
        return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice:
        return "cudaErrorInvalidDevice";
    case cudaErrorInvalidResourceHandle:
        return "cudaErrorInvalidResourceHandle";
    case cudaErrorNotReady:
        return "cudaErrorNotReady";
    case cudaErrorIllegalAddress:
        return "cudaErrorIllegalAddress";
    case cudaErrorLaunchOutOfResources:
        return "cudaErrorLaunchOutOfResources";
    case cudaErrorLaunchFailure:
        return "cudaErrorLaunchFailure";
    case cudaErrorCooperativeLaunchTooLarge:
        return "cudaErrorCooperativeLaunchTooLarge";
    }
    return "cudaErrorUnknown";
}

cudaError_t cudaGetDeviceCount(int *count) {
    if (!count) return fail(cudaErrorInvalidValue);
    *count = device_count.load();
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int *device) {
    if (!device) return fail(cudaErrorInvalidValue);
    *device = current_device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    if (device < 0 || device >= device_count.load()) return fail(cudaErrorInvalidDevice);
    current_device = device;
    return cudaSuccess;
}

namespace {

// The host core's highest clock in kHz, where the system tells it.
int host_clock_khz() {
    int khz = 0;
    if (std::FILE *f = std::fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r")) {
        if (std::fscanf(f, "%d", &khz) != 1) khz = 0;
        std::fclose(f);
    }
    return khz > 0 ? khz : 1000000;
}

} // namespace

cudaError_t cudaGetDeviceProperties(cudaDeviceProp *prop, int device) {
    if (!prop) return fail(cudaErrorInvalidValue);
    if (device < 0 || device >= device_count.load()) return fail(cudaErrorInvalidDevice);
    static const int clock_khz = host_clock_khz();
    cudaDeviceProp p{};
    std::snprintf(p.name, sizeof p.name, "%s", "zuvedevu3 CPU backend");
    p.totalGlobalMem = testctl::capacity();
    p.sharedMemPerBlock = limits::shared_bytes_per_block;
    p.regsPerBlock = 65536;
    p.warpSize = limits::warp_size;
    p.memPitch = 2147483647;
    p.maxThreadsPerBlock = static_cast<int>(limits::threads_per_block);
    for (int i = 0; i < 3; ++i) {
        p.maxThreadsDim[i] = static_cast<int>(limits::block_dim[i]);
        p.maxGridSize[i] = static_cast<int>(limits::grid_dim[i]);
    }
    p.clockRate = clock_khz;
    p.totalConstMem = limits::constant_bytes;
    p.major = 5;
    p.minor = 2;
    p.textureAlignment = 512;
    p.texturePitchAlignment = 32;
    p.multiProcessorCount = static_cast<int>(internal::host_cores());
    p.integrated = 1;
    p.canMapHostMemory = 1;
    p.unifiedAddressing = 1;
    p.maxThreadsPerMultiProcessor = 2048;
    p.sharedMemPerMultiprocessor = 98304;
    p.regsPerMultiprocessor = 65536;
    p.sharedMemPerBlockOptin = limits::shared_bytes_per_block;
    p.maxBlocksPerMultiProcessor = 32;
    *prop = p;
    return cudaSuccess;
}

cudaError_t cudaDeviceReset() {
    internal::release_streams_and_events();
    internal::release_memory();
    last_error = cudaSuccess;
    return cudaSuccess;
}

namespace testctl {

void set_device_count(int count) {
    device_count.store(count < 0 ? 0 : count);
    if (current_device >= count) current_device = 0;
}

void reset() {
    internal::reset_memory_controls();
    internal::reset_launch_controls();
    device_count.store(1);
    current_device = 0;
}

} // namespace testctl

} // namespace zcpurt
