// clock64() and __nanosleep. clock() inside a kernel returns a cycle counter of the host thread
// that runs it (the time-stamp counter on x86-64), as a device's per-multiprocessor counter;
// clock() in host code keeps the C library's meaning (the process's processor time): the
// runtime's one definition of clock decides by whether the calling host thread runs a kernel.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_CLOCK_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_CLOCK_H

#include <chrono>
#include <ctime>

namespace zcpurt {
namespace detail {
// The calling host thread's cycle counter, the runtime's one clock (kernels' clock() and
// clock64(), the launch's timing): the time-stamp counter on x86-64 (constant-rate on the
// processors of this century), else a steady clock in nanoseconds.
#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool cycle_counter_is_tsc = true;
inline long long cycle_counter() noexcept {
    return static_cast<long long>(__builtin_ia32_rdtsc());
}
#else
inline constexpr bool cycle_counter_is_tsc = false;
inline long long cycle_counter() noexcept {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
}
#endif
// Sleeps about ns nanoseconds, at most a millisecond, as a device's __nanosleep.
void nanosleep_for(unsigned ns) noexcept;
} // namespace detail

inline long long clock64() {
    return detail::cycle_counter();
}
inline void __nanosleep(unsigned ns) {
    detail::nanosleep_for(ns);
}

} // namespace zcpurt

using zcpurt::__nanosleep;
using zcpurt::clock64;

#endif
