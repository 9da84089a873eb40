// The stand-in's device memory: host memory in a registry of live blocks, with the checks a
// real device makes on copies and frees, a capacity, and injected failures for tests.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "cpu_runtime_internal.h"
#include <zuvedevu3/cpu_runtime/cpu_runtime_controls.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/mman.h>

namespace zcpurt {

using internal::fail;

namespace {

constexpr std::size_t default_capacity = std::size_t(64) << 30;
constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t small_alignment = 256; // what cudaMalloc guarantees

// Live device blocks by base address, with their sizes in bytes.
struct registry {
    std::mutex lock;
    std::map<std::uintptr_t, std::size_t> blocks;
    std::size_t bytes = 0;
    std::size_t capacity = default_capacity;
    int malloc_skips = 0; // calls that still succeed before the armed failures
    int malloc_failures = 0;
    int memcpy_skips = 0;
    int memcpy_failures = 0;
    cudaError_t memcpy_failure_code = cudaErrorInvalidValue;
};

registry &reg() {
    static registry r;
    return r;
}

// Is [p, p + count) inside one live block? Caller holds the registry lock.
bool inside_live_block(const registry &r, const void *p, std::size_t count) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    auto it = r.blocks.upper_bound(a);
    if (it == r.blocks.begin()) return false;
    --it;
    const std::uintptr_t base = it->first;
    return a >= base && count <= it->second && a - base <= it->second - count;
}

} // namespace

cudaError_t cudaMalloc(void **devPtr, std::size_t size) {
    if (!devPtr) return fail(cudaErrorInvalidValue);
    // Like the real runtime, a failed call leaves *devPtr as it was: code that relies on a
    // null after a failure is caught here too.
    registry &r = reg();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.malloc_failures > 0 && r.malloc_skips-- <= 0) {
            r.malloc_skips = 0;
            --r.malloc_failures;
            return fail(cudaErrorMemoryAllocation);
        }
        if (size == 0) {
            *devPtr = nullptr;
            return cudaSuccess;
        }
        if (size > r.capacity || r.bytes > r.capacity - size)
            return fail(cudaErrorMemoryAllocation);
        // Reserve before allocating so concurrent callers cannot overshoot the capacity.
        r.bytes += size;
    }
    // Large blocks sit on 2 MiB boundaries so strided kernels run on huge pages.
    const std::size_t align = size >= huge_page ? huge_page : small_alignment;
    const std::size_t rounded = (size + align - 1) / align * align;
    void *p = std::aligned_alloc(align, rounded);
    if (p && align == huge_page) ::madvise(p, rounded, MADV_HUGEPAGE);
    std::lock_guard<std::mutex> g(r.lock);
    if (!p) {
        r.bytes -= size;
        return fail(cudaErrorMemoryAllocation);
    }
    r.blocks.emplace(reinterpret_cast<std::uintptr_t>(p), size);
    *devPtr = p;
    return cudaSuccess;
}

cudaError_t cudaFree(void *devPtr) {
    if (!devPtr) return cudaSuccess;
    registry &r = reg();
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.blocks.find(reinterpret_cast<std::uintptr_t>(devPtr));
        if (it == r.blocks.end()) return fail(cudaErrorInvalidValue);
        r.bytes -= it->second;
        r.blocks.erase(it);
    }
    std::free(devPtr);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void *dst, const void *src, std::size_t count, cudaMemcpyKind kind) {
    registry &r = reg();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.memcpy_failures > 0 && r.memcpy_skips-- <= 0) {
            r.memcpy_skips = 0;
            --r.memcpy_failures;
            return fail(r.memcpy_failure_code);
        }
        if (count == 0) return cudaSuccess;
        if (!dst || !src) return fail(cudaErrorInvalidValue);
        bool ok;
        switch (kind) {
        case cudaMemcpyHostToHost:
            ok = true;
            break;
        case cudaMemcpyHostToDevice:
            ok = inside_live_block(r, dst, count);
            break;
        case cudaMemcpyDeviceToHost:
            ok = inside_live_block(r, src, count);
            break;
        case cudaMemcpyDeviceToDevice:
            ok = inside_live_block(r, dst, count) && inside_live_block(r, src, count);
            break;
        case cudaMemcpyDefault:
            ok = true;
            break; // unified addressing: any side may be either
        default:
            ok = false;
            break;
        }
        if (!ok) return fail(cudaErrorInvalidValue);
    }
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void *devPtr, int value, std::size_t count) {
    if (count == 0) return cudaSuccess;
    {
        registry &r = reg();
        std::lock_guard<std::mutex> g(r.lock);
        if (!devPtr || !inside_live_block(r, devPtr, count)) return fail(cudaErrorInvalidValue);
    }
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

namespace testctl {

std::size_t live_blocks() {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    return r.blocks.size();
}

std::size_t live_bytes() {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    return r.bytes;
}

void set_capacity(std::size_t bytes) {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.capacity = bytes;
}

std::size_t capacity() {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    return r.capacity;
}

void fail_next_mallocs(int n, int after) {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.malloc_failures = n < 0 ? 0 : n;
    r.malloc_skips = after < 0 ? 0 : after;
}

void fail_next_memcpys(int n, cudaError_t error, int after) {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.memcpy_failures = n < 0 ? 0 : n;
    r.memcpy_skips = after < 0 ? 0 : after;
    r.memcpy_failure_code = error;
}

} // namespace testctl

void internal::reset_memory_controls() {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    r.malloc_failures = r.malloc_skips = 0;
    r.memcpy_failures = r.memcpy_skips = 0;
    r.memcpy_failure_code = cudaErrorInvalidValue;
    r.capacity = default_capacity;
}

} // namespace zcpurt
