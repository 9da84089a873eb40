// <cooperative_groups.h> on the CPU backend: the stand-in's cooperative groups (thread blocks,
// tiles, coalesced groups, the grid), in namespace cooperative_groups.
#ifndef ZUVEDEVU3_COMPAT_COOPERATIVE_GROUPS_H
#define ZUVEDEVU3_COMPAT_COOPERATIVE_GROUPS_H
#include <cuda_runtime.h>
#if __has_include(<zuvedevu3/cpu_runtime/cpu_runtime_cooperative_groups.h>)
#include <zuvedevu3/cpu_runtime/cpu_runtime_cooperative_groups.h>
#else
#error "this build of zuvedevu3's CPU stand-in has no cooperative groups"
#endif
#endif
