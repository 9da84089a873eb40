// Shared template behind the cuvec/cumat families (header-only detail of lib/linalg): a vector
// template whose dimensions spell only their components, one square-matrix template, every
// operator written once for all dimensions and element types, and the free functions every
// family uses. The named types (cuvec3f, cumat4, ...) are aliases of these, declared in their
// own modules. Besides the specified operators: ==, != and compound assignments for every
// binary operator, and a host-only operator<< (the only use of <iosfwd>; device code cannot call
// it).
#ifndef ZUVEDEVU3_LINALG_CUVEC_IMPL_H
#define ZUVEDEVU3_LINALG_CUVEC_IMPL_H

#include <math.h>
#include <stdint.h>
#include <type_traits>
#include <utility>

#include <zuvedevu3/core/dizad_constants.h>

#include <iosfwd>

// Host arithmetic unfused whatever the including unit's flags (core/dizad_backend.h).
ZUVEDEVU3_HOST_UNFUSED_BEGIN

namespace zoruzaz {
namespace detail {

// Square roots, sines and cosines in single precision. The double types round the argument to
// float, call the float function and widen the result: the whole family trades accuracy for the
// GPU's fast single-precision units, and does the same on the host so both sides agree.
template <class T> struct float_math;

template <> struct float_math<float> {
    __host__ __device__ static float sqrt(const float &x) { return ::sqrtf(x); }
    __host__ __device__ static float sin(const float &x) { return ::sinf(x); }
    __host__ __device__ static float cos(const float &x) { return ::cosf(x); }
    __host__ __device__ static float infinity() { return finf; }
};

template <> struct float_math<double> {
    __host__ __device__ static double sqrt(const double &x) {
        return static_cast<double>(::sqrtf(static_cast<float>(x)));
    }
    __host__ __device__ static double sin(const double &x) {
        return static_cast<double>(::sinf(static_cast<float>(x)));
    }
    __host__ __device__ static double cos(const double &x) {
        return static_cast<double>(::cosf(static_cast<float>(x)));
    }
    __host__ __device__ static double infinity() { return inf; }
};

// Component arithmetic. Floating types use the plain operators. Integer vectors wrap in two's
// complement (done in unsigned, so there is no undefined overflow), a zero divisor gives 0 and
// the most negative value divided by -1 wraps to itself instead of trapping.
template <class T> struct arith {
    __host__ __device__ static T add(const T &a, const T &b) { return a + b; }
    __host__ __device__ static T sub(const T &a, const T &b) { return a - b; }
    __host__ __device__ static T mul(const T &a, const T &b) { return a * b; }
    // A product that is then added or subtracted (core/dizad_backend.h: never fused).
    __host__ __device__ static T term(const T &a, const T &b) { return rounded_mul(a, b); }
    __host__ __device__ static T div(const T &a, const T &b) { return a / b; }
    __host__ __device__ static T neg(const T &a) { return -a; }
};

template <> struct arith<int32_t> {
    using U = uint32_t;
    __host__ __device__ static int32_t add(const int32_t &a, const int32_t &b) {
        return static_cast<int32_t>(static_cast<U>(a) + static_cast<U>(b));
    }
    __host__ __device__ static int32_t sub(const int32_t &a, const int32_t &b) {
        return static_cast<int32_t>(static_cast<U>(a) - static_cast<U>(b));
    }
    __host__ __device__ static int32_t mul(const int32_t &a, const int32_t &b) {
        return static_cast<int32_t>(static_cast<U>(a) * static_cast<U>(b));
    }
    __host__ __device__ static int32_t term(const int32_t &a, const int32_t &b) {
        return mul(a, b);
    }
    __host__ __device__ static int32_t neg(const int32_t &a) {
        return static_cast<int32_t>(U(0) - static_cast<U>(a));
    }
    __host__ __device__ static int32_t div(const int32_t &a, const int32_t &b) {
        if (b == 0) return 0;
        if (b == -1) return neg(a);
        return a / b;
    }
};

template <int N, class T> struct vec; // the three dimensions are spelled out below
template <int N, class T> struct mat;

// The free functions behind the families live in the nested namespace fn, which
// argument-dependent lookup does not search (it looks only in detail, where the types
// are, and ignores using-directives there): an unqualified dot(a, b) on the library's vectors
// in a user's code finds the user's own function, never these helpers. The library calls them
// qualified, and only the documented names are made findable (using-declarations in the family
// headers).
namespace fn {
// The product of a library formula's sum or difference (the matrix operators' and the
// determinants' and inverses'): rounded on its own (core/dizad_backend.h: never fused).
template <class T> __host__ __device__ inline T term(const T &a, const T &b) {
    return rounded_mul(a, b);
}
// Determinant and inverse of each dimension, defined after the matrix template.
template <class T> __host__ __device__ inline T det_of(const mat<2, T> &a);
template <class T> __host__ __device__ inline T det_of(const mat<3, T> &a);
template <class T> __host__ __device__ inline T det_of(const mat<4, T> &a);
template <class T> __host__ __device__ inline mat<2, T> inverse_of(const mat<2, T> &a);
template <class T> __host__ __device__ inline mat<3, T> inverse_of(const mat<3, T> &a);
template <class T> __host__ __device__ inline mat<4, T> inverse_of(const mat<4, T> &a);
} // namespace fn
using namespace fn; // for the templates of this header

// Keeps a scalar operand out of template deduction, so that an int or a double meets a float
// vector as its float, as the component type's own operators take it.
template <class T> struct vec_scalar { using type = T; };
template <class T> using vec_scalar_t = typename vec_scalar<T>::type;

namespace fn { // helpers out of argument-dependent lookup, as the functions below

// Component K of a vector: x, y, z, w.
template <int K, int N, class T> __host__ __device__ inline T &comp(vec<N, T> &v) {
    static_assert(K >= 0 && K < N, "component index within the dimension");
    if constexpr (K == 0)
        return v.x;
    else if constexpr (K == 1)
        return v.y;
    else if constexpr (K == 2)
        return v.z;
    else
        return v.w;
}
template <int K, int N, class T> __host__ __device__ inline const T &comp(const vec<N, T> &v) {
    return comp<K>(const_cast<vec<N, T> &>(v));
}

// Component-wise operations, each written once for every dimension: op applied to the
// components K = 0, 1, ... in order (op is one of the small function objects below).
template <int N, class T, class Op, int... K>
__host__ __device__ inline vec<N, T> zip(const vec<N, T> &a, const vec<N, T> &b, Op op,
                                         std::integer_sequence<int, K...>) {
    return vec<N, T>(op(comp<K>(a), comp<K>(b))...);
}
template <int N, class T, class Op, int... K>
__host__ __device__ inline vec<N, T> each(const vec<N, T> &a, Op op,
                                          std::integer_sequence<int, K...>) {
    return vec<N, T>(op(comp<K>(a))...);
}
template <int N> using components = std::make_integer_sequence<int, N>;

template <class T> struct add_op {
    __host__ __device__ T operator()(const T &a, const T &b) const { return arith<T>::add(a, b); }
};
template <class T> struct sub_op {
    __host__ __device__ T operator()(const T &a, const T &b) const { return arith<T>::sub(a, b); }
};
template <class T> struct mul_op {
    __host__ __device__ T operator()(const T &a, const T &b) const { return arith<T>::mul(a, b); }
};
template <class T> struct div_op {
    __host__ __device__ T operator()(const T &a, const T &b) const { return arith<T>::div(a, b); }
};
template <class T> struct neg_op {
    __host__ __device__ T operator()(const T &a) const { return arith<T>::neg(a); }
};
// Component times (or divided by) a scalar s; the reversed division is s / component.
template <class T> struct scale_op {
    T s;
    __host__ __device__ T operator()(const T &a) const { return arith<T>::mul(a, s); }
};
template <class T> struct div_by_op {
    T s;
    __host__ __device__ T operator()(const T &a) const { return arith<T>::div(a, s); }
};
template <class T> struct div_into_op {
    T s;
    __host__ __device__ T operator()(const T &a) const { return arith<T>::div(s, a); }
};

} // namespace fn

// The members every dimension shares: indexing and the compound assignments, each the binary
// operator below assigned back (the right side is read before the vector changes, so v *= v
// squares v). An empty base: the vectors stay their components and nothing else.
template <int N, class T> struct vec_members {
    // Every index other than those of the components selects x rather than reading past the
    // value.
    __host__ __device__ T &operator[](int i) { return at(self(), i, components<N>()); }
    __host__ __device__ const T &operator[](int i) const {
        return at(const_cast<vec<N, T> &>(self()), i, components<N>());
    }

    __host__ __device__ vec<N, T> &operator+=(const vec<N, T> &b) { return assign(self() + b); }
    __host__ __device__ vec<N, T> &operator-=(const vec<N, T> &b) { return assign(self() - b); }
    __host__ __device__ vec<N, T> &operator*=(const vec<N, T> &b) { return assign(self() * b); }
    __host__ __device__ vec<N, T> &operator/=(const vec<N, T> &b) { return assign(self() / b); }
    __host__ __device__ vec<N, T> &operator*=(const T &s) { return assign(self() * s); }
    __host__ __device__ vec<N, T> &operator/=(const T &s) { return assign(self() / s); }
    // The row vector times a matrix: v *= m is v = v * m.
    __host__ __device__ vec<N, T> &operator*=(const mat<N, T> &m) { return assign(self() * m); }

private:
    __host__ __device__ vec<N, T> &self() { return static_cast<vec<N, T> &>(*this); }
    __host__ __device__ const vec<N, T> &self() const {
        return static_cast<const vec<N, T> &>(*this);
    }
    __host__ __device__ vec<N, T> &assign(const vec<N, T> &r) { return self() = r; }
    template <int... K>
    __host__ __device__ static T &at(vec<N, T> &v, int i, std::integer_sequence<int, K...>) {
        T *p = &v.x;
        ((p = i == K ? &comp<K>(v) : p), ...);
        return *p;
    }
};

// Vectors: public components x, y (, z (, w)) and nothing else; each dimension spells only its
// components and constructors.
template <class T> struct vec<2, T> : vec_members<2, T> {
    using value_type = T;
    T x, y;

    __host__ __device__ constexpr vec() : x(0), y(0) {}
    __host__ __device__ constexpr vec(const T &x_, const T &y_) : x(x_), y(y_) {}
};

template <class T> struct vec<3, T> : vec_members<3, T> {
    using value_type = T;
    T x, y, z;

    __host__ __device__ constexpr vec() : x(0), y(0), z(0) {}
    __host__ __device__ constexpr vec(const T &x_, const T &y_, const T &z_)
        : x(x_), y(y_), z(z_) {}
};

template <class T> struct vec<4, T> : vec_members<4, T> {
    using value_type = T;
    T x, y, z, w;

    __host__ __device__ constexpr vec() : x(0), y(0), z(0), w(0) {}
    __host__ __device__ constexpr vec(const T &x_, const T &y_, const T &z_, const T &w_)
        : x(x_), y(y_), z(z_), w(w_) {}
};

// The operators, once for every dimension and element type, in the component arithmetic.
template <int N, class T>
__host__ __device__ inline vec<N, T> operator+(const vec<N, T> &a, const vec<N, T> &b) {
    return zip(a, b, add_op<T>(), components<N>());
}
template <int N, class T>
__host__ __device__ inline vec<N, T> operator-(const vec<N, T> &a, const vec<N, T> &b) {
    return zip(a, b, sub_op<T>(), components<N>());
}
template <int N, class T>
__host__ __device__ inline vec<N, T> operator*(const vec<N, T> &a, const vec<N, T> &b) {
    return zip(a, b, mul_op<T>(), components<N>());
}
template <int N, class T>
__host__ __device__ inline vec<N, T> operator/(const vec<N, T> &a, const vec<N, T> &b) {
    return zip(a, b, div_op<T>(), components<N>());
}
template <int N, class T>
__host__ __device__ inline vec<N, T> operator*(const vec<N, T> &a, const vec_scalar_t<T> &s) {
    return each(a, scale_op<T>{s}, components<N>());
}
// s * v is v * s: each component times s.
template <int N, class T>
__host__ __device__ inline vec<N, T> operator*(const vec_scalar_t<T> &s, const vec<N, T> &a) {
    return each(a, scale_op<T>{s}, components<N>());
}
template <int N, class T>
__host__ __device__ inline vec<N, T> operator/(const vec<N, T> &a, const vec_scalar_t<T> &s) {
    return each(a, div_by_op<T>{s}, components<N>());
}
template <int N, class T>
__host__ __device__ inline vec<N, T> operator/(const vec_scalar_t<T> &s, const vec<N, T> &a) {
    return each(a, div_into_op<T>{s}, components<N>());
}
template <int N, class T> __host__ __device__ inline vec<N, T> operator-(const vec<N, T> &a) {
    return each(a, neg_op<T>(), components<N>());
}

namespace fn {
// Equal when every component is (IEEE equality: NaN equals nothing, +0 equals -0).
template <int N, class T, int... K>
__host__ __device__ inline bool all_equal(const vec<N, T> &a, const vec<N, T> &b,
                                          std::integer_sequence<int, K...>) {
    return ((comp<K>(a) == comp<K>(b)) && ...);
}
} // namespace fn
template <int N, class T>
__host__ __device__ inline bool operator==(const vec<N, T> &a, const vec<N, T> &b) {
    return all_equal(a, b, components<N>());
}
template <int N, class T>
__host__ __device__ inline bool operator!=(const vec<N, T> &a, const vec<N, T> &b) {
    return !(a == b);
}

// Host only: (x, y, z) with each component in the stream's own format. Declared in nvcc's
// device pass too (as a host function), so the host code of a .cu may print.
template <class Ch, class Tr, int N, class T>
std::basic_ostream<Ch, Tr> &operator<<(std::basic_ostream<Ch, Tr> &os, const vec<N, T> &v) {
    os << '(';
    for (int k = 0; k < N; ++k) {
        if (k) os << ", ";
        os << v[k];
    }
    return os << ')';
}

namespace fn {
// A vector's components as an array and back, for the loops of the matrix-vector products.
template <int N, class T, int... K>
__host__ __device__ inline void to_array(const vec<N, T> &v, T (&a)[N],
                                         std::integer_sequence<int, K...>) {
    ((a[K] = comp<K>(v)), ...);
}
template <int N, class T> __host__ __device__ inline void to_array(const vec<N, T> &v, T (&a)[N]) {
    to_array(v, a, components<N>());
}
template <int N, class T, int... K>
__host__ __device__ inline vec<N, T> from_array(const T (&a)[N], std::integer_sequence<int, K...>) {
    return vec<N, T>(a[K]...);
}
template <int N, class T> __host__ __device__ inline vec<N, T> from_array(const T (&a)[N]) {
    return from_array<N, T>(a, components<N>());
}

} // namespace fn

// N x N matrix of N*N elements in column-major order: element (i, j) is stored value i + N*j.
// The element constructor takes its arguments row by row, the pointer constructor reads stored
// order. operator[] sends any index outside the storage to stored value 0.
template <int N, class T> struct mat {
    static_assert(N >= 2 && N <= 4, "matrices exist for dimensions 2, 3 and 4");
    using value_type = T;
    using vec_type = vec<N, T>;

    T m[N * N];

    __host__ __device__ constexpr mat() : m{} {}

    template <class... S, typename std::enable_if<sizeof...(S) == N * N &&
                                                      (std::is_convertible<S, T>::value && ...),
                                                  int>::type = 0>
    __host__ __device__ constexpr mat(const S &...rowwise) : m{} {
        const T r[N * N] = {static_cast<T>(rowwise)...};
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                m[i + N * j] = r[N * i + j];
    }

    // Explicit: a literal 0 or a stray pointer must not turn into a matrix read through it.
    __host__ __device__ explicit mat(const T *p) {
        for (int k = 0; k < N * N; ++k)
            m[k] = p[k];
    }

    __host__ __device__ T &operator[](int k) {
        return static_cast<unsigned>(k) < static_cast<unsigned>(N * N) ? m[k] : m[0];
    }
    __host__ __device__ const T &operator[](int k) const {
        return static_cast<unsigned>(k) < static_cast<unsigned>(N * N) ? m[k] : m[0];
    }
    // i + N*j formed in unsigned, so huge i or j wrap instead of overflowing; operator[] then
    // catches whatever lands outside the storage.
    __host__ __device__ T &operator()(int i, int j) { return (*this)[flat(i, j)]; }
    __host__ __device__ const T &operator()(int i, int j) const { return (*this)[flat(i, j)]; }
    __host__ __device__ T &at(int i, int j) { return (*this)[flat(i, j)]; }
    __host__ __device__ const T &at(int i, int j) const { return (*this)[flat(i, j)]; }

    __host__ __device__ T *data() { return m; }
    __host__ __device__ const T *data() const { return m; }

    __host__ __device__ mat operator+(const mat &b) const {
        mat r;
        for (int k = 0; k < N * N; ++k)
            r.m[k] = m[k] + b.m[k];
        return r;
    }
    __host__ __device__ mat operator-(const mat &b) const {
        mat r;
        for (int k = 0; k < N * N; ++k)
            r.m[k] = m[k] - b.m[k];
        return r;
    }
    // (A*B)(i,j) = A(i,0)B(0,j) + A(i,1)B(1,j) + ..., summed in that order; the loops run down
    // columns so the compiler can work on a whole column at once without reordering any sum.
    __host__ __device__ mat operator*(const mat &b) const {
        mat r;
        for (int j = 0; j < N; ++j) {
            for (int i = 0; i < N; ++i)
                r.m[i + N * j] = term(m[i], b.m[N * j]);
            for (int k = 1; k < N; ++k)
                for (int i = 0; i < N; ++i)
                    r.m[i + N * j] += term(m[i + N * k], b.m[k + N * j]);
        }
        return r;
    }
    __host__ __device__ mat &operator+=(const mat &b) {
        for (int k = 0; k < N * N; ++k)
            m[k] += b.m[k];
        return *this;
    }
    __host__ __device__ mat &operator-=(const mat &b) {
        for (int k = 0; k < N * N; ++k)
            m[k] -= b.m[k];
        return *this;
    }
    __host__ __device__ mat &operator*=(const T &s) {
        for (int k = 0; k < N * N; ++k)
            m[k] *= s;
        return *this;
    }
    __host__ __device__ mat &operator/=(const T &s) {
        for (int k = 0; k < N * N; ++k)
            m[k] /= s;
        return *this;
    }
    // The product is formed from the old values first, so a *= a squares a.
    __host__ __device__ mat &operator*=(const mat &b) {
        *this = *this * b;
        return *this;
    }

    __host__ __device__ mat transpose() const {
        mat r;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                r.m[i + N * j] = m[j + N * i];
        return r;
    }
    __host__ __device__ T det() const { return det_of(*this); }
    // All elements +infinity when the determinant says singular (see inverse_of).
    __host__ __device__ mat inverse() const { return inverse_of(*this); }

    // The products are terms of the rotation's sums (rotmat_from_axisangle).
    __host__ __device__ friend mat operator*(const mat &a, const T &s) {
        mat r;
        for (int k = 0; k < N * N; ++k)
            r.m[k] = term(a.m[k], s);
        return r;
    }
    __host__ __device__ friend mat operator*(const T &s, const mat &a) { return a * s; }
    __host__ __device__ friend mat operator/(const mat &a, const T &s) {
        mat r;
        for (int k = 0; k < N * N; ++k)
            r.m[k] = a.m[k] / s;
        return r;
    }
    // Column vector: r(i) = A(i,0)v(0) + A(i,1)v(1) + ...
    __host__ __device__ ZUVEDEVU3_HOST_UNFUSED_FN friend vec_type operator*(const mat &a,
                                                                            const vec_type &v) {
        T x[N], r[N];
        to_array(v, x);
        for (int i = 0; i < N; ++i)
            r[i] = term(a.m[i], x[0]);
        for (int j = 1; j < N; ++j)
            for (int i = 0; i < N; ++i)
                r[i] += term(a.m[i + N * j], x[j]);
        return from_array(r);
    }
    // Row vector: r(j) = v(0)A(0,j) + v(1)A(1,j) + ..., the transpose of A times v.
    __host__ __device__ ZUVEDEVU3_HOST_UNFUSED_FN friend vec_type operator*(const vec_type &v,
                                                                            const mat &a) {
        T x[N], r[N];
        to_array(v, x);
        for (int j = 0; j < N; ++j) {
            r[j] = term(x[0], a.m[N * j]);
            for (int i = 1; i < N; ++i)
                r[j] += term(x[i], a.m[i + N * j]);
        }
        return from_array(r);
    }
    __host__ __device__ friend mat operator-(const mat &a) {
        mat r;
        for (int k = 0; k < N * N; ++k)
            r.m[k] = -a.m[k];
        return r;
    }

    // Equal when every element is (IEEE equality: NaN equals nothing, +0 equals -0).
    __host__ __device__ friend bool operator==(const mat &a, const mat &b) {
        for (int k = 0; k < N * N; ++k)
            if (!(a.m[k] == b.m[k])) return false;
        return true;
    }
    __host__ __device__ friend bool operator!=(const mat &a, const mat &b) { return !(a == b); }

private:
    __host__ __device__ static int flat(int i, int j) {
        return static_cast<int>(static_cast<unsigned>(i) +
                                static_cast<unsigned>(N) * static_cast<unsigned>(j));
    }
};

// Host only, as the vectors' above: the rows, ((m00, m01), (m10, m11)), each element in the
// stream's own format.
template <class Ch, class Tr, int N, class T>
std::basic_ostream<Ch, Tr> &operator<<(std::basic_ostream<Ch, Tr> &os, const mat<N, T> &a) {
    os << '(';
    for (int i = 0; i < N; ++i) {
        os << (i ? ", (" : "(");
        for (int j = 0; j < N; ++j) {
            if (j) os << ", ";
            os << a(i, j);
        }
        os << ')';
    }
    return os << ')';
}

namespace fn {

// The all-infinity matrix that the inverses return for a singular input.
template <int N, class T> __host__ __device__ inline mat<N, T> all_infinity() {
    mat<N, T> r;
    for (int k = 0; k < N * N; ++k)
        r.m[k] = float_math<T>::infinity();
    return r;
}

// 2x2: (0 + m00*m11) - m01*m10, so a -0 product on the diagonal still gives +0.
template <class T> __host__ __device__ inline T det_of(const mat<2, T> &a) {
    return (T(0) + term(a.m[0], a.m[3])) - term(a.m[2], a.m[1]);
}

// Singular only for a determinant equal to zero; a NaN determinant divides through to NaN.
template <class T> __host__ __device__ inline mat<2, T> inverse_of(const mat<2, T> &a) {
    const T d = det_of(a);
    if (d == T(0)) return all_infinity<2, T>();
    mat<2, T> r;
    r.m[0] = a.m[3] / d;
    r.m[2] = (-a.m[2]) / d;
    r.m[1] = (-a.m[1]) / d;
    r.m[3] = a.m[0] / d;
    return r;
}

// Rule of Sarrus, accumulated from zero in a fixed order.
template <class T> __host__ __device__ inline T det_of(const mat<3, T> &a) {
    const T a00 = a.m[0], a10 = a.m[1], a20 = a.m[2];
    const T a01 = a.m[3], a11 = a.m[4], a21 = a.m[5];
    const T a02 = a.m[6], a12 = a.m[7], a22 = a.m[8];
    T d = T(0);
    d += term(a00 * a11, a22);
    d += term(a01 * a12, a20);
    d += term(a02 * a10, a21);
    d -= term(a11 * a20, a02);
    d -= term(a12 * a21, a00);
    d -= term(a22 * a10, a01);
    return d;
}

// Adjugate over the determinant: each signed 2x2 minor times q = 1/d. Singular only for a
// determinant equal to zero; NaN goes through.
template <class T> __host__ __device__ inline mat<3, T> inverse_of(const mat<3, T> &a) {
    const T d = det_of(a);
    if (d == T(0)) return all_infinity<3, T>();
    const T q = T(1) / d;
    const T a00 = a.m[0], a10 = a.m[1], a20 = a.m[2];
    const T a01 = a.m[3], a11 = a.m[4], a21 = a.m[5];
    const T a02 = a.m[6], a12 = a.m[7], a22 = a.m[8];
    mat<3, T> r;
    r.m[0] = (term(a11, a22) - term(a12, a21)) * q;  // r(0,0)
    r.m[3] = -(term(a01, a22) - term(a02, a21)) * q; // r(0,1)
    r.m[6] = (term(a01, a12) - term(a02, a11)) * q;  // r(0,2)
    r.m[1] = -(term(a10, a22) - term(a12, a20)) * q; // r(1,0)
    r.m[4] = (term(a00, a22) - term(a02, a20)) * q;  // r(1,1)
    r.m[7] = -(term(a00, a12) - term(a02, a10)) * q; // r(1,2)
    r.m[2] = (term(a10, a21) - term(a11, a20)) * q;  // r(2,0)
    r.m[5] = -(term(a00, a21) - term(a01, a20)) * q; // r(2,1)
    r.m[8] = (term(a00, a11) - term(a01, a10)) * q;  // r(2,2)
    return r;
}

// Full expansion into the 24 signed products, summed left to right with no leading zero.
template <class T> __host__ __device__ inline T det_of(const mat<4, T> &a) {
    const T a00 = a.m[0], a10 = a.m[1], a20 = a.m[2], a30 = a.m[3];
    const T a01 = a.m[4], a11 = a.m[5], a21 = a.m[6], a31 = a.m[7];
    const T a02 = a.m[8], a12 = a.m[9], a22 = a.m[10], a32 = a.m[11];
    const T a03 = a.m[12], a13 = a.m[13], a23 = a.m[14], a33 = a.m[15];
    return term(a03 * a12 * a21, a30) - term(a02 * a13 * a21, a30) - term(a03 * a11 * a22, a30) +
           term(a01 * a13 * a22, a30) + term(a02 * a11 * a23, a30) - term(a01 * a12 * a23, a30) -
           term(a03 * a12 * a20, a31) + term(a02 * a13 * a20, a31) + term(a03 * a10 * a22, a31) -
           term(a00 * a13 * a22, a31) - term(a02 * a10 * a23, a31) + term(a00 * a12 * a23, a31) +
           term(a03 * a11 * a20, a32) - term(a01 * a13 * a20, a32) - term(a03 * a10 * a21, a32) +
           term(a00 * a13 * a21, a32) + term(a01 * a10 * a23, a32) - term(a00 * a11 * a23, a32) -
           term(a02 * a11 * a20, a33) + term(a01 * a12 * a20, a33) + term(a02 * a10 * a21, a33) -
           term(a00 * a12 * a21, a33) - term(a01 * a10 * a22, a33) + term(a00 * a11 * a22, a33);
}

// Closed-form adjugate: r(i,j) = C(j,i) * q. With rows R0 < R1 < R2 left after striking row j
// and columns C0 < C1 < C2 left after striking column i, every cofactor is the same six signed
// triple products, summed left to right:
//   a(R0,C0)a(R1,C1)a(R2,C2) - a(R0,C0)a(R1,C2)a(R2,C1) - a(R1,C0)a(R0,C1)a(R2,C2)
//   + a(R1,C0)a(R0,C2)a(R2,C1) + a(R2,C0)a(R0,C1)a(R1,C2) - a(R2,C0)a(R0,C2)a(R1,C1),
// with the sign (-1)^(i+j) carried by the first factor of each product (exact, so the result is
// the same as negating the written sum term by term). The four cofactors of one row j are
// formed side by side, one per struck column i, which the compiler turns into vector code
// without changing any element's order of operations. Every |d| <= 1e-7, tested in double for
// both element types, and a NaN d count as singular: a well-conditioned matrix with small
// entries must be rescaled before it is inverted.
template <class L>
__host__ __device__ inline L cofactor4(const L &f0, const L &f1, const L &f2, const L &u0,
                                       const L &u1, const L &u2, const L &v0, const L &v1,
                                       const L &v2) {
    L c = f0 * u1 * v2;
    c -= f0 * v1 * u2;
    c -= f1 * u0 * v2;
    c += f1 * v0 * u2;
    c += f2 * u0 * v1;
    c -= f2 * v0 * u1;
    return c;
}

// Four float lanes in one SSE register on the host (GNU vector extension).
typedef float host_float4 __attribute__((vector_size(16)));

template <class T> __host__ __device__ inline mat<4, T> inverse_of(const mat<4, T> &a) {
    const T d = det_of(a);
    const double dd = static_cast<double>(d);
    if (!(dd > 1e-7 || dd < -1e-7)) return all_infinity<4, T>();
    const T q = T(1) / d;
    mat<4, T> res;
#ifndef __CUDA_ARCH__
    // Float on the host: the four cofactors of one row j side by side, one lane per struck
    // column i. For row r: f = a(r, C0) with the sign of an even j (g: of an odd j), u = a(r, C1),
    // v = a(r, C2). (Two double lanes gain nothing over the scalar code below.)
    if constexpr (std::is_same<T, float>::value) {
        using L = host_float4;
        L f[4], g[4], u[4], v[4];
        for (int r = 0; r < 4; ++r) {
            const T e0 = a.m[r], e1 = a.m[r + 4], e2 = a.m[r + 8], e3 = a.m[r + 12];
            f[r] = L{e1, -e0, e0, -e0};
            g[r] = -f[r];
            u[r] = L{e2, e2, e1, e1};
            v[r] = L{e3, e3, e3, e2};
        }
        for (int j = 0; j < 4; ++j) {
            const int r0 = j == 0 ? 1 : 0, r1 = j < 2 ? 2 : 1, r2 = j < 3 ? 3 : 2;
            const L *s = j % 2 ? g : f;
            const L c =
                cofactor4(s[r0], s[r1], s[r2], u[r0], u[r1], u[r2], v[r0], v[r1], v[r2]) * q;
            for (int i = 0; i < 4; ++i)
                res.m[i + 4 * j] = c[i];
        }
        return res;
    }
#endif
    const T a00 = a.m[0], a10 = a.m[1], a20 = a.m[2], a30 = a.m[3];
    const T a01 = a.m[4], a11 = a.m[5], a21 = a.m[6], a31 = a.m[7];
    const T a02 = a.m[8], a12 = a.m[9], a22 = a.m[10], a32 = a.m[11];
    const T a03 = a.m[12], a13 = a.m[13], a23 = a.m[14], a33 = a.m[15];
    // c[i + 4j] = C(j,i); column j of the result comes from the cofactors of row j.
    T c[16];
    c[0] = term(a11 * a22, a33) - term(a11 * a23, a32) - term(a21 * a12, a33) +
           term(a21 * a13, a32) + term(a31 * a12, a23) - term(a31 * a13, a22);
    c[1] = term(-a10 * a22, a33) + term(a10 * a23, a32) + term(a20 * a12, a33) -
           term(a20 * a13, a32) - term(a30 * a12, a23) + term(a30 * a13, a22);
    c[2] = term(a10 * a21, a33) - term(a10 * a23, a31) - term(a20 * a11, a33) +
           term(a20 * a13, a31) + term(a30 * a11, a23) - term(a30 * a13, a21);
    c[3] = term(-a10 * a21, a32) + term(a10 * a22, a31) + term(a20 * a11, a32) -
           term(a20 * a12, a31) - term(a30 * a11, a22) + term(a30 * a12, a21);
    c[4] = term(-a01 * a22, a33) + term(a01 * a23, a32) + term(a21 * a02, a33) -
           term(a21 * a03, a32) - term(a31 * a02, a23) + term(a31 * a03, a22);
    c[5] = term(a00 * a22, a33) - term(a00 * a23, a32) - term(a20 * a02, a33) +
           term(a20 * a03, a32) + term(a30 * a02, a23) - term(a30 * a03, a22);
    c[6] = term(-a00 * a21, a33) + term(a00 * a23, a31) + term(a20 * a01, a33) -
           term(a20 * a03, a31) - term(a30 * a01, a23) + term(a30 * a03, a21);
    c[7] = term(a00 * a21, a32) - term(a00 * a22, a31) - term(a20 * a01, a32) +
           term(a20 * a02, a31) + term(a30 * a01, a22) - term(a30 * a02, a21);
    c[8] = term(a01 * a12, a33) - term(a01 * a13, a32) - term(a11 * a02, a33) +
           term(a11 * a03, a32) + term(a31 * a02, a13) - term(a31 * a03, a12);
    c[9] = term(-a00 * a12, a33) + term(a00 * a13, a32) + term(a10 * a02, a33) -
           term(a10 * a03, a32) - term(a30 * a02, a13) + term(a30 * a03, a12);
    c[10] = term(a00 * a11, a33) - term(a00 * a13, a31) - term(a10 * a01, a33) +
            term(a10 * a03, a31) + term(a30 * a01, a13) - term(a30 * a03, a11);
    c[11] = term(-a00 * a11, a32) + term(a00 * a12, a31) + term(a10 * a01, a32) -
            term(a10 * a02, a31) - term(a30 * a01, a12) + term(a30 * a02, a11);
    c[12] = term(-a01 * a12, a23) + term(a01 * a13, a22) + term(a11 * a02, a23) -
            term(a11 * a03, a22) - term(a21 * a02, a13) + term(a21 * a03, a12);
    c[13] = term(a00 * a12, a23) - term(a00 * a13, a22) - term(a10 * a02, a23) +
            term(a10 * a03, a22) + term(a20 * a02, a13) - term(a20 * a03, a12);
    c[14] = term(-a00 * a11, a23) + term(a00 * a13, a21) + term(a10 * a01, a23) -
            term(a10 * a03, a21) - term(a20 * a01, a13) + term(a20 * a03, a11);
    c[15] = term(a00 * a11, a22) - term(a00 * a12, a21) - term(a10 * a01, a22) +
            term(a10 * a02, a21) + term(a20 * a01, a12) - term(a20 * a02, a11);
    for (int k = 0; k < 16; ++k)
        res.m[k] = c[k] * q;
    return res;
}

// Free functions shared by the double and float families.

// dot and cross evaluate left to right in the component arithmetic, so integer vectors wrap
// as their operators do and floating ones round exactly as the plain expression would.
template <int N, class T> __host__ __device__ inline T dot(const vec<N, T> &a, const vec<N, T> &b) {
    using A = arith<T>;
    T r = A::term(a.x, b.x);
    for (int k = 1; k < N; ++k)
        r = A::add(r, A::term(a[k], b[k]));
    return r;
}

// Sum of squares in the element type, square root under the single-precision rule.
template <int N, class T> __host__ __device__ inline T norm(const vec<N, T> &v) {
    return float_math<T>::sqrt(dot(v, v));
}

// Zero for a length that is zero or NaN, instead of dividing by it.
template <int N, class T> __host__ __device__ inline vec<N, T> normalize(const vec<N, T> &v) {
    vec<N, T> r;
    const T n = norm(v);
    if (n > T(0)) r = v / n;
    return r;
}

template <int N, class T>
__host__ __device__ inline vec<N, T> proj(const vec<N, T> &a, const vec<N, T> &b) {
    const vec<N, T> u = normalize(b);
    const T d = dot(a, u);
    return u * d;
}

template <class T> __host__ __device__ inline T cross(const vec<2, T> &a, const vec<2, T> &b) {
    using A = arith<T>;
    return A::sub(A::term(a.x, b.y), A::term(a.y, b.x));
}
template <class T>
__host__ __device__ inline vec<3, T> cross(const vec<3, T> &a, const vec<3, T> &b) {
    using A = arith<T>;
    return vec<3, T>(A::sub(A::term(a.y, b.z), A::term(a.z, b.y)),
                     A::sub(A::term(a.z, b.x), A::term(a.x, b.z)),
                     A::sub(A::term(a.x, b.y), A::term(a.y, b.x)));
}

// [[cos, -sin], [sin, cos]]: turns column vectors counter-clockwise.
template <class T> __host__ __device__ inline mat<2, T> rot_from_angle(const T &theta) {
    const T c = float_math<T>::cos(theta);
    const T s = float_math<T>::sin(theta);
    mat<2, T> r;
    r.m[0] = c;
    r.m[1] = s;
    r.m[2] = -s;
    r.m[3] = c;
    return r;
}

template <class T> __host__ __device__ inline mat<3, T> eye3() {
    mat<3, T> r;
    r.m[0] = T(1);
    r.m[4] = T(1);
    r.m[8] = T(1);
    return r;
}

// Rows [[0, z, -y], [-z, 0, x], [y, -x, 0]]: the negative of the usual cross-product matrix,
// so hodge_dual(v) * w is w x v.
template <class T> __host__ __device__ inline mat<3, T> hodge_dual(const vec<3, T> &v) {
    mat<3, T> r;
    r.m[3] = v.z;  // (0,1)
    r.m[7] = v.x;  // (1,2)
    r.m[2] = v.y;  // (2,0)
    r.m[1] = -v.z; // (1,0)
    r.m[5] = -v.x; // (2,1)
    r.m[6] = -v.y; // (0,2)
    return r;
}

// The vector of the skew-symmetric part; inverts the function above.
template <class T> __host__ __device__ inline vec<3, T> hodge_dual(const mat<3, T> &a) {
    const T h = T(0.5);
    return vec<3, T>((a.m[7] - a.m[5]) * h, (a.m[2] - a.m[6]) * h, (a.m[3] - a.m[1]) * h);
}

// I + sin(t) K + (1 - cos(t)) K^2 with K = hodge_dual(axis / |axis|), built in that fixed
// sequence of steps. Because K is the negative cross-product matrix, R * v turns v by -t about
// the axis and v * R by +t; a zero axis gives the identity.
template <class T>
__host__ __device__ inline mat<3, T> rotmat_from_axisangle(const vec<3, T> &axis, const T &theta) {
    mat<3, T> r;
    const vec<3, T> k = normalize(axis);
    mat<3, T> h = hodge_dual(k);
    const T sn = float_math<T>::sin(theta);
    r += h * sn;
    h = h * h;
    const T cs = float_math<T>::cos(theta);
    r -= h * cs;
    r += h + eye3<T>();
    return r;
}

} // namespace fn

// A value of the family is its scalars and nothing else, so it can be copied as raw bytes
// between host and device memory.
template <class V, int Count> struct is_plain_value {
    static constexpr bool value = std::is_standard_layout<V>::value &&
                                  std::is_trivially_copyable<V>::value &&
                                  sizeof(V) == Count * sizeof(typename V::value_type);
};

} // namespace detail
} // namespace zoruzaz

ZUVEDEVU3_HOST_UNFUSED_END

#endif
