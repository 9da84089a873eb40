// Private to the stand-in's own sources: what its files share (the last-error setter, the
// host's core count, the pieces of the test controls' reset). Users include cpu_runtime.h.
#ifndef ZUVEDEVU3_CPU_RUNTIME_INTERNAL_H
#define ZUVEDEVU3_CPU_RUNTIME_INTERNAL_H

#ifndef ZUVEDEVU3_CPU_RUNTIME_BUILDING
#error                                                                                             \
    "cpu_runtime_internal.h is private to the CPU stand-in; include <zuvedevu3/cpu_runtime/cpu_runtime.h>"
#endif

#include <zuvedevu3/cpu_runtime/cpu_runtime.h>

namespace zcpurt::internal {

// Records e as the calling host thread's last error and returns it.
cudaError_t fail(cudaError_t e);

// The host cores this process may run on, counted once.
unsigned host_cores();

// Is stream the default stream or one created and not yet destroyed?
bool stream_known(cudaStream_t stream);

// The parts of cudaDeviceReset kept by each file: free every device and pinned host block;
// destroy every stream and event.
void release_memory();
void release_streams_and_events();

// The parts of testctl::reset() kept by each file.
void reset_memory_controls();
void reset_launch_controls();

} // namespace zcpurt::internal

#endif
