// clock64() and __nanosleep. clock() inside a kernel returns a cycle counter of the host thread
// that runs it (the time-stamp counter on x86-64), as a device's per-multiprocessor counter;
// clock() in host code keeps the C library's meaning (the process's processor time): the
// runtime's one definition of clock decides by whether the calling host thread runs a kernel.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_CLOCK_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_CLOCK_H

#include <ctime>

namespace zcpurt {
namespace detail {
// The calling host thread's cycle counter: the time-stamp counter on x86-64, else a steady
// clock in nanoseconds.
long long cycle_counter() noexcept;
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
