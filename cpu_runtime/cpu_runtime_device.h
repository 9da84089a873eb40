// What the stand-in's device tells and holds beyond plain device memory: its limits, properties
// and attributes, its flags, memory info, pinned and registered host memory, pitched copies,
// copies to and from __constant__ and __device__ variables, versions, and reset.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_H

#include <cstddef>
#include <memory>

#include <zuvedevu3/cpu_runtime/cpu_runtime.h>

namespace zcpurt {

// The launch limits of the device, as cudaGetDeviceProperties reports them and launches check.
namespace limits {
inline constexpr int warp_size = 32;
inline constexpr unsigned threads_per_block = 1024;
inline constexpr unsigned block_dim[3] = {1024, 1024, 64};
inline constexpr unsigned grid_dim[3] = {0x7FFFFFFFu, 65535, 65535};
// Static plus dynamic shared memory of one block, in bytes (48 KiB, as on CUDA devices
// without an opt-in).
inline constexpr std::size_t shared_bytes_per_block = 49152;
// The most dynamic shared memory a kernel may opt in to with cudaFuncSetAttribute
// (cudaFuncAttributeMaxDynamicSharedMemorySize): 96 KiB, a multiprocessor's whole shared
// memory (sharedMemPerMultiprocessor), as on devices of compute capability 7.0.
inline constexpr std::size_t shared_bytes_optin = 98304;
inline constexpr std::size_t shared_bytes_per_multiprocessor = 98304;
inline constexpr int threads_per_multiprocessor = 2048;
inline constexpr int blocks_per_multiprocessor = 32;
inline constexpr std::size_t constant_bytes = 65536;
} // namespace limits

// The fields of the runtime's structure that programs commonly read. The stand-in fills them
// as follows (values that the host does not define are those of a compute capability 5.2
// device; what no host has is 0):
//   name                      "zuvedevu3 CPU backend"
//   totalGlobalMem            the smaller of the device capacity (64 GiB unless a test control
//                             changed it) and the machine's memory (MemTotal of /proc/meminfo)
//   sharedMemPerBlock         limits::shared_bytes_per_block (49152)
//   sharedMemPerBlockOptin    limits::shared_bytes_optin (98304), see cudaFuncSetAttribute
//   regsPerBlock              65536, regsPerMultiprocessor 65536
//   warpSize                  32
//   memPitch                  2147483647
//   maxThreadsPerBlock        1024, maxThreadsDim {1024, 1024, 64}
//   maxGridSize               {2147483647, 65535, 65535}
//   clockRate                 the host core's highest clock in kHz where the system tells it,
//                             else 1000000
//   totalConstMem             65536
//   major, minor              5, 2
//   textureAlignment          512, texturePitchAlignment 32
//   multiProcessorCount       the host cores this process may use
//   maxThreadsPerMultiProcessor 2048, maxBlocksPerMultiProcessor 32,
//   sharedMemPerMultiprocessor 98304
//   integrated, canMapHostMemory, unifiedAddressing   1: device memory is host memory
//   deviceOverlap, asyncEngineCount, concurrentKernels  0: work runs at the call, in order
//   kernelExecTimeoutEnabled, ECCEnabled, managedMemory, concurrentManagedAccess,
//   isMultiGpuBoard, computeMode (default), memoryClockRate, memoryBusWidth, l2CacheSize,
//   pciBusID, pciDeviceID, pciDomainID                0
struct cudaDeviceProp {
    char name[256];
    std::size_t totalGlobalMem;
    std::size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    std::size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;
    std::size_t totalConstMem;
    int major;
    int minor;
    std::size_t textureAlignment;
    std::size_t texturePitchAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    int kernelExecTimeoutEnabled;
    int integrated;
    int canMapHostMemory;
    int computeMode;
    int concurrentKernels;
    int ECCEnabled;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
    int asyncEngineCount;
    int unifiedAddressing;
    int memoryClockRate;
    int memoryBusWidth;
    int l2CacheSize;
    int maxThreadsPerMultiProcessor;
    std::size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int managedMemory;
    int isMultiGpuBoard;
    int concurrentManagedAccess;
    std::size_t sharedMemPerBlockOptin;
    int maxBlocksPerMultiProcessor;
};

// cudaErrorInvalidDevice for an ordinal outside [0, device count).
cudaError_t cudaGetDeviceProperties(cudaDeviceProp *prop, int device);

// The runtime's compute modes; the stand-in's device is always in the default mode.
enum cudaComputeMode : int {
    cudaComputeModeDefault = 0,
    cudaComputeModeExclusive = 1,
    cudaComputeModeProhibited = 2,
    cudaComputeModeExclusiveProcess = 3,
};

// The device attributes programs query, with the runtime's numbers. Each has the value of the
// cudaDeviceProp field of the same meaning; those without a field:
//   ComputeCapabilityMajor/Minor 5, 2          MaxSharedMemoryPerBlockOptin 98304
//   HostNativeAtomicSupported, PageableMemoryAccess, PageableMemoryAccessUsesHostPageTables,
//   CanUseHostPointerForRegisteredMem, HostRegisterSupported, GlobalL1CacheSupported,
//   LocalL1CacheSupported                      1: kernels run on the host, on its memory
//   StreamPrioritiesSupported, TccDriver, ComputePreemptionSupported, CooperativeLaunch,
//   CooperativeMultiDeviceLaunch, CanFlushRemoteWrites, DirectManagedMemAccessFromHost,
//   MultiGpuBoardGroupID                       0
//   SingleToDoublePrecisionPerfRatio           2 (a vector register holds twice the floats)
// Any other value is refused with cudaErrorInvalidValue.
enum cudaDeviceAttr : int {
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxPitch = 11,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrClockRate = 13,
    cudaDevAttrTextureAlignment = 14,
    cudaDevAttrGpuOverlap = 15,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrKernelExecTimeout = 17,
    cudaDevAttrIntegrated = 18,
    cudaDevAttrCanMapHostMemory = 19,
    cudaDevAttrComputeMode = 20,
    cudaDevAttrConcurrentKernels = 31,
    cudaDevAttrEccEnabled = 32,
    cudaDevAttrPciBusId = 33,
    cudaDevAttrPciDeviceId = 34,
    cudaDevAttrTccDriver = 35,
    cudaDevAttrMemoryClockRate = 36,
    cudaDevAttrGlobalMemoryBusWidth = 37,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrAsyncEngineCount = 40,
    cudaDevAttrUnifiedAddressing = 41,
    cudaDevAttrPciDomainId = 50,
    cudaDevAttrTexturePitchAlignment = 51,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrStreamPrioritiesSupported = 78,
    cudaDevAttrGlobalL1CacheSupported = 79,
    cudaDevAttrLocalL1CacheSupported = 80,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrMaxRegistersPerMultiprocessor = 82,
    cudaDevAttrManagedMemory = 83,
    cudaDevAttrIsMultiGpuBoard = 84,
    cudaDevAttrMultiGpuBoardGroupID = 85,
    cudaDevAttrHostNativeAtomicSupported = 86,
    cudaDevAttrSingleToDoublePrecisionPerfRatio = 87,
    cudaDevAttrPageableMemoryAccess = 88,
    cudaDevAttrConcurrentManagedAccess = 89,
    cudaDevAttrComputePreemptionSupported = 90,
    cudaDevAttrCanUseHostPointerForRegisteredMem = 91,
    cudaDevAttrCooperativeLaunch = 95,
    cudaDevAttrCooperativeMultiDeviceLaunch = 96,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
    cudaDevAttrCanFlushRemoteWrites = 98,
    cudaDevAttrHostRegisterSupported = 99,
    cudaDevAttrPageableMemoryAccessUsesHostPageTables = 100,
    cudaDevAttrDirectManagedMemAccessFromHost = 101,
    cudaDevAttrMaxBlocksPerMultiprocessor = 106,
};

// cudaErrorInvalidValue for a null value or an attribute not listed above, cudaErrorInvalidDevice
// for an ordinal outside [0, device count).
cudaError_t cudaDeviceGetAttribute(int *value, cudaDeviceAttr attr, int device);

// Flags of the calling thread's current device (kept per device, for every host thread, as the
// runtime keeps them): one scheduling flag (cudaDeviceScheduleAuto, Spin, Yield or
// BlockingSync), cudaDeviceMapHost, cudaDeviceLmemResizeToMax, cudaDeviceSyncMemops. They change
// nothing here (host threads wait by blocking; host memory is always mapped), but are kept and
// returned as set. Several scheduling flags or an unknown bit: cudaErrorInvalidValue.
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int *flags);

