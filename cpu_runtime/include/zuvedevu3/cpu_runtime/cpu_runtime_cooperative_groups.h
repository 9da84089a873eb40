// The former name of this header, kept for one release: include
// <zuvedevu3/cpu_runtime/cooperative_groups/cooperative_groups.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_COOPERATIVE_GROUPS_H
#define ZUVEDEVU3_CPU_RUNTIME_FORWARD_CPU_RUNTIME_COOPERATIVE_GROUPS_H

#include <zuvedevu3/cpu_runtime/cooperative_groups/cooperative_groups.h>
#include <zuvedevu3/cpu_runtime/runtime.h>

#endif
