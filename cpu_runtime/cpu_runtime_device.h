// What the stand-in's device tells and holds beyond plain device memory: its limits and
// properties, memory info, pinned host memory, copies to and from __constant__ and __device__
// variables, and reset.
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
inline constexpr std::size_t constant_bytes = 65536;
} // namespace limits

// The fields of the runtime's structure that programs commonly read. The stand-in fills them
// as follows (values that the host does not define are those of a compute capability 5.2
// device; what no host has is 0):
//   name                      "zuvedevu3 CPU backend"
//   totalGlobalMem            the device capacity (64 GiB unless a test control changed it)
//   sharedMemPerBlock         limits::shared_bytes_per_block (49152); so is sharedMemPerBlockOptin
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

// Free and total device memory: the capacity less the live bytes, and the capacity.
cudaError_t cudaMemGetInfo(std::size_t *free, std::size_t *total);

// Pinned host memory is host memory aligned as device blocks are, tracked apart from them:
// kernels may use it (device and host share one address space), cudaFree does not take it,
// and cudaFreeHost takes nothing else (cudaErrorInvalidValue).
cudaError_t cudaMallocHost(void **ptr, std::size_t size);
template <class T> inline cudaError_t cudaMallocHost(T **ptr, std::size_t size) {
    return cudaMallocHost(reinterpret_cast<void **>(ptr), size);
}
cudaError_t cudaFreeHost(void *ptr);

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
} // namespace detail

// Copies to and from a __constant__ or __device__ variable, named by the variable itself as in
// the runtime's C++ interface. Any variable is taken: on the CPU every variable is one the
// device can reach, so cudaErrorInvalidSymbol never occurs here.
template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T &symbol, const void *src, std::size_t count,
                                      std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return detail::copy_symbol(
        const_cast<void *>(static_cast<const volatile void *>(std::addressof(symbol))), sizeof(T),
        const_cast<void *>(src), count, offset, kind, true);
}
template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void *dst, const T &symbol, std::size_t count,
                                        std::size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return detail::copy_symbol(
        const_cast<void *>(static_cast<const volatile void *>(std::addressof(symbol))), sizeof(T),
        dst, count, offset, kind, false);
}

} // namespace zcpurt

using zcpurt::cudaDeviceProp;
using zcpurt::cudaDeviceReset;
using zcpurt::cudaFreeHost;
using zcpurt::cudaGetDeviceProperties;
using zcpurt::cudaMallocHost;
using zcpurt::cudaMemcpyFromSymbol;
using zcpurt::cudaMemcpyToSymbol;
using zcpurt::cudaMemGetInfo;

#endif
