// The fast single-precision math functions (__expf, __sinf, ...): the C library's functions in
// single precision here, at least as accurate as a device's hardware approximations.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_FAST_MATH_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_FAST_MATH_H

#include <cmath>
#include <limits>

// In the global namespace: the C library's <math.h> (glibc) declares most of these names for
// its own use without providing them, so they are defined here as the declarations it makes
// (C linkage where it declared them, noexcept).

inline float __expf(float x) noexcept {
    return std::exp(x);
}
inline float __exp10f(float x) noexcept {
    return std::pow(10.0f, x);
}
inline float __logf(float x) noexcept {
    return std::log(x);
}
inline float __log2f(float x) noexcept {
    return std::log2(x);
}
inline float __log10f(float x) noexcept {
    return std::log10(x);
}
inline float __sinf(float x) noexcept {
    return std::sin(x);
}
inline float __cosf(float x) noexcept {
    return std::cos(x);
}
inline float __tanf(float x) noexcept {
    return std::tan(x);
}
inline void __sincosf(float x, float *s, float *c) noexcept {
    *s = std::sin(x);
    *c = std::cos(x);
}
inline float __powf(float x, float y) noexcept {
    return std::pow(x, y);
}
// x / y; for 2^126 < |y| < 2^128 the device's fast division gives 0 (NaN when x is infinite),
// and so does this.
inline float __fdividef(float x, float y) noexcept {
    const float ay = std::fabs(y);
    if (ay > 0x1p126f && ay <= std::numeric_limits<float>::max())
        return std::isinf(x) ? std::numeric_limits<float>::quiet_NaN() : x / y * 0.0f;
    return x / y;
}
// Clamped to [0, 1]; NaN gives 0.
inline float __saturatef(float x) noexcept {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
// Templates (their only parameter an unnamed int), so that a program's own non-template
// rsqrtf or rsqrt at global scope (the samples' helper headers define rsqrtf for host
// compilers) is a different function, not a redefinition, and the one its calls take.
template <int = 0> inline float rsqrtf(float x) noexcept {
    return 1.0f / std::sqrt(x);
}
template <int = 0> inline double rsqrt(double x) noexcept {
    return 1.0 / std::sqrt(x);
}

// sincosf and sincos are the C library's where it has them (glibc's GNU extensions, which C++
// compilers declare by default); elsewhere these.
#if !defined(__USE_GNU)
namespace zcpurt {
inline void sincosf(float x, float *s, float *c) {
    *s = std::sin(x);
    *c = std::cos(x);
}
inline void sincos(double x, double *s, double *c) {
    *s = std::sin(x);
    *c = std::cos(x);
}
} // namespace zcpurt
using zcpurt::sincos;
using zcpurt::sincosf;
#endif

#endif
