// __trap(): the launch that runs the kernel fails with cudaErrorLaunchFailure, as a trap on a
// device ends its kernel.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_TRAP_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_TRAP_H

#include <exception>

namespace zcpurt {
// What __trap() throws: the launch running the kernel fails with cudaErrorLaunchFailure.
struct trap_error : std::exception {
    const char *what() const noexcept override { return "__trap() called in a kernel"; }
};

[[noreturn]] inline void __trap() {
    throw trap_error();
}

} // namespace zcpurt

using zcpurt::__trap;

#endif
