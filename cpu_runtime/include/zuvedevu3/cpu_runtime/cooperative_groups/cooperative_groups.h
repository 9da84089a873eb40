// Cooperative groups (namespace cooperative_groups, as programs spell it:
// `namespace cg = cooperative_groups;`): thread groups and tiles, the grid group, and the
// reductions and scans of <cooperative_groups/reduce.h> and <cooperative_groups/scan.h>.
#ifndef ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_COOPERATIVE_GROUPS_H
#define ZUVEDEVU3_CPU_RUNTIME_COOPERATIVE_GROUPS_COOPERATIVE_GROUPS_H

#include <zuvedevu3/cpu_runtime/cooperative_groups/grid.h>
#include <zuvedevu3/cpu_runtime/cooperative_groups/groups.h>
#include <zuvedevu3/cpu_runtime/cooperative_groups/reduce.h>

#endif