// Free and total device memory, as much as the machine can give: total is the smaller of the
// device capacity and the machine's memory (MemTotal of /proc/meminfo), free the smaller of the
// capacity less the live bytes and the memory the system can still hand out (MemAvailable).
// Where /proc/meminfo cannot be read, the capacity alone.
cudaError_t cudaMemGetInfo(std::size_t *free, std::size_t *total);

// Pinned host memory is host memory aligned as device blocks are, tracked apart from them:
// kernels may use it (device and host share one address space), cudaFree does not take it,
// and cudaFreeHost takes nothing else (cudaErrorInvalidValue).
cudaError_t cudaMallocHost(void **ptr, std::size_t size);
template <class T> inline cudaError_t cudaMallocHost(T **ptr, std::size_t size) {
    return cudaMallocHost(reinterpret_cast<void **>(ptr), size);
}
cudaError_t cudaFreeHost(void *ptr);

// cudaHostAlloc's flags; any combination is taken, and every block is portable and mapped (as on
// a device with unified addressing), so cudaHostGetDevicePointer takes them all.
#define cudaHostAllocDefault 0x00u
#define cudaHostAllocPortable 0x01u
#define cudaHostAllocMapped 0x02u
#define cudaHostAllocWriteCombined 0x04u
// Pinned host memory as cudaMallocHost gives it (freed by cudaFreeHost); an unknown flag bit:
// cudaErrorInvalidValue.
cudaError_t cudaHostAlloc(void **pHost, std::size_t size, unsigned int flags);
template <class T>
inline cudaError_t cudaHostAlloc(T **pHost, std::size_t size, unsigned int flags) {
    return cudaHostAlloc(reinterpret_cast<void **>(pHost), size, flags);
}

