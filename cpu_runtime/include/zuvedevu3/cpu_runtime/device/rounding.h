// Arithmetic and conversions with a named rounding mode: _rn to nearest even, _rz toward zero,
// _ru toward +infinity, _rd toward -infinity, each exactly as the IEEE operation in that mode.
// Arithmetic switches the SSE control register inside the one instruction sequence that computes
// (x86-64), so no code the compiler moves can see the changed mode; elsewhere it uses <cfenv>
// behind optimisation barriers. Float-to-integer conversions saturate at the target type's range
// and turn NaN into 0, as a device does.
#ifndef ZUVEDEVU3_CPU_RUNTIME_DEVICE_ROUNDING_H
#define ZUVEDEVU3_CPU_RUNTIME_DEVICE_ROUNDING_H

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <zuvedevu3/cpu_runtime/device/bit_casts.h>

namespace zcpurt {
namespace detail {

enum class rounding : unsigned { nearest = 0, down = 1, up = 2, zero = 3 }; // the SSE RC field

#if defined(__x86_64__) && defined(__SSE2__)
inline unsigned mxcsr_for(rounding r) {
    return (__builtin_ia32_stmxcsr() & ~0x6000u) | static_cast<unsigned>(r) << 13;
}
// One asm sequence: load the mode, compute, restore the caller's control word.
#define ZZ_ROUNDED_BINARY(name, T, insn)                                                           \
    inline T name(T a, T b, rounding r) {                                                          \
        const unsigned old = __builtin_ia32_stmxcsr(), mode = mxcsr_for(r);                        \
        __asm__("ldmxcsr %[m]\n\t" insn " %[b], %[a]\n\tldmxcsr %[o]"                              \
                : [a] "+x"(a)                                                                      \
                : [b] "x"(b), [m] "m"(mode), [o] "m"(old));                                        \
        return a;                                                                                  \
    }
ZZ_ROUNDED_BINARY(add_r, float, "addss")
ZZ_ROUNDED_BINARY(sub_r, float, "subss")
ZZ_ROUNDED_BINARY(mul_r, float, "mulss")
ZZ_ROUNDED_BINARY(div_r, float, "divss")
ZZ_ROUNDED_BINARY(add_r, double, "addsd")
ZZ_ROUNDED_BINARY(sub_r, double, "subsd")
ZZ_ROUNDED_BINARY(mul_r, double, "mulsd")
ZZ_ROUNDED_BINARY(div_r, double, "divsd")
#undef ZZ_ROUNDED_BINARY
inline float sqrt_r(float a, rounding r) {
    const unsigned old = __builtin_ia32_stmxcsr(), mode = mxcsr_for(r);
    float s;
    __asm__("ldmxcsr %[m]\n\tsqrtss %[a], %[s]\n\tldmxcsr %[o]"
            : [s] "=&x"(s)
            : [a] "x"(a), [m] "m"(mode), [o] "m"(old));
    return s;
}
inline double sqrt_r(double a, rounding r) {
    const unsigned old = __builtin_ia32_stmxcsr(), mode = mxcsr_for(r);
    double s;
    __asm__("ldmxcsr %[m]\n\tsqrtsd %[a], %[s]\n\tldmxcsr %[o]"
            : [s] "=&x"(s)
            : [a] "x"(a), [m] "m"(mode), [o] "m"(old));
    return s;
}
#else
#define ZZ_FENV_ROUNDING 1
#endif

// The fused multiply-add (and, without SSE, every operation) in the C library's floating-point
// environment: the operands pass through empty asm statements after the mode is set and the
// result before it is restored, so the compiler cannot compute them outside.
inline int fenv_mode(rounding r) {
    switch (r) {
    case rounding::down:
        return FE_DOWNWARD;
    case rounding::up:
        return FE_UPWARD;
    case rounding::zero:
        return FE_TOWARDZERO;
    default:
        return FE_TONEAREST;
    }
}
class scoped_rounding {
public:
    explicit scoped_rounding(rounding r) : old_(std::fegetround()) {
        std::fesetround(fenv_mode(r));
    }
    ~scoped_rounding() { std::fesetround(old_); }
    scoped_rounding(const scoped_rounding &) = delete;
    scoped_rounding &operator=(const scoped_rounding &) = delete;

private:
    int old_;
};
template <class T> inline void opaque(T &v) {
#if defined(__x86_64__) && defined(__SSE2__)
    __asm__ volatile("" : "+x"(v));
#else
    __asm__ volatile("" : "+r"(v));
#endif
}
template <class T> inline T fma_r(T a, T b, T c, rounding r) {
    T s;
    {
        const scoped_rounding mode(r);
        opaque(a), opaque(b), opaque(c);
        s = std::fma(a, b, c);
        opaque(s);
    }
    return s;
}
#if defined(ZZ_FENV_ROUNDING)
#define ZZ_FENV_BINARY(name, op)                                                                   \
    template <class T> inline T name(T a, T b, rounding r) {                                       \
        T s;                                                                                       \
        {                                                                                          \
            const scoped_rounding mode(r);                                                         \
            opaque(a), opaque(b);                                                                  \
            s = a op b;                                                                            \
            opaque(s);                                                                             \
        }                                                                                          \
        return s;                                                                                  \
    }
ZZ_FENV_BINARY(add_r, +)
ZZ_FENV_BINARY(sub_r, -)
ZZ_FENV_BINARY(mul_r, *)
ZZ_FENV_BINARY(div_r, /)
#undef ZZ_FENV_BINARY
template <class T> inline T sqrt_r(T a, rounding r) {
    T s;
    {
        const scoped_rounding mode(r);
        opaque(a);
        s = std::sqrt(a);
        opaque(s);
    }
    return s;
}
#undef ZZ_FENV_ROUNDING
#endif

// v (finite or not) rounded to an integral value in mode r.
template <class F> inline F round_integral(F v, rounding r) {
    switch (r) {
    case rounding::down:
        return std::floor(v);
    case rounding::up:
        return std::ceil(v);
    case rounding::zero:
        return std::trunc(v);
    default: {
        const F t = std::trunc(v), d = v - t; // exact
        if (std::fabs(d) != F(0.5)) return std::round(v);
        return std::fmod(t, F(2)) == F(0) ? t : t + (v < 0 ? F(-1) : F(1));
    }
    }
}
// A floating-point value converted to integer type I in mode r: saturated at I's range, NaN 0.
template <class I, class F> inline I to_integer(F v, rounding r) {
    if (std::isnan(v)) return 0;
    const F t = round_integral(v, r);
    // The range's limits as F: the lowest is a power of two (or 0), so exact; the largest
    // plus one is a power of two too.
    const F lo = static_cast<F>(std::numeric_limits<I>::lowest());
    const F hi_plus_1 = F(2) * static_cast<F>(std::numeric_limits<I>::max() / 2 + 1);
    if (t < lo) return std::numeric_limits<I>::lowest();
    if (t >= hi_plus_1) return std::numeric_limits<I>::max();
    return static_cast<I>(t);
}
// An integer converted to floating type F in mode r: the nearest
// value, moved one step where the mode wants the other neighbour. Compared exactly in a type
// that holds both.
template <class F, class W, class S> inline F from_exact(S v, rounding r) {
    F f = static_cast<F>(v);
    if (r == rounding::nearest) return f;
    // Integers convert to finite values (2^64 is far below the largest float).
    const W fw = static_cast<W>(f), vw = static_cast<W>(v);
    const bool above = fw > vw, below = fw < vw;
    constexpr F inf = std::numeric_limits<F>::infinity();
    switch (r) {
    case rounding::down:
        return above ? std::nextafter(f, -inf) : f;
    case rounding::up:
        return below ? std::nextafter(f, inf) : f;
    default: // toward zero
        if (vw >= W(0)) return above ? std::nextafter(f, F(0)) : f;
        return below ? std::nextafter(f, F(0)) : f;
    }
}
// A double rounded to float in mode r (an infinite f from a finite v steps back to the
// largest float where the mode says so).
inline float double_to_float(double v, rounding r) {
    float f = static_cast<float>(v);
    if (r == rounding::nearest || std::isnan(v)) return f;
    const double fw = static_cast<double>(f);
    constexpr float inf = std::numeric_limits<float>::infinity();
    switch (r) {
    case rounding::down:
        return fw > v ? std::nextafter(f, -inf) : f;
    case rounding::up:
        return fw < v ? std::nextafter(f, inf) : f;
    default:
        return std::fabs(fw) > std::fabs(v) ? std::nextafter(f, 0.0f) : f;
    }
}

} // namespace detail

#define ZZ_ROUNDED_OPS(sfx, mode)                                                                  \
    inline float __fadd_##sfx(float a, float b) {                                                  \
        return detail::add_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline float __fsub_##sfx(float a, float b) {                                                  \
        return detail::sub_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline float __fmul_##sfx(float a, float b) {                                                  \
        return detail::mul_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline float __fdiv_##sfx(float a, float b) {                                                  \
        return detail::div_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline float __frcp_##sfx(float a) {                                                           \
        return detail::div_r(1.0f, a, detail::rounding::mode);                                     \
    }                                                                                              \
    inline float __fsqrt_##sfx(float a) {                                                          \
        return detail::sqrt_r(a, detail::rounding::mode);                                          \
    }                                                                                              \
    inline float __fmaf_##sfx(float a, float b, float c) {                                         \
        return detail::fma_r(a, b, c, detail::rounding::mode);                                     \
    }                                                                                              \
    inline double __dadd_##sfx(double a, double b) {                                               \
        return detail::add_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline double __dsub_##sfx(double a, double b) {                                               \
        return detail::sub_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline double __dmul_##sfx(double a, double b) {                                               \
        return detail::mul_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline double __ddiv_##sfx(double a, double b) {                                               \
        return detail::div_r(a, b, detail::rounding::mode);                                        \
    }                                                                                              \
    inline double __drcp_##sfx(double a) {                                                         \
        return detail::div_r(1.0, a, detail::rounding::mode);                                      \
    }                                                                                              \
    inline double __dsqrt_##sfx(double a) {                                                        \
        return detail::sqrt_r(a, detail::rounding::mode);                                          \
    }                                                                                              \
    inline double __fma_##sfx(double a, double b, double c) {                                      \
        return detail::fma_r(a, b, c, detail::rounding::mode);                                     \
    }                                                                                              \
    inline int __float2int_##sfx(float v) {                                                        \
        return detail::to_integer<int>(v, detail::rounding::mode);                                 \
    }                                                                                              \
    inline unsigned int __float2uint_##sfx(float v) {                                              \
        return detail::to_integer<unsigned int>(v, detail::rounding::mode);                        \
    }                                                                                              \
    inline long long __float2ll_##sfx(float v) {                                                   \
        return detail::to_integer<long long>(v, detail::rounding::mode);                           \
    }                                                                                              \
    inline unsigned long long __float2ull_##sfx(float v) {                                         \
        return detail::to_integer<unsigned long long>(v, detail::rounding::mode);                  \
    }                                                                                              \
    inline int __double2int_##sfx(double v) {                                                      \
        return detail::to_integer<int>(v, detail::rounding::mode);                                 \
    }                                                                                              \
    inline unsigned int __double2uint_##sfx(double v) {                                            \
        return detail::to_integer<unsigned int>(v, detail::rounding::mode);                        \
    }                                                                                              \
    inline long long __double2ll_##sfx(double v) {                                                 \
        return detail::to_integer<long long>(v, detail::rounding::mode);                           \
    }                                                                                              \
    inline unsigned long long __double2ull_##sfx(double v) {                                       \
        return detail::to_integer<unsigned long long>(v, detail::rounding::mode);                  \
    }                                                                                              \
    inline float __int2float_##sfx(int v) {                                                        \
        return detail::from_exact<float, double>(v, detail::rounding::mode);                       \
    }                                                                                              \
    inline float __uint2float_##sfx(unsigned int v) {                                              \
        return detail::from_exact<float, double>(v, detail::rounding::mode);                       \
    }                                                                                              \
    inline float __ll2float_##sfx(long long v) {                                                   \
        return detail::from_exact<float, __int128>(v, detail::rounding::mode);                     \
    }                                                                                              \
    inline float __ull2float_##sfx(unsigned long long v) {                                         \
        return detail::from_exact<float, __int128>(v, detail::rounding::mode);                     \
    }                                                                                              \
    inline double __ll2double_##sfx(long long v) {                                                 \
        return detail::from_exact<double, __int128>(v, detail::rounding::mode);                    \
    }                                                                                              \
    inline double __ull2double_##sfx(unsigned long long v) {                                       \
        return detail::from_exact<double, __int128>(v, detail::rounding::mode);                    \
    }                                                                                              \
    inline float __double2float_##sfx(double v) {                                                  \
        return detail::double_to_float(v, detail::rounding::mode);                                 \
    }
