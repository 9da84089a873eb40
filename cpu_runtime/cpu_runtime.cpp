// The CPU stand-in's implementation: the device-memory registry, errors, devices and launches.
#include "cpu_runtime.h"
#include "cpu_runtime_controls.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <sys/mman.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace zcpurt {

thread_local uint3 threadIdx{0, 0, 0};
thread_local uint3 blockIdx{0, 0, 0};
thread_local uint3 blockDim{1, 1, 1};
thread_local uint3 gridDim{1, 1, 1};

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

std::atomic<int> device_count{1};
std::atomic<int> workers{0};

std::mutex launch_lock;
testctl::launch_record last{dim3(0), dim3(0), false, 0};

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;

cudaError_t fail(cudaError_t e) {
    last_error = e;
    return e;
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
    case cudaErrorIllegalAddress:
        return "an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources:
        return "too many resources requested for launch";
    case cudaErrorLaunchFailure:
        return "unspecified launch failure";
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
    case cudaErrorIllegalAddress:
        return "cudaErrorIllegalAddress";
    case cudaErrorLaunchOutOfResources:
        return "cudaErrorLaunchOutOfResources";
    case cudaErrorLaunchFailure:
        return "cudaErrorLaunchFailure";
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

namespace detail {

void run_grid(dim3 grid, dim3 block, block_range_fn run, void *frame) {
    constexpr unsigned max_blocks = 0x7FFFFFFFu;
    const bool valid = grid.x >= 1 && grid.x <= max_blocks && grid.y == 1 && grid.z == 1 &&
                       block.x >= 1 && block.x <= 1024 && block.y == 1 && block.z == 1;
    {
        std::lock_guard<std::mutex> g(launch_lock);
        last = testctl::launch_record{grid, block, valid, last.serial + 1};
    }
    if (!valid) {
        fail(cudaErrorInvalidConfiguration);
        return;
    }
    const uint3 g3 = grid, b3 = block;
    const unsigned nblocks = grid.x;
#if defined(_OPENMP)
    int nworkers = workers.load();
    if (nworkers <= 0) nworkers = omp_get_max_threads();
    if (static_cast<unsigned>(nworkers) > nblocks) nworkers = static_cast<int>(nblocks);
    if (nworkers > 1) {
        // Each worker takes one contiguous range of blocks: the library's kernels give every
        // block the same amount of work, so a static split balances.
#pragma omp parallel num_threads(nworkers)
        {
            const unsigned w = static_cast<unsigned>(omp_get_thread_num());
            const unsigned nw = static_cast<unsigned>(omp_get_num_threads());
            const unsigned first = static_cast<unsigned>(std::uint64_t(nblocks) * w / nw);
            const unsigned end = static_cast<unsigned>(std::uint64_t(nblocks) * (w + 1) / nw);
            gridDim = g3;
            blockDim = b3;
            if (first < end) run(frame, first, end);
        }
        return;
    }
#endif
    gridDim = g3;
    blockDim = b3;
    run(frame, 0, nblocks);
}

} // namespace detail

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

launch_record last_launch() {
    std::lock_guard<std::mutex> g(launch_lock);
    return last;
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

void set_device_count(int count) {
    device_count.store(count < 0 ? 0 : count);
    if (current_device >= count) current_device = 0;
}

void set_worker_count(int n) {
    workers.store(n < 0 ? 0 : n);
}

int worker_count() {
#if defined(_OPENMP)
    const int n = workers.load();
    return n > 0 ? n : omp_get_max_threads();
#else
    return 1; // serial without OpenMP
#endif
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

void reset() {
    {
        registry &r = reg();
        std::lock_guard<std::mutex> g(r.lock);
        r.malloc_failures = r.malloc_skips = 0;
        r.memcpy_failures = r.memcpy_skips = 0;
        r.memcpy_failure_code = cudaErrorInvalidValue;
        r.capacity = default_capacity;
    }
    device_count.store(1);
    workers.store(0);
    current_device = 0;
}

} // namespace testctl

} // namespace zcpurt
