// Device functions of the CUDA programming model on the CPU stand-in: integer and bit intrinsics,
// the fast single-precision math functions, arithmetic and conversions with a named rounding
// mode, bit casts, cached loads, clock()/clock64(), __nanosleep, __trap, the warp match and
// reduce operations, the 16-bit atomicCAS and the declaration qualifiers CUDA programs use.
//
// Everything here is host code (kernels run on the host), so min, max, umin and umax are
// host-callable as CUDA's headers make them; they live in namespace zcpurt and are brought into
// the global namespace. Inside namespace zoruzaz the library's own min/max hide them exactly as
// they hide the C library's functions, so library code is unaffected.
//
// Rounding modes: _rn to nearest even, _rz toward zero, _ru toward +infinity, _rd toward
// -infinity, each exactly as the IEEE operation in that mode. Arithmetic switches the SSE
// control register inside the one instruction sequence that computes (x86-64), so no code the
// compiler moves can see the changed mode; elsewhere it uses <cfenv> behind optimisation
// barriers. Conversions are exact integer methods. Float-to-integer conversions saturate at the
// target type's range and turn NaN into 0, as a device does.
//
// The fast math functions (__expf, __sinf, ...) are the C library's functions in single
// precision here: at least as accurate as a device's hardware approximations, never less.
//
// clock() inside a kernel returns a cycle counter of the host thread that runs it (the
// time-stamp counter on x86-64), as a device's per-multiprocessor counter; clock() in host code,
// ::clock() and std::clock() keep the C library's meaning (the process's processor time): the
// stand-in's one definition of clock decides by whether the calling host thread is running a
// kernel (see device_functions.cpp). clock64() is the same cycle counter as a long long.
//
// __trap() throws zcpurt::trap_error: the launch that runs the kernel fails with
// cudaErrorLaunchFailure, as a trap on a device ends its kernel.
//
// __activemask() and coalesced groups: the stand-in runs a warp's lanes as one converged group,
// so the active lanes are those of the calling warp that exist (all 32 but in a block's last,
// partial warp); code that asks for the active lanes inside a branch only some lanes take
// would wait for lanes that never come, which ends the launch as a divergent warp operation.
#ifndef ZUVEDEVU3_CPU_RUNTIME_INTRINSICS_H
#define ZUVEDEVU3_CPU_RUNTIME_INTRINSICS_H

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>
#include <type_traits>

#include <zuvedevu3/cpu_runtime/cpu_runtime.h>
#include <zuvedevu3/cpu_runtime/cpu_runtime_sync.h>

// Declaration qualifiers. Those that tell nvcc about code generation mean nothing to a host
// compiler; __align__ and __restrict__ keep their meaning. __managed__ memory is host memory, as
// managed memory is to the CPU: a __managed__ variable is an ordinary global.
#ifndef __launch_bounds__
#define __launch_bounds__(...)
#endif
// __noinline__ is a macro here, as in CUDA's own headers for host compilers: a header that
// spells GCC's attribute __attribute__((__noinline__)) must come first. <memory> (libstdc++'s
// shared pointers) is included above for that reason, and Boost's BOOST_NOINLINE (whether its
// configuration came first or comes later) is given the spelling Boost itself uses under nvcc.
#ifndef __noinline__
#define __noinline__ __attribute__((noinline))
#endif
#undef BOOST_NOINLINE
#define BOOST_NOINLINE __attribute__((noinline))
#ifndef __align__
#define __align__(n) alignas(n)
#endif
#ifndef __restrict__
#define __restrict__ __restrict
#endif
#ifndef __grid_constant__
#define __grid_constant__
#endif
#ifndef __managed__
#define __managed__
#endif