ZZ_ROUNDED_OPS(rn, nearest)
ZZ_ROUNDED_OPS(rz, zero)
ZZ_ROUNDED_OPS(ru, up)
ZZ_ROUNDED_OPS(rd, down)
#undef ZZ_ROUNDED_OPS
// Exact in every mode: one name each, as in CUDA.
inline double __int2double_rn(int v) {
    return static_cast<double>(v);
}
inline double __uint2double_rn(unsigned int v) {
    return static_cast<double>(v);
}

} // namespace zcpurt

#define ZZ_USING_ROUNDED(sfx)                                                                      \
    using zcpurt::__fadd_##sfx;                                                                    \
    using zcpurt::__fsub_##sfx;                                                                    \
    using zcpurt::__fmul_##sfx;                                                                    \
    using zcpurt::__fdiv_##sfx;                                                                    \
    using zcpurt::__frcp_##sfx;                                                                    \
    using zcpurt::__fsqrt_##sfx;                                                                   \
    using zcpurt::__fmaf_##sfx;                                                                    \
    using zcpurt::__dadd_##sfx;                                                                    \
    using zcpurt::__dsub_##sfx;                                                                    \
    using zcpurt::__dmul_##sfx;                                                                    \
    using zcpurt::__ddiv_##sfx;                                                                    \
    using zcpurt::__drcp_##sfx;                                                                    \
    using zcpurt::__dsqrt_##sfx;                                                                   \
    using zcpurt::__fma_##sfx;                                                                     \
    using zcpurt::__float2int_##sfx;                                                               \
    using zcpurt::__float2uint_##sfx;                                                              \
    using zcpurt::__float2ll_##sfx;                                                                \
    using zcpurt::__float2ull_##sfx;                                                               \
    using zcpurt::__double2int_##sfx;                                                              \
    using zcpurt::__double2uint_##sfx;                                                             \
    using zcpurt::__double2ll_##sfx;                                                               \
    using zcpurt::__double2ull_##sfx;                                                              \
    using zcpurt::__int2float_##sfx;                                                               \
    using zcpurt::__uint2float_##sfx;                                                              \
    using zcpurt::__ll2float_##sfx;                                                                \
    using zcpurt::__ull2float_##sfx;                                                               \
    using zcpurt::__ll2double_##sfx;                                                               \
    using zcpurt::__ull2double_##sfx;                                                              \
    using zcpurt::__double2float_##sfx;
ZZ_USING_ROUNDED(rn)
ZZ_USING_ROUNDED(rz)
ZZ_USING_ROUNDED(ru)
ZZ_USING_ROUNDED(rd)
#undef ZZ_USING_ROUNDED

using zcpurt::__int2double_rn;
using zcpurt::__uint2double_rn;

#endif
