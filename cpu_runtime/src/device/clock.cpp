// __nanosleep, and the process's one clock(): the cycle counter inside kernels, the C library's
// processor time elsewhere.
#define ZUVEDEVU3_CPU_RUNTIME_BUILDING
#include "internal/runtime_state.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

namespace zcpurt {

void detail::nanosleep_for(unsigned ns) noexcept {
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(ns, 1000000u)));
}

} // namespace zcpurt

// The process's one clock(): inside a kernel (a host thread that runs a launch's blocks) the
// cycle counter, as a device's clock(); everywhere else the processor time of the process in
// CLOCKS_PER_SEC units, exactly as the C library computes it, so host code that calls clock()
// or std::clock() sees no change. Kernels and host code are both host code on this backend and
// spell the same name, which nvcc tells apart by execution space; here the calling thread does.
extern "C" __attribute__((visibility("default"))) std::clock_t clock() noexcept {
    if (zcpurt::internal::current_job() != nullptr)
        return static_cast<std::clock_t>(zcpurt::detail::cycle_counter());
    timespec ts;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return static_cast<std::clock_t>(-1);
    return static_cast<std::clock_t>(ts.tv_sec) * CLOCKS_PER_SEC +
           static_cast<std::clock_t>(ts.tv_nsec) / (1000000000 / CLOCKS_PER_SEC);
}
