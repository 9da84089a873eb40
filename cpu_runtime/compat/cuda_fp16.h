// <cuda_fp16.h> on the CPU backend: __half and __half2 with CUDA's conversions, operators and
// intrinsics.
#ifndef ZUVEDEVU3_COMPAT_CUDA_FP16_H
#define ZUVEDEVU3_COMPAT_CUDA_FP16_H
#include <cuda_runtime.h>
#include <zuvedevu3/cpu_runtime/device/half.h>
#endif
