// <cuda_profiler_api.h> on the CPU backend: cudaProfilerStart and cudaProfilerStop, which the
// stand-in accepts (there is no profiler to start), declared with the rest of the runtime.
#include <cuda_runtime.h>
