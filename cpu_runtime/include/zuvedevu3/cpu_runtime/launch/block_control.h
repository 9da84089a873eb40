// What a kernel's host code may tell the launch that runs it, for kernels whose first thread
// does the whole block's work on the host (a loop the compiler vectorises) instead of one
// element per virtual thread. The only calls from outside the runtime into the launch's state.
#ifndef ZUVEDEVU3_CPU_RUNTIME_LAUNCH_BLOCK_CONTROL_H
#define ZUVEDEVU3_CPU_RUNTIME_LAUNCH_BLOCK_CONTROL_H

#include <cstdint>

#include <zuvedevu3/cpu_runtime/launch/launch.h>

namespace zcpurt {

// Ends the calling thread's block once it has done the block's whole work: the block's later
// threads, which would only return, are not run. Call it from a block's thread of a plain launch
// (a kernel without barriers); elsewhere it does nothing useful.
inline void end_block() noexcept {
    detail::block_done = true;
}

// Declares that every block from linear index `first` on would return without effect (a grid
// much larger than its work), so the launch need not run them. Blocks already running finish.
inline void idle_blocks_from(std::uint64_t first) noexcept {
    detail::grid_idle_from(first);
}

} // namespace zcpurt

#endif
