// The device functions of the CUDA programming model, each section in a header of its own: min
// and max, integer and bit intrinsics, bit casts, arithmetic and conversions with a named
// rounding mode, cached loads, the clock, __trap, the warp match and reduce operations and the
// fast single-precision math functions.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_INTRINSICS_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_INTRINSICS_H

#include <zuvedevu3/cpu_runtime/device/bit_casts.h>
#include <zuvedevu3/cpu_runtime/device/cached_loads.h>
#include <zuvedevu3/cpu_runtime/device/clock.h>
#include <zuvedevu3/cpu_runtime/device/fast_math.h>
#include <zuvedevu3/cpu_runtime/device/integer.h>
#include <zuvedevu3/cpu_runtime/device/minmax.h>
#include <zuvedevu3/cpu_runtime/device/qualifiers.h>
#include <zuvedevu3/cpu_runtime/device/rounding.h>
#include <zuvedevu3/cpu_runtime/device/trap.h>
#include <zuvedevu3/cpu_runtime/device/warp_match.h>

#endif
