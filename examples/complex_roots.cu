// The n-th roots of unity two ways, exp(2*pi*i*k/n) and pow(exp(2*pi*i/n), k), and their sum,
// which is zero up to rounding for n > 1.
#include <cstdio>

#include <zuvedevu3/complex/dizad_comp128.h>

using zoruzaz::cmp::cucomp128;

int main() {
    const int n = 7;
    const cucomp128 base = zoruzaz::cmp::exp(cucomp128(0.0, 2.0 * zoruzaz::pi / n));
    cucomp128 sum;
    double worst = 0.0;
    for (int k = 0; k < n; ++k) {
        const cucomp128 by_exp = zoruzaz::cmp::exp(cucomp128(0.0, 2.0 * zoruzaz::pi * k / n));
        const cucomp128 by_pow = zoruzaz::cmp::pow(base, cucomp128(k));
        const double gap = (by_exp - by_pow).mag();
        if (gap > worst) worst = gap;
        std::printf("root %d: % .15f %+.15fi  (|z| = %.15f)\n", k, by_exp.r, by_exp.i,
                    by_exp.mag());
        sum += by_exp;
    }
    std::printf("sum of the %d roots: % .3e %+.3ei\n", n, sum.r, sum.i);
    std::printf("largest |exp - pow| over the roots: %.3e\n", worst);
    return sum.mag() < 1e-12 && worst < 1e-12 ? 0 : 1;
}