namespace zcpurt {

// What __trap() throws: the launch running the kernel fails with cudaErrorLaunchFailure.
struct trap_error : std::exception {
    const char *what() const noexcept override { return "__trap() called in a kernel"; }
};

// ---- min, max -------------------------------------------------------------------------------

// CUDA's overload set: same-type pairs, and a signed with an unsigned operand of one width
// compared as unsigned; mixed float and double compare as double.
#define ZZ_MINMAX_SAME(T)                                                                          \
    inline T min(T a, T b) {                                                                       \
        return b < a ? b : a;                                                                      \
    }                                                                                              \
    inline T max(T a, T b) {                                                                       \
        return a < b ? b : a;                                                                      \
    }
ZZ_MINMAX_SAME(int)
ZZ_MINMAX_SAME(unsigned int)
ZZ_MINMAX_SAME(long)
ZZ_MINMAX_SAME(unsigned long)
ZZ_MINMAX_SAME(long long)
ZZ_MINMAX_SAME(unsigned long long)
#undef ZZ_MINMAX_SAME
#define ZZ_MINMAX_MIXED(S, U)                                                                      \
    inline U min(S a, U b) {                                                                       \
        return min(static_cast<U>(a), b);                                                          \
    }                                                                                              \
    inline U min(U a, S b) {                                                                       \
        return min(a, static_cast<U>(b));                                                          \
    }                                                                                              \
    inline U max(S a, U b) {                                                                       \
        return max(static_cast<U>(a), b);                                                          \
    }                                                                                              \
    inline U max(U a, S b) {                                                                       \
        return max(a, static_cast<U>(b));                                                          \
    }
ZZ_MINMAX_MIXED(int, unsigned int)
ZZ_MINMAX_MIXED(long, unsigned long)
ZZ_MINMAX_MIXED(long long, unsigned long long)
#undef ZZ_MINMAX_MIXED
// As fminf/fmin: a NaN operand gives the other operand.
inline float min(float a, float b) {
    return std::fmin(a, b);
}
inline float max(float a, float b) {
    return std::fmax(a, b);
}
inline double min(double a, double b) {
    return std::fmin(a, b);
}
inline double max(double a, double b) {
    return std::fmax(a, b);
}
inline double min(float a, double b) {
    return std::fmin(static_cast<double>(a), b);
}
inline double min(double a, float b) {
    return std::fmin(a, static_cast<double>(b));
}
inline double max(float a, double b) {
    return std::fmax(static_cast<double>(a), b);
}
inline double max(double a, float b) {
    return std::fmax(a, static_cast<double>(b));
}
inline unsigned int umin(unsigned int a, unsigned int b) {
    return b < a ? b : a;
}
inline unsigned int umax(unsigned int a, unsigned int b) {
    return a < b ? b : a;
}
inline long long llmin(long long a, long long b) {
    return b < a ? b : a;
}
inline long long llmax(long long a, long long b) {
    return a < b ? b : a;
}
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) {
    return b < a ? b : a;
}
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) {
    return a < b ? b : a;
}

// ---- integer and bit intrinsics -------------------------------------------------------------