// cudaHostRegister's flags. Registering pins nothing here (device memory is host memory) but is
// tracked, so the runtime's errors show: a range overlapping one already registered or
// allocated as pinned memory is cudaErrorHostMemoryAlreadyRegistered, a null pointer, a size of 0
// or an unknown flag cudaErrorInvalidValue, and cudaHostRegisterIoMemory (ordinary memory is
// not I/O memory) cudaErrorNotSupported.
#define cudaHostRegisterDefault 0x00u
#define cudaHostRegisterPortable 0x01u
#define cudaHostRegisterMapped 0x02u
#define cudaHostRegisterIoMemory 0x04u
#define cudaHostRegisterReadOnly 0x08u
cudaError_t cudaHostRegister(void *ptr, std::size_t size, unsigned int flags);
// ptr must be the start of a registered range (else cudaErrorHostMemoryNotRegistered).
cudaError_t cudaHostUnregister(void *ptr);

// The device address of pinned or registered host memory (any address inside such a block or
// range): the same address, as with unified addressing. flags must be 0; a pointer outside
// every such block: cudaErrorInvalidValue.
cudaError_t cudaHostGetDevicePointer(void **pDevice, void *pHost, unsigned int flags);
template <class T>
inline cudaError_t cudaHostGetDevicePointer(T **pDevice, void *pHost, unsigned int flags) {
    return cudaHostGetDevicePointer(reinterpret_cast<void **>(pDevice), pHost, flags);
}

