// Scalar helpers: all inline in the header; this unit holds the host-only self-test.
#include <zuvedevu3/core/orvcumath.h>

#include <stdio.h>

namespace zoruzaz {

void test_orvcumath1() {
    printf("pi = %1.16f\n", pi);
}

} // namespace zoruzaz
