// A program with a fault after launches spread over several lines and a launch in a macro: the
// compiler's message must name this file and the fault's line.
#include <cuda_runtime.h>
// clang-format off

__global__ void k(int *p, int n) { p[threadIdx.x] = n; }

#define RUN(p) k<<<1, 2>>>(p, \
                           4)

void f(int *d) {
    k<<<1,
        2>>>(d,
             3);
    RUN(d);
    undeclared_after_launches = 1; // line 16
}
// clang-format on
