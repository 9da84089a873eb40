// Rotation matrices about random axes by random angles: each must be orthogonal with
// determinant 1. Axes and angles come from the convenience random API on a caller's state.
#include <cmath>
#include <cstdio>

#include <zuvedevu3/linalg/cuvec3.h>
#include <zuvedevu3/random/vuzozurivom1.h>

using zoruzaz::cumat3;
using zoruzaz::cuvec3;

int main() {
    zoruzaz::random::xoroshiro::xs64ss_state state(2024u);
    const int count = 10000;
    double worst_orth = 0.0, worst_det = 0.0;
    for (int n = 0; n < count; ++n) {
        const cuvec3 axis(zoruzaz::random::randn(&state), zoruzaz::random::randn(&state),
                          zoruzaz::random::randn(&state));
        const double angle = 2.0 * zoruzaz::pi * zoruzaz::random::rand(&state);
        const cumat3 r = zoruzaz::rotmat_from_axisangle(axis, angle);
        const cumat3 e = r * r.transpose() - zoruzaz::cumat3_eye();
        for (int k = 0; k < 9; ++k)
            worst_orth = std::fmax(worst_orth, std::fabs(e[k]));
        worst_det = std::fmax(worst_det, std::fabs(r.det() - 1.0));
    }
    std::printf("%d random rotations\n", count);
    std::printf("worst |R R^T - I| element: %.3e\n", worst_orth);
    std::printf("worst |det R - 1|: %.3e\n", worst_det);
    // Sines and cosines are taken in single precision, so expect errors near 1e-7.
    return worst_orth < 1e-6 && worst_det < 1e-6 ? 0 : 1;
}
