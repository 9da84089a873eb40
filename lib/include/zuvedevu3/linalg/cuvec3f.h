// Float 3D vector cuvec3f and matrix cumat3f with dot and cross products, length, normalisation,
// projection, skew-symmetric conversion (hodge_dual) and the axis-angle rotation matrix.
#ifndef ZUVEDEVU3_LINALG_CUVEC3F_H
#define ZUVEDEVU3_LINALG_CUVEC3F_H

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz {

// A 3-D vector of float (x, y, z), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec3f = detail::vec<3, float>;
static_assert(detail::is_plain_value<cuvec3f, 3>::value, "cuvec3f is 3 scalars");
// A 3x3 matrix of float, row-major (m(i, j) is row i, column j), a plain value on host and
// device; its operators are those of every matrix of the family (linalg/cuvec_impl.h).
using cumat3f = detail::mat<3, float>;
static_assert(detail::is_plain_value<cumat3f, 9>::value, "cumat3f is 9 scalars");

// The dot product, summed in component order.
__host__ __device__ inline float cuvec3f_dot(const cuvec3f &a, const cuvec3f &b) {
    return detail::fn::dot(a, b);
}
// The cross product a x b.
__host__ __device__ inline cuvec3f cuvec3f_cross(const cuvec3f &a, const cuvec3f &b) {
    return detail::fn::cross(a, b);
}
// The length, the square root of the sum of squares.
__host__ __device__ inline float cuvec3f_norm(const cuvec3f &v) {
    return detail::fn::norm(v);
}
// (0, ...) when the length is zero or NaN.
__host__ __device__ inline cuvec3f cuvec3f_normalize(const cuvec3f &v) {
    return detail::fn::normalize(v);
}
// a projected onto the direction of b; (0, ...) when b has no positive length.
__host__ __device__ inline cuvec3f cuvec3f_proj(const cuvec3f &a, const cuvec3f &b) {
    return detail::fn::proj(a, b);
}

// The identity matrix.
__host__ __device__ inline cumat3f cumat3f_eye() {
    return detail::fn::eye3<float>();
}
// The zero matrix.
__host__ __device__ inline cumat3f cumat3f_zeros() {
    return cumat3f();
}
// Rows [[0, z, -y], [-z, 0, x], [y, -x, 0]], so hodge_dual(v) * w = w x v.
__host__ __device__ inline cumat3f hodge_dual(const cuvec3f &v) {
    return detail::fn::hodge_dual(v);
}
// ((M(1,2) - M(2,1)) / 2, (M(2,0) - M(0,2)) / 2, (M(0,1) - M(1,0)) / 2): undoes the above.
__host__ __device__ inline cuvec3f hodge_dual(const cumat3f &m) {
    return detail::fn::hodge_dual(m);
}
// I + sin(t) K + (1 - cos(t)) K^2 with K = hodge_dual(axis normalised): M * v turns v by
// -t about the axis (clockwise seen from its tip), v * M by +t; a zero axis gives I.
__host__ __device__ inline cumat3f rotmat_from_axisangle(const cuvec3f &axis, const float &theta) {
    return detail::fn::rotmat_from_axisangle(axis, theta);
}

// Host-only self-test hook; it does nothing.
void test_cudavectf_logic1();

// The types are declared in detail, the namespace that argument-dependent lookup
// searches: these declarations let an unqualified call such as cuvec3f_dot(a, b)
// from outside zoruzaz find the functions above.
namespace detail {
using zoruzaz::cuvec3f_cross;
using zoruzaz::cuvec3f_dot;
using zoruzaz::cuvec3f_norm;
using zoruzaz::cuvec3f_normalize;
using zoruzaz::cuvec3f_proj;
using zoruzaz::hodge_dual;
using zoruzaz::rotmat_from_axisangle;
} // namespace detail

} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