inline int __popc(unsigned int x) {
    return __builtin_popcount(x);
}
inline int __popcll(unsigned long long x) {
    return __builtin_popcountll(x);
}
// Position (1-based) of the least significant set bit; 0 when none is set.
inline int __ffs(int x) {
    return __builtin_ffs(x);
}
inline int __ffsll(long long x) {
    return __builtin_ffsll(x);
}
// Leading zero bits; 32 (64) for 0.
inline int __clz(int x) {
    return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x));
}
inline int __clzll(long long x) {
    return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x));
}
inline unsigned int __brev(unsigned int x) {
    x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
    x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
    x = (x >> 4 & 0x0F0F0F0Fu) | (x & 0x0F0F0F0Fu) << 4;
    return __builtin_bswap32(x);
}
inline unsigned long long __brevll(unsigned long long x) {
    return static_cast<unsigned long long>(__brev(static_cast<unsigned>(x))) << 32 |
           __brev(static_cast<unsigned>(x >> 32));
}
// The low 24 bits of each operand (sign-extended for __mul24), multiplied; the low 32 bits of
// the product.
inline int __mul24(int x, int y) {
    const std::int64_t a = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8) >> 8;
    const std::int64_t b = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) << 8) >> 8;
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a * b)));
}
inline unsigned int __umul24(unsigned int x, unsigned int y) {
    return (x & 0xFFFFFFu) * (y & 0xFFFFFFu);
}
// The high half of the full product.
inline int __mulhi(int x, int y) {
    return static_cast<int>((static_cast<std::int64_t>(x) * y) >> 32);
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
    return static_cast<unsigned>((static_cast<std::uint64_t>(x) * y) >> 32);
}
inline long long __mul64hi(long long x, long long y) {
    return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
inline unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
    return static_cast<unsigned long long>((static_cast<unsigned __int128>(x) * y) >> 64);
}
// |x - y| + z, the difference taken without overflow.
inline unsigned int __sad(int x, int y, unsigned int z) {
    const unsigned d = x > y ? static_cast<unsigned>(x) - static_cast<unsigned>(y)
                             : static_cast<unsigned>(y) - static_cast<unsigned>(x);
    return d + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) {
    return (x > y ? x - y : y - x) + z;
}
// Averages without overflow: rounded down (__hadd) or up (__rhadd).
inline int __hadd(int x, int y) {
    return static_cast<int>((static_cast<std::int64_t>(x) + y) >> 1);
}
inline int __rhadd(int x, int y) {
    return static_cast<int>((static_cast<std::int64_t>(x) + y + 1) >> 1);
}
inline unsigned int __uhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned>((static_cast<std::uint64_t>(x) + y) >> 1);
}
inline unsigned int __urhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned>((static_cast<std::uint64_t>(x) + y + 1) >> 1);
}
// Byte n of the result is byte (s >> 4n) & 7 of the eight bytes y:x (x the low four).
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
    const std::uint64_t v = static_cast<std::uint64_t>(y) << 32 | x;
    unsigned r = 0;
    for (unsigned n = 0; n < 4; ++n)
        r |= static_cast<unsigned>(v >> (8 * (s >> (4 * n) & 7u)) & 0xFFu) << (8 * n);
    return r;
}
// The 64 bits hi:lo shifted by shift & 31 (_l, _r) or min(shift, 32) (_lc, _rc): the high word
// of a left shift, the low word of a right shift.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>((v << (shift & 31u)) >> 32);
}
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>((v << (shift < 32u ? shift : 32u)) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>(v >> (shift & 31u));
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
    return static_cast<unsigned>(v >> (shift < 32u ? shift : 32u));
}

// ---- bit casts ------------------------------------------------------------------------------

namespace detail {
template <class To, class From> inline To bit_cast(From v) {
    static_assert(sizeof(To) == sizeof(From), "bit casts keep the size");
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}
} // namespace detail

inline int __float_as_int(float x) {
    return detail::bit_cast<int>(x);
}
inline float __int_as_float(int x) {
    return detail::bit_cast<float>(x);
}
inline unsigned int __float_as_uint(float x) {
    return detail::bit_cast<unsigned int>(x);
}
inline float __uint_as_float(unsigned int x) {
    return detail::bit_cast<float>(x);
}
inline long long __double_as_longlong(double x) {
    return detail::bit_cast<long long>(x);
}
inline double __longlong_as_double(long long x) {
    return detail::bit_cast<double>(x);
}
inline int __double2hiint(double x) {
    return static_cast<int>(static_cast<std::uint64_t>(__double_as_longlong(x)) >> 32);
}
inline int __double2loint(double x) {
    return static_cast<int>(static_cast<std::uint32_t>(__double_as_longlong(x)));
}
inline double __hiloint2double(int hi, int lo) {
    return __longlong_as_double(
        static_cast<long long>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32 |
                               static_cast<std::uint32_t>(lo)));
}

// ---- arithmetic with a named rounding mode --------------------------------------------------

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

// ---- loads and stores with cache hints ------------------------------------------------------

// Every cache operator is a plain access on the host.
template <class T> inline T __ldg(const T *p) {
    return *p;
}
template <class T> inline T __ldcg(const T *p) {
    return *p;
}
template <class T> inline T __ldca(const T *p) {
    return *p;
}
template <class T> inline T __ldcs(const T *p) {
    return *p;
}
template <class T> inline T __ldlu(const T *p) {
    return *p;
}
template <class T> inline T __ldcv(const T *p) {
    return *p;
}
template <class T> inline void __stwb(T *p, T v) {
    *p = v;
}
template <class T> inline void __stcg(T *p, T v) {
    *p = v;
}
template <class T> inline void __stcs(T *p, T v) {
    *p = v;
}
template <class T> inline void __stwt(T *p, T v) {
    *p = v;
}

