// The former name of this header, kept for one release: include
// <zuvedevu3/cpu_runtime/api/streams.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_STREAMS_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_STREAMS_H

#include <zuvedevu3/cpu_runtime/api/streams.h>
#include <zuvedevu3/cpu_runtime/runtime.h>

#endif
