// Block cooperation on the CPU stand-in: static __shared__ variables private to a block,
// barriers (__syncthreads and its counting forms), __syncwarp and the warp intrinsics on 32-lane
// warps. The first of these calls in a block switches that block's threads to fibers (see
// cpu_runtime_launch.h); a block that never calls one runs as a plain loop.
//
// __shared__ is thread_local: a block runs on one host thread from start to end, so a variable
// local to that host thread is what the block's threads share, and blocks that run at the same
// time on other host threads have their own. (A block-scope thread_local is static, so
// `__shared__ float tile[16][16];` inside a kernel is one array per block.) Dynamic shared memory
// cannot be spelled `extern __shared__ T s[];` in C++: such a declaration names a variable that
// only a definition elsewhere could provide. ZUVEDEVU3_DYNAMIC_SHARED(T, s) (dizad_backend.h)
// declares it: `extern __shared__ T s[]` under nvcc, the block's buffer here.
//
// Threads of a block that synchronises run as fibers, each on a stack of its own whose size
// follows cudaDeviceSetLimit(cudaLimitStackSize, bytes): 256 KiB per thread by default, plus a
// little for the host code a kernel calls; only the pages a kernel touches take memory. A
// thread that overflows its stack ends the process with one line on stderr naming its block,
// the thread and the limit. An exception thrown by a kernel's thread fails the launch with
// cudaErrorLaunchFailure and one line naming the block and the exception's what(); the
// block's other threads are unwound.
//
// A shuffle that reads a lane outside its mask, past the block's end or that has ended reads 0
// (undefined in CUDA; what GPUs have been seen to return); lanes that have ended do not hold up
// a warp operation. ZUVEDEVU3_WARP_CHECK=1 in the environment reports every such read on
// stderr with the block, the warp and the lanes.
//
// A barrier that cannot complete (some threads of the block ended without reaching it, or wait
// at a different barrier or warp operation) is a deadlock on a device; here it ends the launch
// with cudaErrorLaunchFailure and a message on stderr instead of hanging.
#ifndef ZUVEDEVU3_CPU_RUNTIME_SYNC_H
#define ZUVEDEVU3_CPU_RUNTIME_SYNC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <zuvedevu3/cpu_runtime/cpu_runtime.h>

#ifndef __shared__
#define __shared__ thread_local
#endif

namespace zcpurt {

inline constexpr int warpSize = 32;

// The device limits, with the runtime's numbering. cudaLimitStackSize sizes the fibers' stacks
// (of blocks that start after the call); the others are accepted and kept, without effect
// here, and read back as set (their defaults are the runtime's: a 1 MiB printf FIFO, an 8 MiB
// malloc heap, a synchronisation depth of 2, 2048 pending launches, a 64-byte L2 fetch
// granularity, no persisting L2). A value outside the enumeration, a null pointer, or a stack
// size above 1 GiB gives cudaErrorInvalidValue.
enum cudaLimit : int {
    cudaLimitStackSize = 0x00,
    cudaLimitPrintfFifoSize = 0x01,
    cudaLimitMallocHeapSize = 0x02,
    cudaLimitDevRuntimeSyncDepth = 0x03,
    cudaLimitDevRuntimePendingLaunchCount = 0x04,
    cudaLimitMaxL2FetchGranularity = 0x05,
    cudaLimitPersistingL2CacheSize = 0x06,
};
cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value);
cudaError_t cudaDeviceGetLimit(std::size_t *pValue, cudaLimit limit);

namespace detail {

// Waits until every thread of the calling block has arrived; returns the number of threads
// whose predicate was non-zero.
int block_barrier(int predicate);

enum class warp_op : int { sync, idx, up, down, bfly, ballot };
// One warp-wide operation of the calling lane with the lanes of `mask`: deposits `value`, waits
// for the others, and returns the value of the lane selected by op and `arg` within segments of
// `width` lanes (own value when that lane is outside the segment), or for ballot the mask of
// lanes whose value was non-zero.
std::uint64_t warp_exchange(unsigned mask, warp_op op, std::uint64_t value, int arg, int width);

template <class T> inline std::uint64_t to_bits(T v) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8,
                  "warp shuffles move values of at most 8 bytes");
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof(T));
    return b;
}
template <class T> inline T from_bits(std::uint64_t b) {
    T v;
    std::memcpy(&v, &b, sizeof(T));
    return v;
}
template <class T> inline T shuffle(unsigned mask, T var, warp_op op, int arg, int width) {
    return from_bits<T>(warp_exchange(mask, op, to_bits(var), arg, width));
}

} // namespace detail

inline void __syncthreads() {
    detail::block_barrier(1);
}
inline int __syncthreads_count(int predicate) {
    return detail::block_barrier(predicate);
}
inline int __syncthreads_and(int predicate) {
    return detail::block_barrier(predicate) ==
           static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
}
inline int __syncthreads_or(int predicate) {
    return detail::block_barrier(predicate) != 0;
}

inline void __syncwarp(unsigned mask = 0xFFFFFFFFu) {
    detail::warp_exchange(mask, detail::warp_op::sync, 0, 0, warpSize);
}

template <class T> inline T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize) {
    return detail::shuffle(mask, var, detail::warp_op::idx, srcLane, width);
}
template <class T>
inline T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
    return detail::shuffle(mask, var, detail::warp_op::up, static_cast<int>(delta), width);
}
template <class T>
inline T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize) {
    return detail::shuffle(mask, var, detail::warp_op::down, static_cast<int>(delta), width);
}
template <class T>
inline T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize) {
    return detail::shuffle(mask, var, detail::warp_op::bfly, laneMask, width);
}

inline unsigned __ballot_sync(unsigned mask, int predicate) {
    return static_cast<unsigned>(
        detail::warp_exchange(mask, detail::warp_op::ballot, predicate != 0, 0, warpSize));
}
inline int __any_sync(unsigned mask, int predicate) {
    return __ballot_sync(mask, predicate) != 0;
}
// Lanes of mask that do not exist (past the end of the block) or have ended do not take part,
// as exited lanes do not on a device: no lane that takes part has a false predicate.
inline int __all_sync(unsigned mask, int predicate) {
    return __ballot_sync(mask, predicate == 0) == 0;
}

} // namespace zcpurt

using zcpurt::__all_sync;
using zcpurt::__any_sync;
using zcpurt::__ballot_sync;
using zcpurt::__shfl_down_sync;
using zcpurt::__shfl_sync;
using zcpurt::__shfl_up_sync;
using zcpurt::__shfl_xor_sync;
using zcpurt::__syncthreads;
using zcpurt::__syncthreads_and;
using zcpurt::__syncthreads_count;
using zcpurt::__syncthreads_or;
using zcpurt::__syncwarp;
using zcpurt::cudaDeviceGetLimit;
using zcpurt::cudaDeviceSetLimit;
using zcpurt::cudaLimit;
using zcpurt::cudaLimitDevRuntimePendingLaunchCount;
using zcpurt::cudaLimitDevRuntimeSyncDepth;
using zcpurt::cudaLimitMallocHeapSize;
using zcpurt::cudaLimitMaxL2FetchGranularity;
using zcpurt::cudaLimitPersistingL2CacheSize;
using zcpurt::cudaLimitPrintfFifoSize;
using zcpurt::cudaLimitStackSize;
using zcpurt::warpSize;

#endif
