// The stand-in's atomic functions and memory fences, with CUDA's overload set (compute
// capability 5.2 and the 64-bit min/max/add of later cards). Header-inline on the compiler's
// __atomic builtins, so they work on any address a kernel reaches: global, shared or host.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_ATOMICS_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_ATOMICS_H

#include <zuvedevu3/cpu_runtime/device/qualifiers.h>

namespace zcpurt {

namespace detail {

// CUDA's atomics promise no ordering; these are acquire-release, which costs nothing on
// x86-64 (every read-modify-write is a full barrier there) and lets tools that do not follow
// fences (ThreadSanitizer) still see the order a __threadfence plus an atomic flag gives.
constexpr int rmw_order = __ATOMIC_ACQ_REL;
constexpr int load_order = __ATOMIC_ACQUIRE;

// Stores f(old) in place of old as one atomic step and returns old; `skip(old)` says that no
// store is needed (the value would not change), saving the write.
template <class T, class F, class S> inline T atomic_update(T *address, F f, S skip) {
    T old;
    __atomic_load(address, &old, load_order);
    for (;;) {
        if (skip(old)) return old;
        T desired = f(old);
        if (__atomic_compare_exchange(address, &old, &desired, true, rmw_order, load_order))
            return old;
    }
}

template <class T, class F> inline T atomic_update(T *address, F f) {
    return atomic_update(address, f, [](T) { return false; });
}

} // namespace detail

// Each returns the value the address held before the operation.

inline int atomicAdd(int *address, int val) {
    return __atomic_fetch_add(address, val, detail::rmw_order); // wraps, as on a device
}
inline unsigned atomicAdd(unsigned *address, unsigned val) {
    return __atomic_fetch_add(address, val, detail::rmw_order);
}
inline unsigned long long atomicAdd(unsigned long long *address, unsigned long long val) {
    return __atomic_fetch_add(address, val, detail::rmw_order);
}
// Floating additions by compare-and-swap on the value: one rounding per addition, as on a device.
inline float atomicAdd(float *address, float val) {
    return detail::atomic_update(address, [val](float old) { return old + val; });
}
inline double atomicAdd(double *address, double val) {
    return detail::atomic_update(address, [val](double old) { return old + val; });
}

inline int atomicSub(int *address, int val) {
    return __atomic_fetch_sub(address, val, detail::rmw_order);
}
inline unsigned atomicSub(unsigned *address, unsigned val) {
    return __atomic_fetch_sub(address, val, detail::rmw_order);
}

inline int atomicExch(int *address, int val) {
    return __atomic_exchange_n(address, val, detail::rmw_order);
}
inline unsigned atomicExch(unsigned *address, unsigned val) {
    return __atomic_exchange_n(address, val, detail::rmw_order);
}
inline unsigned long long atomicExch(unsigned long long *address, unsigned long long val) {
    return __atomic_exchange_n(address, val, detail::rmw_order);
}
inline float atomicExch(float *address, float val) {
    float old;
    __atomic_exchange(address, &val, &old, detail::rmw_order);
    return old;
}

namespace detail {
template <class T> inline T atomic_min(T *address, T val) {
    return atomic_update(
        address, [val](T) { return val; }, [val](T old) { return !(val < old); });
}
template <class T> inline T atomic_max(T *address, T val) {
    return atomic_update(
        address, [val](T) { return val; }, [val](T old) { return !(old < val); });
}
} // namespace detail

inline int atomicMin(int *address, int val) {
    return detail::atomic_min(address, val);
}
inline unsigned atomicMin(unsigned *address, unsigned val) {
    return detail::atomic_min(address, val);
}
inline long long atomicMin(long long *address, long long val) {
    return detail::atomic_min(address, val);
}
inline unsigned long long atomicMin(unsigned long long *address, unsigned long long val) {
    return detail::atomic_min(address, val);
}
inline int atomicMax(int *address, int val) {
    return detail::atomic_max(address, val);
}
inline unsigned atomicMax(unsigned *address, unsigned val) {
    return detail::atomic_max(address, val);
}
inline long long atomicMax(long long *address, long long val) {
    return detail::atomic_max(address, val);
}
inline unsigned long long atomicMax(unsigned long long *address, unsigned long long val) {
    return detail::atomic_max(address, val);
}

// CUDA's wrapping counters: atomicInc counts 0, 1, ..., val, 0, ...; atomicDec counts down
// from val to 0 and back to val, and also sets any old value above val to val.
inline unsigned atomicInc(unsigned *address, unsigned val) {
    return detail::atomic_update(address,
                                 [val](unsigned old) { return old >= val ? 0u : old + 1u; });
}
inline unsigned atomicDec(unsigned *address, unsigned val) {
    return detail::atomic_update(
        address, [val](unsigned old) { return (old == 0u || old > val) ? val : old - 1u; });
}

// Stores val if the address holds compare; returns the old value either way.
inline int atomicCAS(int *address, int compare, int val) {
    __atomic_compare_exchange_n(address, &compare, val, false, detail::rmw_order,
                                detail::load_order);
    return compare;
}
inline unsigned atomicCAS(unsigned *address, unsigned compare, unsigned val) {
    __atomic_compare_exchange_n(address, &compare, val, false, detail::rmw_order,
                                detail::load_order);
    return compare;
}
inline unsigned long long atomicCAS(unsigned long long *address, unsigned long long compare,
                                    unsigned long long val) {
    __atomic_compare_exchange_n(address, &compare, val, false, detail::rmw_order,
                                detail::load_order);
    return compare;
}

inline int atomicAnd(int *address, int val) {
    return __atomic_fetch_and(address, val, detail::rmw_order);
}
inline unsigned atomicAnd(unsigned *address, unsigned val) {
    return __atomic_fetch_and(address, val, detail::rmw_order);
}
inline unsigned long long atomicAnd(unsigned long long *address, unsigned long long val) {
    return __atomic_fetch_and(address, val, detail::rmw_order);
}
inline int atomicOr(int *address, int val) {
    return __atomic_fetch_or(address, val, detail::rmw_order);
}
inline unsigned atomicOr(unsigned *address, unsigned val) {
    return __atomic_fetch_or(address, val, detail::rmw_order);
}
inline unsigned long long atomicOr(unsigned long long *address, unsigned long long val) {
    return __atomic_fetch_or(address, val, detail::rmw_order);
}
inline int atomicXor(int *address, int val) {
    return __atomic_fetch_xor(address, val, detail::rmw_order);
}
inline unsigned atomicXor(unsigned *address, unsigned val) {
    return __atomic_fetch_xor(address, val, detail::rmw_order);
}
inline unsigned long long atomicXor(unsigned long long *address, unsigned long long val) {
    return __atomic_fetch_xor(address, val, detail::rmw_order);
}

// Fences order the calling thread's memory accesses as seen by the block, the grid and the
// host; on the CPU all three are one full fence. ThreadSanitizer does not follow fences (GCC
// says so in a warning); the atomics above carry the order it needs to see.
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
inline void __threadfence_block() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence_system() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
#if defined(__SANITIZE_THREAD__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The 16-bit compare-and-swap of compute capability 7.0.
inline unsigned short int atomicCAS(unsigned short int *address, unsigned short int compare,
                                    unsigned short int val) {
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return compare;
}

// The scoped forms of compute capability 6.0 (atomicAdd_block, atomicAdd_system, ...): one
// device, whose memory is the host's, so every scope is the whole process and each is the
// unscoped operation, with the same overloads.
#define ZZ_SCOPED_ATOMIC(op)                                                                       \
    template <class... A> inline auto atomic##op##_block(A... a)->decltype(atomic##op(a...)) {     \
        return atomic##op(a...);                                                                   \
    }                                                                                              \
    template <class... A> inline auto atomic##op##_system(A... a)->decltype(atomic##op(a...)) {    \
        return atomic##op(a...);                                                                   \
    }
