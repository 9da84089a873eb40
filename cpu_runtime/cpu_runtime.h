// The CPU stand-in for the CUDA runtime: device memory that is host memory in a checked
// registry, per-thread last error with the runtime's codes and texts, devices, and kernel
// launches that run the whole grid across the host's cores with the CUDA execution model.
// Everything lives in namespace zcpurt and is brought in under the CUDA names, so its link
// symbols never meet the real runtime's.
#ifndef ZUVEDEVU3_CPU_RUNTIME_H
#define ZUVEDEVU3_CPU_RUNTIME_H

#include <cstddef>

// Execution-space qualifiers mean nothing on the host: every function is a host function.
#ifndef __host__
#define __host__
#endif
#ifndef __device__
#define __device__
#endif
#ifndef __global__
#define __global__
#endif
#ifndef __constant__
#define __constant__
#endif
#ifndef __forceinline__
#define __forceinline__ inline __attribute__((always_inline))
#endif

namespace zcpurt {

// The runtime's own numeric codes, so a printed code means the same on both backends.
enum cudaError_t : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchOutOfResources = 701,
    cudaErrorLaunchFailure = 719,
#include <zuvedevu3/cpu_runtime/cpu_runtime_error_codes.h>
};
using cudaError = cudaError_t;

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

struct uint3 {
    unsigned x, y, z;
};

struct dim3 {
    unsigned x, y, z;
    constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Streams and events are handles, as in the runtime; a null stream is the default stream.
struct CUstream_st;
using cudaStream_t = CUstream_st *;
struct CUevent_st;
using cudaEvent_t = CUevent_st *;

// Names the stand-in's per-host-thread launch state (kernel indices, block state): defined once
// in the library with default visibility and declared so everywhere, so every object of a
// process (a user's executable and shared objects, built with any visibility preset, or opened
// with dlopen(RTLD_LOCAL)) reads the one copy the launch writes. `__thread` on a trivial type
// is a plain thread-local load, without the wrapper call that an extern C++ thread_local gets.
#define ZCPURT_LAUNCH_STATE extern __attribute__((visibility("default"))) __thread

// The indices of the virtual GPU thread that the calling host thread is running (defined in
// the library: {0, 0, 0} and {1, 1, 1} outside launches).
ZCPURT_LAUNCH_STATE uint3 threadIdx;
ZCPURT_LAUNCH_STATE uint3 blockIdx;
ZCPURT_LAUNCH_STATE uint3 blockDim;
ZCPURT_LAUNCH_STATE uint3 gridDim;

cudaError_t cudaMalloc(void **devPtr, std::size_t size);
template <class T> inline cudaError_t cudaMalloc(T **devPtr, std::size_t size) {
    return cudaMalloc(reinterpret_cast<void **>(devPtr), size);
}
cudaError_t cudaFree(void *devPtr);
cudaError_t cudaMemcpy(void *dst, const void *src, std::size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void *devPtr, int value, std::size_t count);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char *cudaGetErrorString(cudaError_t error);
const char *cudaGetErrorName(cudaError_t error);
// With no device (a test control), *count is 0 and the result cudaErrorNoDevice.
cudaError_t cudaGetDeviceCount(int *count);
cudaError_t cudaGetDevice(int *device);
cudaError_t cudaSetDevice(int device);

} // namespace zcpurt

using zcpurt::blockDim;
using zcpurt::blockIdx;
using zcpurt::cudaDeviceSynchronize;
using zcpurt::cudaError;
using zcpurt::cudaError_t;
using zcpurt::cudaEvent_t;
using zcpurt::cudaFree;
using zcpurt::cudaGetDevice;
using zcpurt::cudaGetDeviceCount;
using zcpurt::cudaGetErrorName;
using zcpurt::cudaGetErrorString;
using zcpurt::cudaGetLastError;
using zcpurt::cudaMalloc;
using zcpurt::cudaMemcpy;
using zcpurt::cudaMemcpyKind;
using zcpurt::cudaMemset;
using zcpurt::cudaPeekAtLastError;
using zcpurt::cudaSetDevice;
using zcpurt::cudaStream_t;
using zcpurt::dim3;
using zcpurt::gridDim;
using zcpurt::threadIdx;
using zcpurt::uint3;

using zcpurt::cudaErrorIllegalAddress;
using zcpurt::cudaErrorInitializationError;
using zcpurt::cudaErrorInsufficientDriver;
using zcpurt::cudaErrorInvalidConfiguration;
using zcpurt::cudaErrorInvalidDevice;
using zcpurt::cudaErrorInvalidDevicePointer;
using zcpurt::cudaErrorInvalidMemcpyDirection;
using zcpurt::cudaErrorInvalidValue;
using zcpurt::cudaErrorLaunchFailure;
using zcpurt::cudaErrorLaunchOutOfResources;
using zcpurt::cudaErrorMemoryAllocation;
using zcpurt::cudaErrorNoDevice;
using zcpurt::cudaMemcpyDefault;
using zcpurt::cudaMemcpyDeviceToDevice;
using zcpurt::cudaMemcpyDeviceToHost;
using zcpurt::cudaMemcpyHostToDevice;
using zcpurt::cudaMemcpyHostToHost;
using zcpurt::cudaSuccess;

// Atomics and fences; streams and events; host memory, symbols, device properties and reset.
#include <zuvedevu3/cpu_runtime/cpu_runtime_atomics.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_streams.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_device.h>
// Launches (1-3-D grids, dynamic shared memory) and block cooperation (__shared__, barriers,
// warp intrinsics).
#include <zuvedevu3/cpu_runtime/cpu_runtime_launch.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_sync.h>
// Kernel attributes, occupancy and cudaLaunchKernel.
#include <zuvedevu3/cpu_runtime/cpu_runtime_functions.h>

// Device functions, intrinsics and qualifiers; vector types; cooperative groups.
#include <zuvedevu3/cpu_runtime/cpu_runtime_intrinsics.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_vector_types.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_cooperative_groups.h>

#endif
