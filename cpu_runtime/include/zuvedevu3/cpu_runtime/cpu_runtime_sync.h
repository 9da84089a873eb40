// The former name of this header, kept for one release: include
// <zuvedevu3/cpu_runtime/block/barriers.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_SYNC_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_SYNC_H

#include <zuvedevu3/cpu_runtime/block/barriers.h>
#include <zuvedevu3/cpu_runtime/runtime.h>

#endif
