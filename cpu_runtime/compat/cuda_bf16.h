// <cuda_bf16.h> on the CPU backend: __nv_bfloat16 and __nv_bfloat162 with CUDA's conversions,
// operators and intrinsics (and, as CUDA's header does, half precision).
#ifndef ZUVEDEVU3_COMPAT_CUDA_BF16_H
#define ZUVEDEVU3_COMPAT_CUDA_BF16_H
#include <cuda_runtime.h>
#include <zuvedevu3/cpu_runtime/device/bfloat16.h>
#endif
