// <cooperative_groups/reduce.h> on the CPU backend: declared with the stand-in's cooperative
// groups.
#include <cooperative_groups.h>
