// Float 4D vector cuvec4f and matrix cumat4f (with the thresholded 4x4 inverse), and the 4D
// dot product, length, normalisation and projection, on host and device.
#ifndef ZUVEDEVU3_LINALG_CUVEC4F_H
#define ZUVEDEVU3_LINALG_CUVEC4F_H

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/linalg/cuvec_impl.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz {

// A 4-D vector of float (x, y, z, w), a plain value on host and device; its operators are
// those of every vector of the family (linalg/cuvec_impl.h).
using cuvec4f = detail::vec<4, float>;
static_assert(detail::is_plain_value<cuvec4f, 4>::value, "cuvec4f is 4 scalars");
// A 4x4 matrix of float, row-major (m(i, j) is row i, column j), a plain value on host and
// device; its operators are those of every matrix of the family (linalg/cuvec_impl.h).
using cumat4f = detail::mat<4, float>;
static_assert(detail::is_plain_value<cumat4f, 16>::value, "cumat4f is 16 scalars");

// The dot product, summed in component order.
__host__ __device__ inline float cuvec4f_dot(const cuvec4f &a, const cuvec4f &b) {
    return detail::fn::dot(a, b);
}
// The length, the square root of the sum of squares.
__host__ __device__ inline float cuvec4f_norm(const cuvec4f &v) {
    return detail::fn::norm(v);
}
// (0, ...) when the length is zero or NaN.
__host__ __device__ inline cuvec4f cuvec4f_normalize(const cuvec4f &v) {
    return detail::fn::normalize(v);
}
// a projected onto the direction of b; (0, ...) when b has no positive length.
__host__ __device__ inline cuvec4f cuvec4f_proj(const cuvec4f &a, const cuvec4f &b) {
    return detail::fn::proj(a, b);
}

// The types are declared in detail, the namespace that argument-dependent lookup
// searches: these declarations let an unqualified call such as cuvec4f_dot(a, b)
// from outside zoruzaz find the functions above.
namespace detail {
using zoruzaz::cuvec4f_dot;
using zoruzaz::cuvec4f_norm;
using zoruzaz::cuvec4f_normalize;
using zoruzaz::cuvec4f_proj;
} // namespace detail

} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