// Pitched copies: height rows of width bytes, row i at dst + i * dpitch and src + i * spitch.
// A width above either pitch, or a pitch above cudaDeviceProp::memPitch, is
// cudaErrorInvalidPitchValue; a kind outside cudaMemcpyKind cudaErrorInvalidMemcpyDirection; a
// device side whose rows do not lie inside one live block cudaErrorInvalidValue, as for
// cudaMemcpy. A width or height of 0 copies nothing.
cudaError_t cudaMemcpy2D(void *dst, std::size_t dpitch, const void *src, std::size_t spitch,
                         std::size_t width, std::size_t height, cudaMemcpyKind kind);
// The same after the stream's check (cudaErrorInvalidResourceHandle); done at the call.
cudaError_t cudaMemcpy2DAsync(void *dst, std::size_t dpitch, const void *src, std::size_t spitch,
                              std::size_t width, std::size_t height, cudaMemcpyKind kind,
                              cudaStream_t stream = 0);

// Destroys every device block, pinned host block, stream and event of the process (as the
// runtime destroys all allocations and state of the device) and clears the calling thread's
// last error. __constant__ and __device__ variables keep their values, and the test controls
// keep their settings.
cudaError_t cudaDeviceReset();

namespace detail {
// Copies between a variable of `size` bytes at `symbol` and `other`: [offset, offset + count)
// must lie inside the variable (else cudaErrorInvalidValue), and the kind must name the
// variable's side as the device (else cudaErrorInvalidMemcpyDirection).
cudaError_t copy_symbol(void *symbol, std::size_t size, void *other, std::size_t count,
                        std::size_t offset, cudaMemcpyKind kind, bool to_symbol);
// The same after the stream's check (cudaErrorInvalidResourceHandle).
cudaError_t copy_symbol_async(void *symbol, std::size_t size, void *other, std::size_t count,
                              std::size_t offset, cudaMemcpyKind kind, bool to_symbol,
                              cudaStream_t stream);
// Records e as the calling host thread's last error (for the calls defined in headers) and
// returns it.
cudaError_t record_error(cudaError_t e) noexcept;
template <class T> inline void *symbol_address(const T &symbol) {
    return const_cast<void *>(static_cast<const volatile void *>(std::addressof(symbol)));
}
} // namespace detail

// Copies to and from a __constant__ or __device__ variable, named by the variable itself as in
// the runtime's C++ interface. Any variable is taken: on the CPU every variable is one the
// device can reach, so cudaErrorInvalidSymbol never occurs here.
template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T &symbol, const void *src, std::size_t count,
                                      std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return detail::copy_symbol(detail::symbol_address(symbol), sizeof(T), const_cast<void *>(src),
                               count, offset, kind, true);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void *dst, const T &symbol, std::size_t count,
                                        std::size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return detail::copy_symbol(detail::symbol_address(symbol), sizeof(T), dst, count, offset, kind,
                               false);
}
// The stream forms: the same checks after the stream's, done at the call.
template <class T>
inline cudaError_t
cudaMemcpyToSymbolAsync(const T &symbol, const void *src, std::size_t count, std::size_t offset = 0,
                        cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = 0) {
    return detail::copy_symbol_async(detail::symbol_address(symbol), sizeof(T),
                                     const_cast<void *>(src), count, offset, kind, true, stream);
}
template <class T>
inline cudaError_t
cudaMemcpyFromSymbolAsync(void *dst, const T &symbol, std::size_t count, std::size_t offset = 0,
                          cudaMemcpyKind kind = cudaMemcpyDeviceToHost, cudaStream_t stream = 0) {
    return detail::copy_symbol_async(detail::symbol_address(symbol), sizeof(T), dst, count, offset,
                                     kind, false, stream);
}

