// Double 4D vector cuvec4 and matrix cumat4 (with the thresholded 4x4 inverse), and the 4D dot
// product, length, normalisation and projection, on host and device.
#ifndef ZUVEDEVU3_LINALG_CUVEC4_H
#define ZUVEDEVU3_LINALG_CUVEC4_H

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz {

// A 4-D vector of double (x, y, z, w), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec4 = detail::vec<4, double>;
static_assert(detail::is_plain_value<cuvec4, 4>::value, "cuvec4 is 4 scalars");
// A 4x4 matrix of double, row-major (m(i, j) is row i, column j), a plain value on host and
// device; its operators are those of every matrix of the family (linalg/cuvec_impl.h).
using cumat4 = detail::mat<4, double>;
static_assert(detail::is_plain_value<cumat4, 16>::value, "cumat4 is 16 scalars");

// The dot product, summed in component order.
__host__ __device__ inline double cuvec4_dot(const cuvec4 &a, const cuvec4 &b) {
    return detail::fn::dot(a, b);
}
// The sum of squares is rounded to float before its square root is taken.
__host__ __device__ inline double cuvec4_norm(const cuvec4 &v) {
    return detail::fn::norm(v);
}
// (0, ...) when the length is zero or NaN.
__host__ __device__ inline cuvec4 cuvec4_normalize(const cuvec4 &v) {
    return detail::fn::normalize(v);
}
// a projected onto the direction of b; (0, ...) when b has no positive length.
__host__ __device__ inline cuvec4 cuvec4_proj(const cuvec4 &a, const cuvec4 &b) {
    return detail::fn::proj(a, b);
}

// The types are declared in detail, the namespace that argument-dependent lookup
// searches: these declarations let an unqualified call such as cuvec4_dot(a, b)
// from outside zoruzaz find the functions above.
namespace detail {
using zoruzaz::cuvec4_dot;
using zoruzaz::cuvec4_norm;
using zoruzaz::cuvec4_normalize;
using zoruzaz::cuvec4_proj;
} // namespace detail

} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
