// Complex numbers for host and device: cucomp128 (double parts) and the formulas that
// cucomp64 (float parts, complex/dizad_comp64.h) shares with it, as one template cucomp<T>.
#ifndef ZUVEDEVU3_COMPLEX_DIZAD_COMP128_H
#define ZUVEDEVU3_COMPLEX_DIZAD_COMP128_H

#include <complex>
#include <float.h>
#include <math.h>
#include <type_traits>

#include <zuvedevu3/core/dizad_constants.h>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

// Inside this namespace abs, arg, exp, log and pow name the complex functions: the C library's
// are always called qualified (::exp, ::atan2f, ...).
namespace zoruzaz {
namespace detail {

// The math library functions a precision uses: defined for double here and for float in
// complex/dizad_comp64.h.
template <class T> struct cucomp_math;

template <> struct cucomp_math<double> {
    __host__ __device__ static constexpr double largest() { return DBL_MAX; }
    __host__ __device__ static double sqrt(const double &x) { return ::sqrt(x); }
    __host__ __device__ static double exp(const double &x) { return ::exp(x); }
    __host__ __device__ static double log(const double &x) { return ::log(x); }
    __host__ __device__ static double atan2(const double &y, const double &x) {
        return ::atan2(y, x);
    }
    __host__ __device__ static void sincos(const double &x, double *s, double *c) {
        ::sincos(x, s, c);
    }
    __host__ __device__ static double hypot(const double &x, const double &y) {
        return ::hypot(x, y);
    }
    __host__ __device__ static double log1p(const double &x) { return ::log1p(x); }
    __host__ __device__ static double copysign(const double &x, const double &y) {
        return ::copysign(x, y);
    }
    // Below this magnitude the square root rescales its operand (subnormals lose bits).
    __host__ __device__ static constexpr double tiny() { return 4 * DBL_MIN; }
    // Where the inverse functions take their first-order forms: |z| below 2^-27, whose
    // next terms fall under half an ulp, and above 2^27, where 1 vanishes beside z^2.
    __host__ __device__ static constexpr double series_below() { return 0x1p-27; }
    __host__ __device__ static constexpr double series_above() { return 0x1p27; }
    // The double nearest pi/2 (as atan2 returns it, so that acos(1) is 0) and log(2).
    __host__ __device__ static constexpr double half_pi() { return 0x1.921fb54442d18p0; }
    __host__ __device__ static constexpr double ln2() { return 0x1.62e42fefa39efp-1; }
};

// Keeps the real scalar of a mixed operator out of template deduction, so that an int or a
// double meets a cucomp64 as its float.
template <class T> struct complex_scalar { using type = T; };
template <class T> using scalar_t = typename complex_scalar<T>::type;

} // namespace detail

namespace cmp {

// A complex number with parts r (real) and i (imaginary), stored as given (NaN, infinities and
// signed zeros included) and laid out as two scalars, so arrays move between host and device as
// plain bytes. Formulas are the textbook ones without rescaling: parts beyond the square root
// of the largest finite value overflow the magnitude and the divisor.
template <class T> struct cucomp {
    static_assert(std::is_same<T, double>::value || std::is_same<T, float>::value,
                  "cucomp holds double or float parts");

    T r; // the real part
    T i; // the imaginary part

    // 0 + 0i.
    __host__ __device__ constexpr cucomp() : r(0), i(0) {}
    // The real number x (x + 0i).
    __host__ __device__ constexpr cucomp(const T &x) : r(x), i(0) {}
    // x + yi.
    __host__ __device__ constexpr cucomp(const T &x, const T &y) : r(x), i(y) {}

    // Host only: explicit conversions from and to the standard complex type of the same
    // precision (std::complex<double> for cucomp128, std::complex<float> for cucomp64), part for
    // part with NaN, infinities and signed zeros kept. Only the values cross: arithmetic on a
    // cucomp is always this library's own.
    constexpr explicit cucomp(const std::complex<T> &z) : r(z.real()), i(z.imag()) {}
    // The same value as a std::complex (host only).
    constexpr explicit operator std::complex<T>() const { return std::complex<T>(r, i); }

    // Assigning a real value clears the imaginary part.
    __host__ __device__ cucomp &operator=(const T &x) {
        r = x;
        i = 0;
        return *this;
    }

    // The parts by name, as std::complex reads and sets them: the real part.
    __host__ __device__ constexpr T real() const { return r; }
    // The imaginary part.
    __host__ __device__ constexpr T imag() const { return i; }
    // Sets the real part.
    __host__ __device__ void real(const T &x) { r = x; }
    // Sets the imaginary part.
    __host__ __device__ void imag(const T &y) { i = y; }

    // Index 0 is the real part and every other index the imaginary part: no range test.
    __host__ __device__ T &operator[](int &k) { return k == 0 ? r : i; }
    // The same, read only.
    __host__ __device__ const T &operator[](const int &k) const { return k == 0 ? r : i; }

    // The sum, part by part.
    __host__ __device__ cucomp operator+(const cucomp &b) const { return cucomp(r + b.r, i + b.i); }
    // The difference, part by part.
    __host__ __device__ cucomp operator-(const cucomp &b) const { return cucomp(r - b.r, i - b.i); }
    // The product (r*b.r - i*b.i) + (i*b.r + b.i*r)i.
    __host__ __device__ cucomp operator*(const cucomp &b) const {
        return cucomp(mul(r, b.r) - mul(i, b.i), mul(i, b.r) + mul(b.i, r));
    }
    // No test of the divisor: 0 + 0i gives NaN in both parts.
    __host__ __device__ cucomp operator/(const cucomp &b) const {
        const T d = norm(b);
        return cucomp((mul(b.r, r) + mul(b.i, i)) / d, (mul(i, b.r) - mul(b.i, r)) / d);
    }

    // Adds b; returns this object.
    __host__ __device__ cucomp &operator+=(const cucomp &b) {
        r += b.r;
        i += b.i;
        return *this;
    }
    // Subtracts b; returns this object.
    __host__ __device__ cucomp &operator-=(const cucomp &b) {
        r -= b.r;
        i -= b.i;
        return *this;
    }
    // Product and quotient are formed before the object changes, so z *= z squares z.
    __host__ __device__ cucomp &operator*=(const cucomp &b) {
        const cucomp p = *this * b;
        *this = p;
        return *this;
    }
    // Divides by b, as operator/; returns this object.
    __host__ __device__ cucomp &operator/=(const cucomp &b) {
        const cucomp q = *this / b;
        *this = q;
        return *this;
    }
    // Adds the real s to the real part.
    __host__ __device__ cucomp &operator+=(const T &s) {
        r += s;
        return *this;
    }
    // Subtracts the real s from the real part.
    __host__ __device__ cucomp &operator-=(const T &s) {
        r -= s;
        return *this;
    }
    // Scales both parts by s.
    __host__ __device__ cucomp &operator*=(const T &s) {
        r *= s;
        i *= s;
        return *this;
    }
    // Divides both parts by s.
    __host__ __device__ cucomp &operator/=(const T &s) {
        r /= s;
        i /= s;
        return *this;
    }

    // IEEE equality of both parts: NaN equals nothing, +0 equals -0.
    __host__ __device__ bool operator==(const cucomp &b) const { return r == b.r && i == b.i; }
    // Not operator==.
    __host__ __device__ bool operator!=(const cucomp &b) const { return !(*this == b); }
    // Lexicographic on (r, i); unequal or unordered real parts decide alone.
    __host__ __device__ bool operator<(const cucomp &b) const {
        if (r < b.r) return true;
        if (r != b.r) return false;
        return i < b.i;
    }
    // Lexicographic on (r, i), as operator<.
    __host__ __device__ bool operator>(const cucomp &b) const {
        if (r > b.r) return true;
        if (r != b.r) return false;
        return i > b.i;
    }
    // Equal or less.
    __host__ __device__ bool operator<=(const cucomp &b) const { return *this == b || *this < b; }
    // Equal or greater.
    __host__ __device__ bool operator>=(const cucomp &b) const { return *this == b || *this > b; }

    // Exact tests, no tolerance. Either part NaN.
    __host__ __device__ bool isnan() const { return r != r || i != i; }
    // Either part infinite.
    __host__ __device__ bool isinf() const {
        const T big = detail::cucomp_math<T>::largest();
        return (r < 0 ? -r : r) > big || (i < 0 ? -i : i) > big;
    }
    // The imaginary part is zero.
    __host__ __device__ bool isreal() const { return i == 0; }
    // The real part is zero.
    __host__ __device__ bool isimag() const { return r == 0; }
    // Both parts are zero.
    __host__ __device__ bool iszero() const { return r == 0 && i == 0; }

    // The magnitude, sqrt(r*r + i*i) without rescaling.
    __host__ __device__ T mag() const { return detail::cucomp_math<T>::sqrt(norm(*this)); }
    // The magnitude, as mag().
    __host__ __device__ T abs() const { return mag(); }

    // Angle from the positive real axis in [0, 2pi), shifted by the library's 2pi in double
    // (a float result may round up to the float nearest 2pi). 0 when the magnitude is zero or
    // NaN.
    __host__ __device__ T arg() const {
        const T m = mag();
        if (!(m > 0)) return 0;
        const T t = detail::cucomp_math<T>::atan2(i, r);
        return t < 0 ? static_cast<T>(static_cast<double>(t) + dizad_2pi) : t;
    }

    // Sign-bit flip of the imaginary part.
    __host__ __device__ cucomp conj() const { return cucomp(r, -i); }

private:
    // The products that a sum or difference takes in: each rounded on its own
    // (core/dizad_backend.h).
    __host__ __device__ static T mul(const T &a, const T &b) { return detail::rounded_mul(a, b); }
};

// Mixed arithmetic with a real scalar on either side.
template <class T>
__host__ __device__ inline cucomp<T> operator+(const cucomp<T> &z, const detail::scalar_t<T> &s) {
    return cucomp<T>(z.r + s, z.i);
}
template <class T>
__host__ __device__ inline cucomp<T> operator-(const cucomp<T> &z, const detail::scalar_t<T> &s) {
    return cucomp<T>(z.r - s, z.i);
}
template <class T>
__host__ __device__ inline cucomp<T> operator*(const cucomp<T> &z, const detail::scalar_t<T> &s) {
    return cucomp<T>(z.r * s, z.i * s);
}
template <class T>
__host__ __device__ inline cucomp<T> operator/(const cucomp<T> &z, const detail::scalar_t<T> &s) {
    return cucomp<T>(z.r / s, z.i / s);
}
template <class T>
__host__ __device__ inline cucomp<T> operator+(const detail::scalar_t<T> &s, const cucomp<T> &z) {
    return cucomp<T>(s + z.r, z.i);
}
template <class T>
__host__ __device__ inline cucomp<T> operator-(const detail::scalar_t<T> &s, const cucomp<T> &z) {
    return cucomp<T>(s - z.r, -z.i);
}
template <class T>
__host__ __device__ inline cucomp<T> operator*(const detail::scalar_t<T> &s, const cucomp<T> &z) {
    return cucomp<T>(s * z.r, s * z.i);
}
// Complex division of a real by z; 0 + 0i gives NaN in both parts.
template <class T>
__host__ __device__ inline cucomp<T> operator/(const detail::scalar_t<T> &s, const cucomp<T> &z) {
    const T d = norm(z);
    return cucomp<T>((z.r * s) / d, ((-s) * z.i) / d);
}

// Equality with a real scalar in either order: z equals s when z.r == s and z.i == 0.
template <class T>
__host__ __device__ inline bool operator==(const cucomp<T> &z, const detail::scalar_t<T> &s) {
    return z.r == s && z.i == 0;
}
template <class T>
__host__ __device__ inline bool operator==(const detail::scalar_t<T> &s, const cucomp<T> &z) {
    return z.r == s && z.i == 0;
}
template <class T>
__host__ __device__ inline bool operator!=(const cucomp<T> &z, const detail::scalar_t<T> &s) {
    return !(z == s);
}
template <class T>
__host__ __device__ inline bool operator!=(const detail::scalar_t<T> &s, const cucomp<T> &z) {
    return !(z == s);
}

// Sign-bit flip of both parts: -(0 + 0i) is -0 - 0i.
template <class T> __host__ __device__ inline cucomp<T> operator-(const cucomp<T> &z) {
    return cucomp<T>(-z.r, -z.i);
}

template <class T> __host__ __device__ inline T arg(const cucomp<T> &z) {
    return z.arg();
}
template <class T> __host__ __device__ inline T abs(const cucomp<T> &z) {
    return z.mag();
}
template <class T> __host__ __device__ inline T real(const cucomp<T> &z) {
    return z.r;
}
template <class T> __host__ __device__ inline T imag(const cucomp<T> &z) {
    return z.i;
}
template <class T> __host__ __device__ inline cucomp<T> conj(const cucomp<T> &z) {
    return z.conj();
}
// The squared magnitude r * r + i * i, as std::norm (no square root, so no rounding of it).
template <class T> __host__ __device__ inline T norm(const cucomp<T> &z) {
    return detail::rounded_mul(z.r, z.r) + detail::rounded_mul(z.i, z.i);
}
// rho * cos(theta) + i rho * sin(theta), as std::polar (which requires rho >= 0; here any rho).
template <class T>
__host__ __device__ inline cucomp<T> polar(const T &rho, const detail::scalar_t<T> &theta = T(0)) {
    T s, c;
    detail::cucomp_math<T>::sincos(theta, &s, &c);
    return cucomp<T>(rho * c, rho * s);
}

// Host only: (r,i) with both parts in the stream's own format and the stream's width applied to
// the whole, exactly as std::complex prints. Declared in nvcc's device pass too (as a host
// function), so the host code of a .cu may print; device code cannot call it.
template <class T, class Ch, class Tr>
std::basic_ostream<Ch, Tr> &operator<<(std::basic_ostream<Ch, Tr> &os, const cucomp<T> &z) {
    return os << std::complex<T>(z.r, z.i);
}

template <class T> __host__ __device__ inline cucomp<T> exp(const cucomp<T> &z) {
    const T e = detail::cucomp_math<T>::exp(z.r);
    T s, c;
    detail::cucomp_math<T>::sincos(z.i, &s, &c);
    // Terms of the sums and differences of sin, cos, sinh and cosh.
    return cucomp<T>(detail::rounded_mul(e, c), detail::rounded_mul(e, s));
}

// log|z| + i arg(z), with the argument in [0, 2pi): log(0) is -inf + 0i. The argument is always
// the double-precision one, so a float z whose squares vanish in float still gets its angle.
template <class T> __host__ __device__ inline cucomp<T> log(const cucomp<T> &z) {
    const double a = cucomp<double>(static_cast<double>(z.r), static_cast<double>(z.i)).arg();
    return cucomp<T>(detail::cucomp_math<T>::log(z.mag()), static_cast<T>(a));
}

// Trigonometric and hyperbolic functions from exp and the operators above.
template <class T> __host__ __device__ inline cucomp<T> sin(const cucomp<T> &z) {
    const cucomp<T> I(0, 1);
    const cucomp<T> J = -I;
    return (exp(I * z) - exp(J * z)) / cucomp<T>(0, 2);
}
template <class T> __host__ __device__ inline cucomp<T> cos(const cucomp<T> &z) {
    const cucomp<T> I(0, 1);
    const cucomp<T> J = -I;
    return (exp(I * z) + exp(J * z)) / cucomp<T>(2, 0);
}
template <class T> __host__ __device__ inline cucomp<T> tan(const cucomp<T> &z) {
    return sin(z) / cos(z);
}
template <class T> __host__ __device__ inline cucomp<T> cosh(const cucomp<T> &z) {
    return (exp(z) + exp(-z)) / cucomp<T>(2, 0);
}
template <class T> __host__ __device__ inline cucomp<T> sinh(const cucomp<T> &z) {
    return (exp(z) - exp(-z)) / cucomp<T>(2, 0);
}
template <class T> __host__ __device__ inline cucomp<T> tanh(const cucomp<T> &z) {
    return sinh(z) / cosh(z);
}

// exp(log(a) * b), on the branch of log above; a base of zero (or NaN) magnitude gives 0 + 0i
// for every exponent, 0 included.
template <class T>
__host__ __device__ inline cucomp<T> pow(const cucomp<T> &a, const cucomp<T> &b) {
    if (a.mag() > 0) return exp(log(a) * b);
    return cucomp<T>();
}

// z / |z|, or 0 + 0i when the magnitude is zero or NaN.
template <class T> __host__ __device__ inline cucomp<T> csgn(const cucomp<T> &z) {
    const T m = z.mag();
    if (m > 0) return z / m;
    return cucomp<T>();
}

// ---- Principal-branch functions, as std::complex takes them (unlike log, arg and pow above) ----

// The square root on the principal branch, as std::sqrt: the real part is never negative, the
// cut is the negative real axis, whose side the sign of a zero imaginary part picks
// (sqrt(-4 + 0i) = 2i, sqrt(-4 - 0i) = -2i). sqrt(+-0 + 0i) is +0 + 0i with the imaginary
// zero's sign; an infinite imaginary part gives +inf in the real part (NaN or not); -inf + iy
// gives 0 + inf i on y's side and +inf + iy gives inf + 0i; NaN elsewhere gives NaN. Finite
// operands of any magnitude are rescaled, never overflowed or flushed.
template <class T> __host__ __device__ inline cucomp<T> sqrt(const cucomp<T> &z) {
    using M = detail::cucomp_math<T>;
    const T inf_v = M::largest() * 2;
    const T x = z.r, y = z.i;
    const T ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    if (ay == inf_v) return cucomp<T>(inf_v, y);
    if (x != x) return cucomp<T>(x, y != y ? y : x);
    if (ax == inf_v) {
        if (y != y) return x > 0 ? cucomp<T>(x, y) : cucomp<T>(y, inf_v);
        return x > 0 ? cucomp<T>(x, M::copysign(T(0), y)) : cucomp<T>(T(0), M::copysign(inf_v, y));
    }
    if (y != y) return cucomp<T>(y, y);
    if (x == 0 && y == 0) return cucomp<T>(T(0), y);
    // t = sqrt((|x| + |z|) / 2), formed from |x| so that no difference cancels; parts near the
    // largest value are quartered first and parts near the smallest scaled up by an even power
    // of two, the result scaled back exactly.
    T sx = x, sy = y, back = 1;
    if (ax > M::largest() / 4 || ay > M::largest() / 4) {
        sx = x / 4;
        sy = y / 4;
        back = 2;
    } else if (ax < M::tiny() && ay < M::tiny()) {
        const T up = T(1) / (M::series_below() * M::series_below()); // 2^54 or 2^24
        sx = x * up;
        sy = y * up;
        back = M::series_below();
    }
    const T asx = sx < 0 ? -sx : sx;
    const T t = M::sqrt((asx + M::hypot(sx, sy)) / 2);
    if (sx >= 0) return cucomp<T>(t * back, sy / (2 * t) * back);
    const T ry = M::copysign(sy, T(1)); // -0 too
    return cucomp<T>(ry / (2 * t) * back, M::copysign(t, sy) * back);
}

} // namespace cmp

namespace detail {
// log on the principal branch, arg in (-pi, pi], for the inverse functions below.
template <class T>
__host__ __device__ inline cmp::cucomp<T> principal_log(const cmp::cucomp<T> &z) {
    using M = cucomp_math<T>;
    return cmp::cucomp<T>(M::log(M::hypot(z.r, z.i)), M::atan2(z.i, z.r));
}

// asinh on the principal branch: log(z + sqrt(z^2 + 1)) on the half-plane of a non-negative
// real part and the odd reflection of it on the other (so no sum cancels); z itself near 0 and
// log(2z) for large |z|, where z^2 + 1 would round to z^2 or overflow. The argument of the log
// is 1 + d with d = z + z^2 / (sqrt(z^2 + 1) + 1) formed apart, so log|1 + d| through log1p
// keeps the bits of a small real part.
template <class T>
__host__ __device__ inline cmp::cucomp<T> principal_asinh(const cmp::cucomp<T> &z) {
    using M = cucomp_math<T>;
    const bool flip = M::copysign(T(1), z.r) < 0;
    const cmp::cucomp<T> w = flip ? -z : z;
    const T m = M::hypot(w.r, w.i);
    cmp::cucomp<T> r;
    if (m < M::series_below()) {
        r = w;
    } else if (m > M::series_above()) {
        r = principal_log(w);
        r.r += M::ln2();
    } else {
        const cmp::cucomp<T> w2(rounded_mul(w.r - w.i, w.r + w.i), 2 * rounded_mul(w.r, w.i));
        const cmp::cucomp<T> q = cmp::sqrt(cmp::cucomp<T>(w2.r + 1, w2.i));
        // The argument from s = z + sqrt(z^2 + 1) itself (no sum cancels there, and zero parts
        // keep their signs for the cuts); the magnitude from d where s is near 1.
        const cmp::cucomp<T> s = w + q;
        const cmp::cucomp<T> d = w + w2 / cmp::cucomp<T>(q.r + 1, q.i);
        const T n1 = 2 * d.r + (rounded_mul(d.r, d.r) + rounded_mul(d.i, d.i)); // |1 + d|^2 - 1
        const T lm = n1 > T(-0.5) && n1 < 1 ? M::log1p(n1) / 2 : M::log(M::hypot(s.r, s.i));
        r = cmp::cucomp<T>(lm, M::atan2(s.i, s.r));
    }
    return flip ? -r : r;
}
} // namespace detail

namespace cmp {

// asin on the principal branch, as std::asin: -i asinh(iz), real part in [-pi/2, pi/2], cuts on
// the real axis beyond +-1 (the sign of a zero imaginary part picks the side).
template <class T> __host__ __device__ inline cucomp<T> asin(const cucomp<T> &z) {
    const cucomp<T> t = detail::principal_asinh(cucomp<T>(-z.i, z.r));
    return cucomp<T>(t.i, -t.r);
}

// acos on the principal branch, as std::acos: pi/2 - asin(z), real part in [0, pi].
template <class T> __host__ __device__ inline cucomp<T> acos(const cucomp<T> &z) {
    const cucomp<T> t = asin(z);
    return cucomp<T>(detail::cucomp_math<T>::half_pi() - t.r, -t.i);
}

// atan on the principal branch, as std::atan: real part in [-pi/2, pi/2], cuts on the imaginary
// axis beyond +-i (the sign of a zero real part picks the side); atan(+-i) has an infinite
// imaginary part.
template <class T> __host__ __device__ inline cucomp<T> atan(const cucomp<T> &z) {
    using M = detail::cucomp_math<T>;
    const T x = z.r, y = z.i;
    const T m = M::hypot(x, y);
    // Far out: +-pi/2 on the side of x's sign, less 1/z = (x - iy) / |z|^2 (the next term, of
    // 1/z^3, is below the last bit there), formed without squaring z.
    if (m > M::series_above())
        return cucomp<T>(M::copysign(M::half_pi(), x) - x / m / m, y / m / m);
    const T x2 = detail::rounded_mul(x, x);
    const T ym1 = y - 1, yp1 = y + 1;
    const T den = x2 + detail::rounded_mul(ym1, ym1); // |1 + iz|^2
    const T re = M::atan2(2 * x, (1 - x2) - detail::rounded_mul(y, y)) / 2;
    // log(|1 - iz|^2 / |1 + iz|^2) / 4 as log1p(4y / den) / 4, which keeps a small y's bits,
    // except near -i where the quotient itself (no cancellation there) goes to the log.
    const T u = 4 * y / den;
    if (u > T(-0.5)) return cucomp<T>(re, M::log1p(u) / 4);
    return cucomp<T>(re, M::log((x2 + detail::rounded_mul(yp1, yp1)) / den) / 4);
}

using cucomp128 = cucomp<double>;
static_assert(sizeof(cucomp128) == 16 && std::is_standard_layout<cucomp128>::value &&
                  std::is_trivially_copyable<cucomp128>::value,
              "cucomp128 is two doubles moved as plain bytes");

// pow for cucomp128 operands, so that a real base or exponent converts to cucomp128 as any
// operand of that type does (the template alone deduces nothing from a double).
__host__ __device__ inline cucomp128 pow(const cucomp128 &a, const cucomp128 &b) {
    return pow<double>(a, b);
}

// Host only: prints the fixed arithmetic report of cucomp128.
void test_cucomp128_1();

} // namespace cmp
} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