// ---- time -----------------------------------------------------------------------------------

namespace detail {
// The calling host thread's cycle counter: the time-stamp counter on x86-64, else a steady
// clock in nanoseconds.
long long cycle_counter() noexcept;
// Sleeps about ns nanoseconds, at most a millisecond, as a device's __nanosleep.
void nanosleep_for(unsigned ns) noexcept;
} // namespace detail

inline long long clock64() {
    return detail::cycle_counter();
}
inline void __nanosleep(unsigned ns) {
    detail::nanosleep_for(ns);
}

[[noreturn]] inline void __trap() {
    throw trap_error();
}

// ---- warp: active lanes, match, reduce ------------------------------------------------------

namespace detail {
// The lanes of the calling thread's warp that exist in its block.
inline unsigned warp_lanes() {
    const unsigned linear = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned total = blockDim.x * blockDim.y * blockDim.z;
    const unsigned first = linear & ~31u;
    return total - first >= 32 ? 0xFFFFFFFFu : (1u << (total - first)) - 1;
}
inline unsigned lane_id() {
    return (threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z)) & 31u;
}
// The lanes that take part in a warp operation with `mask`: those of the mask that exist, and
// the caller.
inline unsigned warp_members(unsigned mask) {
    return (mask | 1u << lane_id()) & warp_lanes();
}
template <class T> inline unsigned match_any(unsigned mask, T value) {
    const std::uint64_t mine = to_bits(value);
    unsigned left = warp_members(mask), result = 0;
    // One round per distinct value: the lowest lane left shows its value, the lanes that hold
    // the same leave. Every lane sees the same rounds.
    while (left != 0) {
        const int leader = __builtin_ctz(left);
        const std::uint64_t v = warp_exchange(mask, warp_op::idx, mine, leader, 32);
        const unsigned same =
            static_cast<unsigned>(warp_exchange(mask, warp_op::ballot, mine == v, 0, 32)) & left;
        if (mine == v) result = same;
        left &= ~same;
    }
    return result;
}
template <class T> inline unsigned match_all(unsigned mask, T value, int *pred) {
    const std::uint64_t mine = to_bits(value);
    const unsigned members = warp_members(mask);
    const std::uint64_t v = warp_exchange(mask, warp_op::idx, mine, __builtin_ctz(members), 32);
    const unsigned same =
        static_cast<unsigned>(warp_exchange(mask, warp_op::ballot, mine == v, 0, 32)) & members;
    const bool all = same == members;
    *pred = all ? 1 : 0;
    return all ? mask : 0u;
}
// Combines the values of the lanes of mask with op, the same result in every lane.
template <class T, class Op> inline T warp_reduce(unsigned mask, T value, Op op) {
    const unsigned members = warp_members(mask);
    T acc{};
    bool first = true;
    for (unsigned left = members; left != 0; left &= left - 1) {
        const int l = __builtin_ctz(left);
        const T v = from_bits<T>(warp_exchange(mask, warp_op::idx, to_bits(value), l, 32));
        acc = first ? v : op(acc, v);
        first = false;
    }
    return acc;
}
} // namespace detail

inline unsigned __activemask() {
    return detail::warp_lanes();
}
#define ZZ_MATCH(T)                                                                                \
    inline unsigned __match_any_sync(unsigned mask, T value) {                                     \
        return detail::match_any(mask, value);                                                     \
    }                                                                                              \
    inline unsigned __match_all_sync(unsigned mask, T value, int *pred) {                          \
        return detail::match_all(mask, value, pred);                                               \
    }
ZZ_MATCH(int)
ZZ_MATCH(unsigned int)
ZZ_MATCH(long)
ZZ_MATCH(unsigned long)
ZZ_MATCH(long long)
ZZ_MATCH(unsigned long long)
ZZ_MATCH(float)
ZZ_MATCH(double)
#undef ZZ_MATCH

