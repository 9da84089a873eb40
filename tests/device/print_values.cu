// Host code of a .cu that prints the value types with operator<<: nvcc compiles it for the CUDA
// backend (its device pass sees the host-only operators too), the CPU backend as C++. Both
// builds print the same lines.
#include <iostream>

#include <zuvedevu3/zuvedevu3.h>

int main() {
    using namespace zoruzaz;
    const cmp::cucomp128 z(1.5, -0.25);
    const cmp::cucomp64 w(2.0f, 0.5f);
    const cuvec3 v(1.0, 2.0, 3.0);
    const cuvec2f u(0.5f, -1.0f);
    const cuvec4i n(1, 2, 3, 4);
    const cumat2 m(1.0, 2.0, -3.0, 4.0);
    std::cout << z << ' ' << w << '\n' << v << ' ' << u << ' ' << n << '\n' << m << '\n';
    return 0;
}
