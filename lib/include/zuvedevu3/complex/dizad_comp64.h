// Single-precision complex numbers for host and device: cucomp64, the float twin of cucomp128
// with the same operators and formulas evaluated in float.
#ifndef ZUVEDEVU3_COMPLEX_DIZAD_COMP64_H
#define ZUVEDEVU3_COMPLEX_DIZAD_COMP64_H

#include <float.h>
#include <math.h>
#include <type_traits>

#include <zuvedevu3/core/dizad_constants.h>
#include <zuvedevu3/complex/dizad_comp128.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz {
namespace detail {

// The single-precision math library functions behind cucomp64.
template <> struct cucomp_math<float> {
    __host__ __device__ static constexpr float largest() { return FLT_MAX; }
    __host__ __device__ static float sqrt(const float &x) { return ::sqrtf(x); }
    __host__ __device__ static float exp(const float &x) { return ::expf(x); }
    __host__ __device__ static float log(const float &x) { return ::logf(x); }
    __host__ __device__ static float atan2(const float &y, const float &x) {
        return ::atan2f(y, x);
    }
    __host__ __device__ static void sincos(const float &x, float *s, float *c) {
        ::sincosf(x, s, c);
    }
    __host__ __device__ static float hypot(const float &x, const float &y) {
        return ::hypotf(x, y);
    }
    __host__ __device__ static float log1p(const float &x) { return ::log1pf(x); }
    __host__ __device__ static float copysign(const float &x, const float &y) {
        return ::copysignf(x, y);
    }
    __host__ __device__ static constexpr float tiny() { return 4 * FLT_MIN; }
    __host__ __device__ static constexpr float series_below() { return 0x1p-12f; }
    __host__ __device__ static constexpr float series_above() { return 0x1p12f; }
    __host__ __device__ static constexpr float half_pi() { return 0x1.921fb6p0f; }
    __host__ __device__ static constexpr float ln2() { return 0x1.62e430p-1f; }
};

} // namespace detail

namespace cmp {

// Everything as cucomp128 in float, with two precision rules of its own: arg() adds the
// library's 2pi in double before rounding back to float (a tiny negative angle gives the float
// nearest 2pi, 6.2831855), and the imaginary part of log is the double-precision argument of the
// widened parts, so it keeps the angle where arg() sees a zero magnitude.
using cucomp64 = cucomp<float>;
static_assert(sizeof(cucomp64) == 8 && std::is_standard_layout<cucomp64>::value &&
                  std::is_trivially_copyable<cucomp64>::value,
              "cucomp64 is two floats moved as plain bytes");

// pow for cucomp64 operands, so that a real base or exponent converts to cucomp64.
__host__ __device__ inline cucomp64 pow(const cucomp64 &a, const cucomp64 &b) {
    return pow<float>(a, b);
}

// Host only: prints the fixed arithmetic report of cucomp64.
void test_cucomp64_1();

} // namespace cmp
} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
