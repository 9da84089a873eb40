// Shared memory of a block. __shared__ is thread_local: a block runs on one host thread from
// start to end, so a variable local to that host thread is what the block's threads share, and
// blocks that run at the same time on other host threads have their own. (A block-scope
// thread_local is static, so `__shared__ float tile[16][16];` inside a kernel is one array per
// block.) Dynamic shared memory, the bytes given at launch, is a per-host-thread buffer of the
// largest size a launch may ask for; `extern __shared__ T s[];` cannot be spelled in C++ (it
// names a variable only a definition elsewhere could provide): the translation of a .cu file
// turns it into a pointer to dynamic_shared<T>() (translated.h at namespace scope).
#ifndef ZUVEDEVU3_CPU_RUNTIME_BLOCK_SHARED_MEMORY_H
#define ZUVEDEVU3_CPU_RUNTIME_BLOCK_SHARED_MEMORY_H

#include <zuvedevu3/cpu_runtime/launch/indices.h>

#ifndef __shared__
#define __shared__ thread_local
#endif

namespace zcpurt {

namespace detail {
// The calling host thread's dynamic shared memory for the block it runs (64-byte aligned).
ZCPURT_LAUNCH_STATE void *dynamic_shared_base;
} // namespace detail

// The block's dynamic shared memory (the bytes given at launch), viewed as T.
template <class T> inline T *dynamic_shared() {
    return static_cast<T *>(detail::dynamic_shared_base);
}

} // namespace zcpurt

#endif
