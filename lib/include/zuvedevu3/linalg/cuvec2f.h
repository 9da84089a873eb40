// Float 2D vector cuvec2f and matrix cumat2f with their dot and cross products, length,
// normalisation, projection and rotation matrix, on host and device.
#ifndef ZUVEDEVU3_LINALG_CUVEC2F_H
#define ZUVEDEVU3_LINALG_CUVEC2F_H

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz {

// A 2-D vector of float (x, y), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec2f = detail::vec<2, float>;
static_assert(detail::is_plain_value<cuvec2f, 2>::value, "cuvec2f is 2 scalars");
// A 2x2 matrix of float, row-major (m(i, j) is row i, column j), a plain value on host and
// device; its operators are those of every matrix of the family (linalg/cuvec_impl.h).
using cumat2f = detail::mat<2, float>;
static_assert(detail::is_plain_value<cumat2f, 4>::value, "cumat2f is 4 scalars");

// The dot product, summed in component order.
__host__ __device__ inline float cuvec2f_dot(const cuvec2f &a, const cuvec2f &b) {
    return detail::fn::dot(a, b);
}
// a.x*b.y - a.y*b.x: positive when b lies counter-clockwise from a.
__host__ __device__ inline float cuvec2f_cross(const cuvec2f &a, const cuvec2f &b) {
    return detail::fn::cross(a, b);
}
// The length, the square root of the sum of squares.
__host__ __device__ inline float cuvec2f_norm(const cuvec2f &v) {
    return detail::fn::norm(v);
}
// (0, ...) when the length is zero or NaN.
__host__ __device__ inline cuvec2f cuvec2f_normalize(const cuvec2f &v) {
    return detail::fn::normalize(v);
}
// a projected onto the direction of b; (0, ...) when b has no positive length.
__host__ __device__ inline cuvec2f cuvec2f_proj(const cuvec2f &a, const cuvec2f &b) {
    return detail::fn::proj(a, b);
}

// [[cos t, -sin t], [sin t, cos t]]: turns column vectors counter-clockwise by t.
__host__ __device__ inline cumat2f cumat2f_rot_from_angle(const float &theta) {
    return detail::fn::rot_from_angle(theta);
}

// Host-only self-test hook; it does nothing.
void test_cuvec2f_1();

// The types are declared in detail, the namespace that argument-dependent lookup
// searches: these declarations let an unqualified call such as cuvec2f_dot(a, b)
// from outside zoruzaz find the functions above.
namespace detail {
using zoruzaz::cuvec2f_cross;
using zoruzaz::cuvec2f_dot;
using zoruzaz::cuvec2f_norm;
using zoruzaz::cuvec2f_normalize;
using zoruzaz::cuvec2f_proj;
} // namespace detail

} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
