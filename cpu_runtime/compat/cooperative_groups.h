// <cooperative_groups.h> on the CPU backend: the stand-in's cooperative groups (thread blocks,
// tiles, coalesced groups, the grid), in namespace cooperative_groups.
#ifndef ZUVEDEVU3_COMPAT_COOPERATIVE_GROUPS_H
#define ZUVEDEVU3_COMPAT_COOPERATIVE_GROUPS_H
#include <cuda_runtime.h>
#include <zuvedevu3/cpu_runtime/cooperative_groups/cooperative_groups.h>
#endif
