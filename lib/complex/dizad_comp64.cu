// cucomp64 is header-inline; this unit holds its host-only self-test.
#include <zuvedevu3/complex/dizad_comp64.h>

#include <stdio.h>

namespace zoruzaz {
namespace cmp {

void test_cucomp64_1() {
    printf("sizeof float=%ld\n", static_cast<long>(8 * sizeof(float)));
    printf("sizeof double=%ld\n", static_cast<long>(8 * sizeof(double)));
    printf("sizeof complex64=%ld\n", static_cast<long>(8 * sizeof(cucomp64)));

    cucomp64 a, b, c;
    a = cucomp64(1.0f, 1.0f);
    b = cucomp64(1.0f, -1.0f);
    const cucomp64 &ra = a, &rb = b, &rc = c;
    const int re = 0, im = 1;
    printf("a=%1.4f + %1.4fi\n", static_cast<double>(ra[re]), static_cast<double>(ra[im]));
    printf("b=%1.4f + %1.4fi\n", static_cast<double>(rb[re]), static_cast<double>(rb[im]));

    c = a + b;
    printf("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(rc[re]), static_cast<double>(rc[im]));
    c = a - b;
    printf("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(rc[re]), static_cast<double>(rc[im]));
    c = a * b;
    printf("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(rc[re]), static_cast<double>(rc[im]));
    c = a / b;
    printf("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(rc[re]), static_cast<double>(rc[im]));

    printf("abs(a)=%1.4f\n", static_cast<double>(abs(a)));
    printf("abs(a)=%1.4f pi\n", static_cast<double>(arg(a)) / pi);
}

} // namespace cmp
} // namespace zoruzaz
