// The limits a program sets with cudaDeviceSetLimit: the fibers' stack size, and the others kept
// as set.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/fibers.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace zcpurt {

namespace {
std::mutex limits_lock;
// What the other limits were last set to (accepted and kept, as a device keeps them, without
// effect here), from the runtime's documented defaults.
std::size_t other_limits[7] = {0, 1u << 20, 8u << 20, 2, 2048, 64, 0};
} // namespace

cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value) {
    const int k = static_cast<int>(limit);
    if (k < 0 || k > 6) return internal::fail(cudaErrorInvalidValue);
    if (limit == cudaLimitStackSize) {
        if (value > fibers::max_stack_limit) return internal::fail(cudaErrorInvalidValue);
        fibers::stack_limit.store(value);
        return cudaSuccess;
    }
    std::lock_guard<std::mutex> g(limits_lock);
    other_limits[k] = value;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetLimit(std::size_t *pValue, cudaLimit limit) {
    const int k = static_cast<int>(limit);
    if (pValue == nullptr || k < 0 || k > 6) return internal::fail(cudaErrorInvalidValue);
    if (limit == cudaLimitStackSize) {
        *pValue = fibers::stack_limit.load();
        return cudaSuccess;
    }
    std::lock_guard<std::mutex> g(limits_lock);
    *pValue = other_limits[k];
    return cudaSuccess;
}

} // namespace zcpurt