ZZ_SCOPED_ATOMIC(Add)
ZZ_SCOPED_ATOMIC(Sub)
ZZ_SCOPED_ATOMIC(Exch)
ZZ_SCOPED_ATOMIC(Min)
ZZ_SCOPED_ATOMIC(Max)
ZZ_SCOPED_ATOMIC(Inc)
ZZ_SCOPED_ATOMIC(Dec)
ZZ_SCOPED_ATOMIC(CAS)
ZZ_SCOPED_ATOMIC(And)
ZZ_SCOPED_ATOMIC(Or)
ZZ_SCOPED_ATOMIC(Xor)
#undef ZZ_SCOPED_ATOMIC

} // namespace zcpurt

using zcpurt::__threadfence;
using zcpurt::__threadfence_block;
using zcpurt::__threadfence_system;
using zcpurt::atomicAdd;
using zcpurt::atomicAnd;
using zcpurt::atomicCAS;
using zcpurt::atomicDec;
using zcpurt::atomicExch;
using zcpurt::atomicInc;
using zcpurt::atomicMax;
using zcpurt::atomicMin;
using zcpurt::atomicOr;
using zcpurt::atomicSub;
using zcpurt::atomicXor;

using zcpurt::atomicAdd_block;
using zcpurt::atomicAdd_system;
using zcpurt::atomicAnd_block;
using zcpurt::atomicAnd_system;
using zcpurt::atomicCAS_block;
using zcpurt::atomicCAS_system;
using zcpurt::atomicDec_block;
using zcpurt::atomicDec_system;
using zcpurt::atomicExch_block;
using zcpurt::atomicExch_system;
using zcpurt::atomicInc_block;
using zcpurt::atomicInc_system;
using zcpurt::atomicMax_block;
using zcpurt::atomicMax_system;
using zcpurt::atomicMin_block;
using zcpurt::atomicMin_system;
using zcpurt::atomicOr_block;
using zcpurt::atomicOr_system;
using zcpurt::atomicSub_block;
using zcpurt::atomicSub_system;
using zcpurt::atomicXor_block;
using zcpurt::atomicXor_system;

#endif