// The device address and size of a __constant__ or __device__ variable: its own address and
// size (a null output: cudaErrorInvalidValue).
template <class T> inline cudaError_t cudaGetSymbolAddress(void **devPtr, const T &symbol) {
    if (!devPtr) return detail::record_error(cudaErrorInvalidValue);
    *devPtr = detail::symbol_address(symbol);
    return cudaSuccess;
}
template <class U, class T> inline cudaError_t cudaGetSymbolAddress(U **devPtr, const T &symbol) {
    return cudaGetSymbolAddress(reinterpret_cast<void **>(devPtr), symbol);
}
template <class T> inline cudaError_t cudaGetSymbolSize(std::size_t *size, const T &symbol) {
    if (!size) return detail::record_error(cudaErrorInvalidValue);
    (void)symbol;
    *size = sizeof(T);
    return cudaSuccess;
}

// The versions the stand-in reports: the runtime's is that of CUDA 12.8, the same number as the
// CUDART_VERSION the compatibility headers define; the stand-in is its own driver and supports
// that runtime. A null output: cudaErrorInvalidValue.
inline constexpr int runtime_version = 12080;
inline constexpr int driver_version = 12080;
cudaError_t cudaRuntimeGetVersion(int *runtimeVersion);
cudaError_t cudaDriverGetVersion(int *driverVersion);

} // namespace zcpurt

// Flags of cudaSetDeviceFlags, with the runtime's values.
#define cudaDeviceScheduleAuto 0x00u
#define cudaDeviceScheduleSpin 0x01u
#define cudaDeviceScheduleYield 0x02u
#define cudaDeviceScheduleBlockingSync 0x04u
#define cudaDeviceBlockingSync 0x04u
#define cudaDeviceScheduleMask 0x07u
#define cudaDeviceMapHost 0x08u
#define cudaDeviceLmemResizeToMax 0x10u
#define cudaDeviceSyncMemops 0x80u
#define cudaDeviceMask 0xffu

using zcpurt::cudaComputeMode;
using zcpurt::cudaDeviceAttr;
using zcpurt::cudaDeviceGetAttribute;
using zcpurt::cudaDeviceProp;
using zcpurt::cudaDeviceReset;
using zcpurt::cudaDriverGetVersion;
using zcpurt::cudaFreeHost;
using zcpurt::cudaGetDeviceFlags;
using zcpurt::cudaGetDeviceProperties;
using zcpurt::cudaGetSymbolAddress;
using zcpurt::cudaGetSymbolSize;
using zcpurt::cudaHostAlloc;
using zcpurt::cudaHostGetDevicePointer;
using zcpurt::cudaHostRegister;
using zcpurt::cudaHostUnregister;
using zcpurt::cudaMallocHost;
using zcpurt::cudaMemcpy2D;
using zcpurt::cudaMemcpy2DAsync;
using zcpurt::cudaMemcpyFromSymbol;
using zcpurt::cudaMemcpyFromSymbolAsync;
using zcpurt::cudaMemcpyToSymbol;
using zcpurt::cudaMemcpyToSymbolAsync;
using zcpurt::cudaMemGetInfo;
using zcpurt::cudaRuntimeGetVersion;
using zcpurt::cudaSetDeviceFlags;

