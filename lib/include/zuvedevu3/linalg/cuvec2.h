// Double 2D vector cuvec2 and matrix cumat2 with their dot and cross products, length,
// normalisation, projection and rotation matrix, on host and device.
#ifndef ZUVEDEVU3_LINALG_CUVEC2_H
#define ZUVEDEVU3_LINALG_CUVEC2_H

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz {

// A 2-D vector of double (x, y), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec2 = detail::vec<2, double>;
static_assert(detail::is_plain_value<cuvec2, 2>::value, "cuvec2 is 2 scalars");
// A 2x2 matrix of double, row-major (m(i, j) is row i, column j), a plain value on host and
// device; its operators are those of every matrix of the family (linalg/cuvec_impl.h).
using cumat2 = detail::mat<2, double>;
static_assert(detail::is_plain_value<cumat2, 4>::value, "cumat2 is 4 scalars");

// The dot product, summed in component order.
__host__ __device__ inline double cuvec2_dot(const cuvec2 &a, const cuvec2 &b) {
    return detail::fn::dot(a, b);
}
// a.x*b.y - a.y*b.x: positive when b lies counter-clockwise from a.
__host__ __device__ inline double cuvec2_cross(const cuvec2 &a, const cuvec2 &b) {
    return detail::fn::cross(a, b);
}
// The sum of squares is rounded to float before its square root is taken.
__host__ __device__ inline double cuvec2_norm(const cuvec2 &v) {
    return detail::fn::norm(v);
}
// (0, ...) when the length is zero or NaN.
__host__ __device__ inline cuvec2 cuvec2_normalize(const cuvec2 &v) {
    return detail::fn::normalize(v);
}
// a projected onto the direction of b; (0, ...) when b has no positive length.
__host__ __device__ inline cuvec2 cuvec2_proj(const cuvec2 &a, const cuvec2 &b) {
    return detail::fn::proj(a, b);
}

// [[cos t, -sin t], [sin t, cos t]]: turns column vectors counter-clockwise by t. The
// angle is rounded to float and the sine and cosine are taken in float.
__host__ __device__ inline cumat2 cumat2_rot_from_angle(const double &theta) {
    return detail::fn::rot_from_angle(theta);
}

// Host-only self-test hook; it does nothing.
void test_cuvec2_1();

// The types are declared in detail, the namespace that argument-dependent lookup
// searches: these declarations let an unqualified call such as cuvec2_dot(a, b)
// from outside zoruzaz find the functions above.
namespace detail {
using zoruzaz::cuvec2_cross;
using zoruzaz::cuvec2_dot;
using zoruzaz::cuvec2_norm;
using zoruzaz::cuvec2_normalize;
using zoruzaz::cuvec2_proj;
} // namespace detail

} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
