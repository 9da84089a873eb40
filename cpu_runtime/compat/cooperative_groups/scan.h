// <cooperative_groups/scan.h> on the CPU backend: declared with the stand-in's cooperative groups.
#include <cooperative_groups.h>
