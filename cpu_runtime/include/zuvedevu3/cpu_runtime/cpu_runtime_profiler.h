// The former name of this header, kept for one release: include
// <zuvedevu3/cpu_runtime/api/profiler.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_PROFILER_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_PROFILER_H

#include <zuvedevu3/cpu_runtime/api/profiler.h>
#include <zuvedevu3/cpu_runtime/runtime.h>

#endif
