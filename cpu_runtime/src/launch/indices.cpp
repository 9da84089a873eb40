// The one definition of the launch's per-host-thread state (launch/indices.h,
// block/shared_memory.h, launch/launch.h), with default visibility: every object of a process
// reads the copy the launch writes.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/runtime_state.h"

namespace zcpurt {

__attribute__((visibility("default"))) __thread uint3 threadIdx{0, 0, 0};
__attribute__((visibility("default"))) __thread uint3 blockIdx{0, 0, 0};
__attribute__((visibility("default"))) __thread uint3 blockDim{1, 1, 1};
__attribute__((visibility("default"))) __thread uint3 gridDim{1, 1, 1};
namespace detail {
__attribute__((visibility("default"))) __thread bool block_in_fibers = false;
__attribute__((visibility("default"))) __thread bool block_done = false;
__attribute__((visibility("default"))) __thread void *dynamic_shared_base = nullptr;
__attribute__((visibility("default"))) __thread fiber_ring *block_ring = nullptr;
} // namespace detail

} // namespace zcpurt