// Sums wrap around as the device's 32-bit adds do.
inline unsigned __reduce_add_sync(unsigned mask, unsigned value) {
    return detail::warp_reduce(mask, value, [](unsigned a, unsigned b) { return a + b; });
}
inline int __reduce_add_sync(unsigned mask, int value) {
    return static_cast<int>(__reduce_add_sync(mask, static_cast<unsigned>(value)));
}
inline unsigned __reduce_min_sync(unsigned mask, unsigned value) {
    return detail::warp_reduce(mask, value, [](unsigned a, unsigned b) { return b < a ? b : a; });
}
inline int __reduce_min_sync(unsigned mask, int value) {
    return detail::warp_reduce(mask, value, [](int a, int b) { return b < a ? b : a; });
}
inline unsigned __reduce_max_sync(unsigned mask, unsigned value) {
    return detail::warp_reduce(mask, value, [](unsigned a, unsigned b) { return a < b ? b : a; });
}
inline int __reduce_max_sync(unsigned mask, int value) {
    return detail::warp_reduce(mask, value, [](int a, int b) { return a < b ? b : a; });
}
inline unsigned __reduce_and_sync(unsigned mask, unsigned value) {
    return detail::warp_reduce(mask, value, [](unsigned a, unsigned b) { return a & b; });
}
inline unsigned __reduce_or_sync(unsigned mask, unsigned value) {
    return detail::warp_reduce(mask, value, [](unsigned a, unsigned b) { return a | b; });
}
inline unsigned __reduce_xor_sync(unsigned mask, unsigned value) {
    return detail::warp_reduce(mask, value, [](unsigned a, unsigned b) { return a ^ b; });
}

// ---- 16-bit compare-and-swap ----------------------------------------------------------------

inline unsigned short int atomicCAS(unsigned short int *address, unsigned short int compare,
                                    unsigned short int val) {
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return compare;
}

} // namespace zcpurt

// ---- fast single-precision math -------------------------------------------------------------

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
inline float rsqrtf(float x) noexcept {
    return 1.0f / std::sqrt(x);
}
inline double rsqrt(double x) noexcept {
    return 1.0 / std::sqrt(x);
}

using zcpurt::llmax;
using zcpurt::llmin;
using zcpurt::max;
using zcpurt::min;
using zcpurt::ullmax;
using zcpurt::ullmin;
using zcpurt::umax;
using zcpurt::umin;

using zcpurt::__brev;
using zcpurt::__brevll;
using zcpurt::__byte_perm;
using zcpurt::__clz;
using zcpurt::__clzll;
using zcpurt::__ffs;
using zcpurt::__ffsll;
using zcpurt::__funnelshift_l;
using zcpurt::__funnelshift_lc;
using zcpurt::__funnelshift_r;
using zcpurt::__funnelshift_rc;
using zcpurt::__hadd;
using zcpurt::__mul24;
using zcpurt::__mul64hi;
using zcpurt::__mulhi;
using zcpurt::__popc;
using zcpurt::__popcll;
using zcpurt::__rhadd;
using zcpurt::__sad;
using zcpurt::__uhadd;
using zcpurt::__umul24;
using zcpurt::__umul64hi;
using zcpurt::__umulhi;
using zcpurt::__urhadd;
using zcpurt::__usad;

using zcpurt::__double2hiint;
using zcpurt::__double2loint;
using zcpurt::__double_as_longlong;
using zcpurt::__float_as_int;
using zcpurt::__float_as_uint;
using zcpurt::__hiloint2double;
using zcpurt::__int_as_float;
using zcpurt::__longlong_as_double;
using zcpurt::__uint_as_float;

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

using zcpurt::__ldca;
using zcpurt::__ldcg;
using zcpurt::__ldcs;
using zcpurt::__ldcv;
using zcpurt::__ldg;
using zcpurt::__ldlu;
using zcpurt::__stcg;
using zcpurt::__stcs;
using zcpurt::__stwb;
using zcpurt::__stwt;

using zcpurt::__nanosleep;
using zcpurt::__trap;
using zcpurt::clock64;

using zcpurt::__activemask;
using zcpurt::__match_all_sync;
using zcpurt::__match_any_sync;
using zcpurt::__reduce_add_sync;
using zcpurt::__reduce_and_sync;
using zcpurt::__reduce_max_sync;
using zcpurt::__reduce_min_sync;
using zcpurt::__reduce_or_sync;
using zcpurt::__reduce_xor_sync;

using zcpurt::atomicCAS;

#endif
