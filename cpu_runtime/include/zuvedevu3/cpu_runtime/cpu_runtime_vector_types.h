// The former name of this header, kept for one release: include
// <zuvedevu3/cpu_runtime/device/vector_types.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_VECTOR_TYPES_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_VECTOR_TYPES_H

#include <zuvedevu3/cpu_runtime/device/vector_types.h>
#include <zuvedevu3/cpu_runtime/runtime.h>

#endif
