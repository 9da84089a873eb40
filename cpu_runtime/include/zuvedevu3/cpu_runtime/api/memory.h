// Device memory (host memory in a checked registry), copies and fills, pinned and registered
// host memory, pitched copies and memory info.
#ifndef ZUVEDEVU3_CPU_RUNTIME_API_MEMORY_H
#define ZUVEDEVU3_CPU_RUNTIME_API_MEMORY_H

#include <cstddef>

#include <zuvedevu3/cpu_runtime/api/errors.h>
#include <zuvedevu3/cpu_runtime/api/types.h>

namespace zcpurt {
enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

cudaError_t cudaMalloc(void **devPtr, std::size_t size);
template <class T> inline cudaError_t cudaMalloc(T **devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void **>(devPtr), size);
}
cudaError_t cudaFree(void *devPtr);
cudaError_t cudaMemcpy(void *dst, const void *src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void *devPtr, int value, std::size_t count);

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

// What a pointer points into, as cudaPointerGetAttributes reports it on a device with unified
// addressing: a live device block (cudaMemoryTypeDevice: devicePointer the pointer, hostPointer
// null), pinned or registered host memory (cudaMemoryTypeHost: both the pointer), or memory the
// runtime does not know (cudaMemoryTypeUnregistered, device -2, devicePointer null, hostPointer
// the pointer), as the runtime since CUDA 11 reports it, with cudaSuccess. A null attributes
// pointer: cudaErrorInvalidValue.
enum cudaMemoryType : int {
    cudaMemoryTypeUnregistered = 0,
    cudaMemoryTypeHost = 1,
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3,
};
struct cudaPointerAttributes {
    cudaMemoryType type;
    int device;
    void *devicePointer;
    void *hostPointer;
};
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes *attributes, const void *ptr);

// Not a CUDA call: the bytes from p to the end of the live device block that holds p, 0 when p
// lies in none (host memory, freed memory, null). A call that takes a device range of n bytes
// from p may check n <= device_extent(p), as a device's memory protection would.
std::size_t device_extent(const void *p) noexcept;
// The same for pinned (cudaMallocHost, cudaHostAlloc) and registered host memory.
std::size_t host_extent(const void *p) noexcept;

} // namespace zcpurt

using zcpurt::cudaFree;
using zcpurt::cudaFreeHost;
using zcpurt::cudaHostAlloc;
using zcpurt::cudaHostGetDevicePointer;
using zcpurt::cudaHostRegister;
using zcpurt::cudaHostUnregister;
using zcpurt::cudaMalloc;
using zcpurt::cudaMallocHost;
using zcpurt::cudaMemcpy;
using zcpurt::cudaMemcpy2D;
using zcpurt::cudaMemcpy2DAsync;
using zcpurt::cudaMemcpyDefault;
using zcpurt::cudaMemcpyDeviceToDevice;
using zcpurt::cudaMemcpyDeviceToHost;
using zcpurt::cudaMemcpyHostToDevice;
using zcpurt::cudaMemcpyHostToHost;
using zcpurt::cudaMemcpyKind;
using zcpurt::cudaMemGetInfo;
using zcpurt::cudaMemoryType;
using zcpurt::cudaMemoryTypeDevice;
using zcpurt::cudaMemoryTypeHost;
using zcpurt::cudaMemoryTypeManaged;
using zcpurt::cudaMemoryTypeUnregistered;
using zcpurt::cudaMemset;
using zcpurt::cudaPointerAttributes;
using zcpurt::cudaPointerGetAttributes;

#endif
