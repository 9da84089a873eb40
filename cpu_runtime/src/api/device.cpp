// The device: its count, the calling thread's current device, properties, attributes, flags,
// versions and reset.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/runtime_state.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace zcpurt {

using internal::fail;

namespace {

std::atomic<int> device_count{1};
thread_local int current_device = 0;

} // namespace

// Every launch has finished by the time it returns, so there is nothing to wait for: only a
// failed launch's error to report.
cudaError_t cudaDeviceSynchronize() {
    return internal::take_execution_error();
}

cudaError_t cudaGetDeviceCount(int *count) {
    if (!count) return fail(cudaErrorInvalidValue);
    *count = device_count.load();
    return *count > 0 ? cudaSuccess : fail(cudaErrorNoDevice); // as on a machine without one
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
    p.totalGlobalMem = internal::device_total_memory();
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
    p.computeMode = cudaComputeModeDefault;
    p.maxThreadsPerMultiProcessor = limits::threads_per_multiprocessor;
    p.sharedMemPerMultiprocessor = limits::shared_bytes_per_multiprocessor;
    p.regsPerMultiprocessor = 65536;
    p.sharedMemPerBlockOptin = limits::shared_bytes_optin;
    p.maxBlocksPerMultiProcessor = limits::blocks_per_multiprocessor;
    *prop = p;
    return cudaSuccess;
}

namespace {

// An int attribute from a size the device describes (all fit an int).
int as_int(std::size_t v) {
    return static_cast<int>(v);
}

} // namespace

