// <cuda.h> on the CPU backend: the runtime-facing part only. CUDA_VERSION is defined (12080, as
// CUDART_VERSION) and the runtime is declared; the driver API (cu* functions, CUresult) is not
// provided by the stand-in.
#ifndef CUDA_VERSION
#define CUDA_VERSION 12080
#endif
#include <cuda_runtime.h>
