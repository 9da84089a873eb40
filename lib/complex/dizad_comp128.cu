// cucomp128 is header-inline; this unit holds its host-only self-test.
#include <zuvedevu3/complex/dizad_comp128.h>

#include <stdio.h>

#include <complex>

namespace zoruzaz {
namespace cmp {

void test_cucomp128_1() {
    printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
    printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    printf("sizeof complex=%ld\n", static_cast<long>(8 * sizeof(std::complex<double>)));
    printf("sizeof cucomp128=%ld\n", static_cast<long>(8 * sizeof(cucomp128)));

    cucomp128 a, b, c;
    a = cucomp128(1.0, 1.0);
    b = cucomp128(1.0, -1.0);
    const cucomp128 &ra = a, &rb = b, &rc = c;
    const int re = 0, im = 1;
    printf("a=%1.4f + %1.4fi\n", ra[re], ra[im]);
    printf("b=%1.4f + %1.4fi\n", rb[re], rb[im]);

    c = a + b;
    printf("c=a+b: c=%1.4f + %1.4fi\n", rc[re], rc[im]);
    c = a - b;
    printf("c=a-b: c=%1.4f + %1.4fi\n", rc[re], rc[im]);
    c = a * b;
    printf("c=a*b: c=%1.4f + %1.4fi\n", rc[re], rc[im]);
    c = a / b;
    printf("c=a/b: c=%1.4f + %1.4fi\n", rc[re], rc[im]);

    printf("abs(a)=%1.4f\n", static_cast<double>(static_cast<float>(abs(a))));
    printf("abs(a)=%1.4f pi\n", static_cast<double>(static_cast<float>(arg(a))) / pi);
}

} // namespace cmp
} // namespace zoruzaz