cudaError_t cudaDeviceGetAttribute(int *value, cudaDeviceAttr attr, int device) {
    if (!value) return fail(cudaErrorInvalidValue);
    cudaDeviceProp p;
    const cudaError_t e = cudaGetDeviceProperties(&p, device);
    if (e != cudaSuccess) return e;
    int v = 0;
    switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock:
        v = p.maxThreadsPerBlock;
        break;
    case cudaDevAttrMaxBlockDimX:
        v = p.maxThreadsDim[0];
        break;
    case cudaDevAttrMaxBlockDimY:
        v = p.maxThreadsDim[1];
        break;
    case cudaDevAttrMaxBlockDimZ:
        v = p.maxThreadsDim[2];
        break;
    case cudaDevAttrMaxGridDimX:
        v = p.maxGridSize[0];
        break;
    case cudaDevAttrMaxGridDimY:
        v = p.maxGridSize[1];
        break;
    case cudaDevAttrMaxGridDimZ:
        v = p.maxGridSize[2];
        break;
    case cudaDevAttrMaxSharedMemoryPerBlock:
        v = as_int(p.sharedMemPerBlock);
        break;
    case cudaDevAttrTotalConstantMemory:
        v = as_int(p.totalConstMem);
        break;
    case cudaDevAttrWarpSize:
        v = p.warpSize;
        break;
    case cudaDevAttrMaxPitch:
        v = as_int(p.memPitch);
        break;
    case cudaDevAttrMaxRegistersPerBlock:
        v = p.regsPerBlock;
        break;
    case cudaDevAttrClockRate:
        v = p.clockRate;
        break;
    case cudaDevAttrTextureAlignment:
        v = as_int(p.textureAlignment);
        break;
    case cudaDevAttrGpuOverlap:
        v = p.deviceOverlap;
        break;
    case cudaDevAttrMultiProcessorCount:
        v = p.multiProcessorCount;
        break;
    case cudaDevAttrKernelExecTimeout:
        v = p.kernelExecTimeoutEnabled;
        break;
    case cudaDevAttrIntegrated:
        v = p.integrated;
        break;
    case cudaDevAttrCanMapHostMemory:
        v = p.canMapHostMemory;
        break;
    case cudaDevAttrComputeMode:
        v = p.computeMode;
        break;
    case cudaDevAttrConcurrentKernels:
        v = p.concurrentKernels;
        break;
    case cudaDevAttrEccEnabled:
        v = p.ECCEnabled;
        break;
    case cudaDevAttrPciBusId:
        v = p.pciBusID;
        break;
    case cudaDevAttrPciDeviceId:
        v = p.pciDeviceID;
        break;
    case cudaDevAttrMemoryClockRate:
        v = p.memoryClockRate;
        break;
    case cudaDevAttrGlobalMemoryBusWidth:
        v = p.memoryBusWidth;
        break;
    case cudaDevAttrL2CacheSize:
        v = p.l2CacheSize;
        break;
    case cudaDevAttrMaxThreadsPerMultiProcessor:
        v = p.maxThreadsPerMultiProcessor;
        break;
    case cudaDevAttrAsyncEngineCount:
        v = p.asyncEngineCount;
        break;
    case cudaDevAttrUnifiedAddressing:
        v = p.unifiedAddressing;
        break;
    case cudaDevAttrPciDomainId:
        v = p.pciDomainID;
        break;
    case cudaDevAttrTexturePitchAlignment:
        v = as_int(p.texturePitchAlignment);
        break;
    case cudaDevAttrComputeCapabilityMajor:
        v = p.major;
        break;
    case cudaDevAttrComputeCapabilityMinor:
        v = p.minor;
        break;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor:
        v = as_int(p.sharedMemPerMultiprocessor);
        break;
    case cudaDevAttrMaxRegistersPerMultiprocessor:
        v = p.regsPerMultiprocessor;
        break;
    case cudaDevAttrManagedMemory:
        v = p.managedMemory;
        break;
    case cudaDevAttrIsMultiGpuBoard:
        v = p.isMultiGpuBoard;
        break;
    case cudaDevAttrConcurrentManagedAccess:
        v = p.concurrentManagedAccess;
        break;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin:
        v = as_int(p.sharedMemPerBlockOptin);
        break;
    case cudaDevAttrMaxBlocksPerMultiprocessor:
        v = p.maxBlocksPerMultiProcessor;
        break;
    // Kernels run on the host, on its memory, with its atomics.
    case cudaDevAttrGlobalL1CacheSupported:
    case cudaDevAttrLocalL1CacheSupported:
    case cudaDevAttrHostNativeAtomicSupported:
    case cudaDevAttrPageableMemoryAccess:
    case cudaDevAttrCanUseHostPointerForRegisteredMem:
    case cudaDevAttrHostRegisterSupported:
    case cudaDevAttrPageableMemoryAccessUsesHostPageTables:
    case cudaDevAttrCooperativeLaunch: // cudaLaunchCooperativeKernel
        v = 1;
        break;
    case cudaDevAttrSingleToDoublePrecisionPerfRatio:
        v = 2;
        break;
    case cudaDevAttrTccDriver:
    case cudaDevAttrStreamPrioritiesSupported:
    case cudaDevAttrMultiGpuBoardGroupID:
    case cudaDevAttrComputePreemptionSupported:
    case cudaDevAttrCooperativeMultiDeviceLaunch:
    case cudaDevAttrCanFlushRemoteWrites:
    case cudaDevAttrDirectManagedMemAccessFromHost:
        v = 0;
        break;
    default:
        return fail(cudaErrorInvalidValue);
    }
    *value = v;
    return cudaSuccess;
}

namespace {

// cudaSetDeviceFlags' settings by device ordinal (absent: cudaDeviceScheduleAuto).
std::mutex flags_lock;
std::map<int, unsigned> flags_by_device;

} // namespace

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
    constexpr unsigned known = cudaDeviceScheduleMask | cudaDeviceMapHost |
                               cudaDeviceLmemResizeToMax | cudaDeviceSyncMemops;
    const unsigned schedule = flags & cudaDeviceScheduleMask;
    if ((flags & ~known) != 0 || (schedule & (schedule - 1)) != 0)
        return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> g(flags_lock);
    flags_by_device[current_device] = flags;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceFlags(unsigned int *flags) {
    if (!flags) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> g(flags_lock);
    const auto it = flags_by_device.find(current_device);
    *flags = it == flags_by_device.end() ? cudaDeviceScheduleAuto : it->second;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int *runtimeVersion) {
    if (!runtimeVersion) return fail(cudaErrorInvalidValue);
    *runtimeVersion = runtime_version;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int *driverVersion) {
    if (!driverVersion) return fail(cudaErrorInvalidValue);
    *driverVersion = driver_version;
    return cudaSuccess;
}

cudaError_t cudaDeviceReset() {
    internal::release_streams_and_events();
    internal::release_memory();
    internal::clear_errors();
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