// Scalar helpers for host and device: absolute values, a remainder that follows a positive
// modulus, floor division, NaN-ignoring minimum and maximum, angles and azimuth/elevation.
#ifndef ZUVEDEVU3_CORE_ORVCUMATH_H
#define ZUVEDEVU3_CORE_ORVCUMATH_H

#include <math.h>
#include <stdint.h>
#include <type_traits>

#include <zuvedevu3/core/dizad_constants.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

// Inside this namespace fabs, mod, min, max and arg name the library's own functions and hide
// the C library's: standard functions are always called qualified (::fmod, ::atan2f, ...).
namespace zoruzaz {

// |x| in double precision; -0.0 stays -0.0, NaN stays NaN.
__host__ __device__ inline double dabs(const double &x) {
    return x < 0 ? -x : x;
}

// Keeps -0.0 and NaN as they are (only values below zero are negated).
__host__ __device__ inline float fabs(const float &x) {
    return x < 0 ? -x : x;
}

// Remainder moved into [0, n] for n > 0; n itself only when adding n rounds a tiny negative
// remainder up. For n < 0 a negative remainder still gets n added.
__host__ __device__ inline double mod(const double &x, const double &n) {
    const double r = ::fmod(x, n);
    return r < 0 ? r + n : r;
}

// The floating remainder of x by n with the sign of n (as Python's %), from fmodf.
__host__ __device__ inline float mod(const float &x, const float &n) {
    const float r = ::fmodf(x, n);
    return r < 0 ? r + n : r;
}

namespace detail {

// Integer remainder as for the floating forms. n = 0 returns a (so that
// a == n * truediv(a, n) + mod(a, n) holds there too) and n = -1 returns 0, where a hardware
// remainder of the most negative value would trap. The final r + n wraps in two's complement.
template <class S> __host__ __device__ inline S mod_int(const S &a, const S &n) {
    using U = typename std::make_unsigned<S>::type;
    if (n == 0) return a;
    if (n == -1) return 0;
    const S r = a % n;
    return r < 0 ? static_cast<S>(static_cast<U>(r) + static_cast<U>(n)) : r;
}

// Division rounded toward negative infinity; b = 0 gives 0, and the most negative value divided
// by -1 wraps to itself instead of trapping.
template <class S> __host__ __device__ inline S truediv_int(const S &a, const S &b) {
    using U = typename std::make_unsigned<S>::type;
    if (b == 0) return 0;
    if (b == -1) return static_cast<S>(U(0) - static_cast<U>(a));
    const S q = a / b;
    const S r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? static_cast<S>(q - 1) : q;
}

template <class T>
using if_float_or_double =
    typename std::enable_if<std::is_same<T, float>::value || std::is_same<T, double>::value,
                            int>::type;

} // namespace detail

// The remainder of a by n with the sign of n (floor division's remainder); 0 for n == 0.
__host__ __device__ inline int32_t mod(const int32_t &a, const int32_t &n) {
    return detail::mod_int(a, n);
}

// The same for 64-bit integers.
__host__ __device__ inline int64_t mod(const int64_t &a, const int64_t &n) {
    return detail::mod_int(a, n);
}

// a / b rounded toward negative infinity (floor division); 0 for b == 0.
__host__ __device__ inline int32_t truediv(const int32_t &a, const int32_t &b) {
    return detail::truediv_int(a, b);
}

// The same for 64-bit integers.
__host__ __device__ inline int64_t truediv(const int64_t &a, const int64_t &b) {
    return detail::truediv_int(a, b);
}

// A NaN operand is ignored (both NaN gives NaN); equal values, signed zeros included, give a.
template <class T, detail::if_float_or_double<T> = 0>
__host__ __device__ inline T min(const T &a, const T &b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

// A NaN operand is ignored (both NaN gives NaN); equal values, signed zeros included, give b.
template <class T, detail::if_float_or_double<T> = 0>
__host__ __device__ inline T max(const T &a, const T &b) {
    if (a != a) return b;
    if (b != b) return a;
    return a > b ? a : b;
}

// The squares that the functions below sum are each rounded on their own on the host
// (core/dizad_backend.h: never fused).

// Angle in [0, 2pi) from the direction of b toward that of a (atan2(a, b) shifted by the
// library's 2pi). 0 when a*a + b*b is zero (underflow included) or NaN; no rescaling.
__host__ __device__ inline double arg(const double &a, const double &b) {
    const double r = ::sqrt(detail::rounded_mul(a, a) + detail::rounded_mul(b, b));
    if (!(r > 0)) return 0.0;
    const double t = ::atan2(a, b);
    return t < 0 ? t + dizad_2pi : t;
}

// arg in single precision; only the 2pi shift is done in double, and the double is returned.
__host__ __device__ inline double argf(const float &a, const float &b) {
    const float r = ::sqrtf(detail::rounded_mul(a, a) + detail::rounded_mul(b, b));
    if (!(r > 0)) return 0.0;
    const float t = ::atan2f(a, b);
    return t < 0 ? static_cast<double>(t) + dizad_2pi : static_cast<double>(t);
}

// Azimuth (from +y toward +x, in [0, 2pi)) and elevation (from the xy plane) of a direction.
// The origin or a NaN component gives 0, 0; the z axis gives azimuth 0 and elevation +-pi/2.
__host__ __device__ inline void get_azel(const double &x, const double &y, const double &z,
                                         double &az, double &el) {
    const double h2 = detail::rounded_mul(x, x) + detail::rounded_mul(y, y);
    const double r = ::sqrt(detail::rounded_mul(z, z) + h2);
    double a = 0.0, e = 0.0;
    if (r > 0) {
        const double h = ::sqrt(h2);
        if (h > 0) {
            a = arg(x, y);
            e = ::atan(z / h);
        } else {
            e = z > 0 ? dizad_pi_2 : -dizad_pi_2;
        }
    }
    // Written last, so outputs that alias an input still see the inputs' values above.
    az = a;
    el = e;
}

// As the reference form; a null pointer skips that output.
__host__ __device__ inline void get_azel(const double &x, const double &y, const double &z,
                                         double *az, double *el) {
    double a, e;
    get_azel(x, y, z, a, e);
    if (az) *az = a;
    if (el) *el = e;
}

// get_azel in single precision.
__host__ __device__ inline void get_azelf(const float &x, const float &y, const float &z, float &az,
                                          float &el) {
    const float h2 = detail::rounded_mul(x, x) + detail::rounded_mul(y, y);
    const float r = ::sqrtf(detail::rounded_mul(z, z) + h2);
    float a = 0.0f, e = 0.0f;
    if (r > 0) {
        const float h = ::sqrtf(h2);
        if (h > 0) {
            a = static_cast<float>(argf(x, y));
            e = ::atanf(z / h);
        } else {
            e = z > 0 ? dizad_pi_2f : -dizad_pi_2f;
        }
    }
    az = a;
    el = e;
}

// Host only: prints the library's pi ("pi = 3.1415926535897936").
void test_orvcumath1();

} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