using zcpurt::cudaComputeModeDefault;
using zcpurt::cudaComputeModeExclusive;
using zcpurt::cudaComputeModeExclusiveProcess;
using zcpurt::cudaComputeModeProhibited;
using zcpurt::cudaDevAttrAsyncEngineCount;
using zcpurt::cudaDevAttrCanFlushRemoteWrites;
using zcpurt::cudaDevAttrCanMapHostMemory;
using zcpurt::cudaDevAttrCanUseHostPointerForRegisteredMem;
using zcpurt::cudaDevAttrClockRate;
using zcpurt::cudaDevAttrComputeCapabilityMajor;
using zcpurt::cudaDevAttrComputeCapabilityMinor;
using zcpurt::cudaDevAttrComputeMode;
using zcpurt::cudaDevAttrComputePreemptionSupported;
using zcpurt::cudaDevAttrConcurrentKernels;
using zcpurt::cudaDevAttrConcurrentManagedAccess;
using zcpurt::cudaDevAttrCooperativeLaunch;
using zcpurt::cudaDevAttrCooperativeMultiDeviceLaunch;
using zcpurt::cudaDevAttrDirectManagedMemAccessFromHost;
using zcpurt::cudaDevAttrEccEnabled;
using zcpurt::cudaDevAttrGlobalL1CacheSupported;
using zcpurt::cudaDevAttrGlobalMemoryBusWidth;
using zcpurt::cudaDevAttrGpuOverlap;
using zcpurt::cudaDevAttrHostNativeAtomicSupported;
using zcpurt::cudaDevAttrHostRegisterSupported;
using zcpurt::cudaDevAttrIntegrated;
using zcpurt::cudaDevAttrIsMultiGpuBoard;
using zcpurt::cudaDevAttrKernelExecTimeout;
using zcpurt::cudaDevAttrL2CacheSize;
using zcpurt::cudaDevAttrLocalL1CacheSupported;
using zcpurt::cudaDevAttrManagedMemory;
using zcpurt::cudaDevAttrMaxBlockDimX;
using zcpurt::cudaDevAttrMaxBlockDimY;
using zcpurt::cudaDevAttrMaxBlockDimZ;
using zcpurt::cudaDevAttrMaxBlocksPerMultiprocessor;
using zcpurt::cudaDevAttrMaxGridDimX;
using zcpurt::cudaDevAttrMaxGridDimY;
using zcpurt::cudaDevAttrMaxGridDimZ;
using zcpurt::cudaDevAttrMaxPitch;
using zcpurt::cudaDevAttrMaxRegistersPerBlock;
using zcpurt::cudaDevAttrMaxRegistersPerMultiprocessor;
using zcpurt::cudaDevAttrMaxSharedMemoryPerBlock;
using zcpurt::cudaDevAttrMaxSharedMemoryPerBlockOptin;
using zcpurt::cudaDevAttrMaxSharedMemoryPerMultiprocessor;
using zcpurt::cudaDevAttrMaxThreadsPerBlock;
using zcpurt::cudaDevAttrMaxThreadsPerMultiProcessor;
using zcpurt::cudaDevAttrMemoryClockRate;
using zcpurt::cudaDevAttrMultiGpuBoardGroupID;
using zcpurt::cudaDevAttrMultiProcessorCount;
using zcpurt::cudaDevAttrPageableMemoryAccess;
using zcpurt::cudaDevAttrPageableMemoryAccessUsesHostPageTables;
using zcpurt::cudaDevAttrPciBusId;
using zcpurt::cudaDevAttrPciDeviceId;
using zcpurt::cudaDevAttrPciDomainId;
using zcpurt::cudaDevAttrSingleToDoublePrecisionPerfRatio;
using zcpurt::cudaDevAttrStreamPrioritiesSupported;
using zcpurt::cudaDevAttrTccDriver;
using zcpurt::cudaDevAttrTextureAlignment;
using zcpurt::cudaDevAttrTexturePitchAlignment;
using zcpurt::cudaDevAttrTotalConstantMemory;
using zcpurt::cudaDevAttrUnifiedAddressing;
using zcpurt::cudaDevAttrWarpSize;
using zcpurt::cudaErrorHostMemoryAlreadyRegistered;
using zcpurt::cudaErrorHostMemoryNotRegistered;
using zcpurt::cudaErrorInvalidDeviceFunction;
using zcpurt::cudaErrorInvalidPitchValue;
using zcpurt::cudaErrorNotSupported;

#endif
