// Stateless float hashes of one, three or four coordinates to [0, 1), in single precision
// with a fixed order of operations.
#ifndef ZUVEDEVU3_RANDOM_ORVCUFHASH_H
#define ZUVEDEVU3_RANDOM_ORVCUFHASH_H

#include <cmath>

#include <zuvedevu3/core/dizad_constants.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz::random::fhash {

// Hash of |x| in [0, 1); NaN for an infinite or NaN x. Device code fuses the multiply-add of
// the second stage, so host and device agree only where that product is exact; on the host the
// products that are summed are rounded on their own (core/dizad_backend.h).
__host__ __device__ inline float fhash1d_su(float x) {
    const float t1 = ::fmodf(::fabsf(x), 10000.0f);
    const float t2 =
        ::fmodf(zoruzaz::detail::rounded_mul(3678.453f + t1, t1) + 7890.453f, 10000.0f);
    const float t3 = ::fmodf((8927.214f + t2) * t2, 10000.0f);
    const float t4 = ::fmodf((3656.234f + t3) * t3, 10000.0f);
    return t4 / 10000.0f;
}

namespace detail {
// Folds the next coordinate c into the running hash h.
__host__ __device__ inline float fhash_fold(float h, float c) {
    return fhash1d_su(zoruzaz::detail::rounded_mul(1000.0f * h, h) + c);
}
} // namespace detail

// Hash of three coordinates, folded in from z to x.
__host__ __device__ inline float fhash3d_su(float x, float y, float z) {
    return detail::fhash_fold(detail::fhash_fold(fhash1d_su(z), y), x);
}

// Hash of four coordinates, folded in from w to x.
__host__ __device__ inline float fhash4d_su(float x, float y, float z, float w) {
    return detail::fhash_fold(detail::fhash_fold(detail::fhash_fold(fhash1d_su(w), z), y), x);
}

} // namespace zoruzaz::random::fhash

ZUVEDEVU3_HOST_UNFUSED_END

#endif
