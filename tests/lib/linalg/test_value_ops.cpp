// The vector and matrix types' conveniences: equality, printing and every compound assignment
// against its binary operator, for every dimension and element type, with Eigen's products as
// the reference where it defines the same operation.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include <zuvedevu3/linalg/cuvec2.h>
#include <zuvedevu3/linalg/cuvec2f.h>
#include <zuvedevu3/linalg/cuvec2i.h>
#include <zuvedevu3/linalg/cuvec3.h>
#include <zuvedevu3/linalg/cuvec3f.h>
#include <zuvedevu3/linalg/cuvec3i.h>
#include <zuvedevu3/linalg/cuvec4.h>
#include <zuvedevu3/linalg/cuvec4f.h>
#include <zuvedevu3/linalg/cuvec4i.h>
#include "test_support.h"

namespace {

using zztest::bits;

// Vectors: every dimension and element type through one typed suite.
template <class V> class VectorOps : public ::testing::Test {};
using Vectors = ::testing::Types<zoruzaz::cuvec2, zoruzaz::cuvec2f, zoruzaz::cuvec2i,
                                 zoruzaz::cuvec3, zoruzaz::cuvec3f, zoruzaz::cuvec3i,
                                 zoruzaz::cuvec4, zoruzaz::cuvec4f, zoruzaz::cuvec4i>;
TYPED_TEST_SUITE(VectorOps, Vectors);

// The component count is the object size over the component size, which holds only while the type
// is nothing but its components: 12 bytes of 4-byte floats give 3.
template <class V> constexpr int dims() {
    return static_cast<int>(sizeof(V) / sizeof(typename V::value_type));
}
// The vector (s0, s0 + step, s0 + 2 step, ...).
template <class V> V ramp(typename V::value_type s0, typename V::value_type step) {
    V v;
    for (int k = 0; k < dims<V>(); ++k)
        v[k] = static_cast<typename V::value_type>(s0 + step * k);
    return v;
}
// Same bits in every component (so -0 differs from +0 and a NaN equals itself).
template <class V> bool same_bits(const V &a, const V &b) {
    return std::memcmp(&a, &b, sizeof(V)) == 0;
}

TYPED_TEST(VectorOps, EqualityComponentByComponent) {
    using V = TypeParam;
    using T = typename V::value_type;
    // a is (1, 3, 5, 7) cut to the dimension. Raising one component at a time by 1 must be noticed
    // wherever it sits, so a comparison that skips a component fails for that k.
    const V a = ramp<V>(T(1), T(2));
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a != a);
    for (int k = 0; k < dims<V>(); ++k) {
        SCOPED_TRACE(k);
        V b = a;
        b[k] = static_cast<T>(b[k] + T(1));
        EXPECT_FALSE(a == b);
        EXPECT_TRUE(a != b);
        EXPECT_FALSE(b == a);
    }
    // Integers have no -0, and their quiet_NaN() is plain 0, so n == n would hold for them and the
    // NaN checks would fail.
    if constexpr (std::is_floating_point<T>::value) {
        // z is left as constructed and must equal nz, which differs only in its last component;
        // that component of a default-constructed vector therefore has to be zero.
        V z, nz;
        nz[dims<V>() - 1] = T(-0.0);
        EXPECT_TRUE(z == nz); // +0 equals -0
        V n = a;
        // One NaN makes the vector unequal to itself, so operator== may not take a shortcut
        // through the address or through memcmp.
        n[0] = std::numeric_limits<T>::quiet_NaN();
        EXPECT_FALSE(n == n);
        EXPECT_TRUE(n != n);
    }
}

TYPED_TEST(VectorOps, CompoundAssignmentsEqualTheirOperators) {
    using V = TypeParam;
    using T = typename V::value_type;
    // a is (7, 4, 1, -2) and b is (2, 3, 4, 5), cut to the dimension. No divisor is zero, which
    // integer division needs, and the first component changes under each of the six operations,
    // even in integers: 7 / 2 and 7 / 3 give 3 and 2.
    const V a = ramp<V>(T(7), T(-3)), b = ramp<V>(T(2), T(1));
    const T s = T(3);
    struct row {
        const char *name;
        // The left operand comes by value, so the compound operator works on a copy and the shared
        // a stays intact for the next row.
        V (*compound)(V, const V &, T);
        V (*binary)(const V &, const V &, T);
    };
    const row rows[] = {
        {"+=", [](V v, const V &w, T) { return v += w; },
         [](const V &v, const V &w, T) { return v + w; }},
        {"-=", [](V v, const V &w, T) { return v -= w; },
         [](const V &v, const V &w, T) { return v - w; }},
        {"*= vector", [](V v, const V &w, T) { return v *= w; },
         [](const V &v, const V &w, T) { return v * w; }},
        {"/= vector", [](V v, const V &w, T) { return v /= w; },
         [](const V &v, const V &w, T) { return v / w; }},
        {"*= scalar", [](V v, const V &, T t) { return v *= t; },
         [](const V &v, const V &, T t) { return v * t; }},
        {"/= scalar", [](V v, const V &, T t) { return v /= t; },
         [](const V &v, const V &, T t) { return v / t; }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const V got = r.compound(a, b, s), want = r.binary(a, b, s);
        EXPECT_TRUE(same_bits(got, want));
        EXPECT_FALSE(same_bits(got, a)); // the operation changed the value
    }
    // Component by component, from the component type's own operators.
    V p = a;
    p *= b;
    for (int k = 0; k < dims<V>(); ++k)
        EXPECT_EQ(p[k], static_cast<T>(a[k] * b[k])) << k;
    // The right side is read before the vector changes: v *= v squares, v /= v gives ones.
    V q = a;
    q *= q;
    EXPECT_TRUE(same_bits(q, a * a));
    q = a;
    const V &same = q; // the same object under another name (clang's self-assignment warning)
    q /= same;
    // ramp(1, 0) is all ones. The division is exact because a has no zero component: (7, 4, 1, -2)
    // over itself.
    EXPECT_TRUE(same_bits(q, ramp<V>(T(1), T(0))));
    // The result is the object itself.
    V r = a;
    EXPECT_EQ(&(r *= b), &r);
    EXPECT_EQ(&(r /= s), &r);
}

TYPED_TEST(VectorOps, PrintsItsComponents) {
    using V = TypeParam;
    using T = typename V::value_type;
    std::ostringstream got, want;
    const V v = ramp<V>(T(-1), T(2));
    // v is (-1, 1, 3, 5) cut to the dimension. The sign flag is set before the vector is printed
    // and must reach each component, not just the first.
    got << std::showpos << v;
    want << std::showpos << '(';
    for (int k = 0; k < dims<V>(); ++k)
        want << (k ? ", " : "") << v[k];
    want << ')';
    EXPECT_EQ(got.str(), want.str());
    EXPECT_EQ(got.str().substr(0, 6), "(-1, +");
}

// Matrices of both floating types and all dimensions, with the row-vector product v *= m.
template <class M> class MatrixOps : public ::testing::Test {};
using Matrices = ::testing::Types<zoruzaz::cumat2, zoruzaz::cumat2f, zoruzaz::cumat3,
                                  zoruzaz::cumat3f, zoruzaz::cumat4, zoruzaz::cumat4f>;
TYPED_TEST_SUITE(MatrixOps, Matrices);

// Works from the element count, 4, 9 or 16. Whatever is not 4 or 9 counts as order 4, so the type
// list must hold no other size.
template <class M> constexpr int order() {
    constexpr auto k = sizeof(M) / sizeof(typename M::value_type);
    return k == 4 ? 2 : k == 9 ? 3 : 4;
}
template <class M> M filled(double base) {
    M m;
    for (int k = 0; k < order<M>() * order<M>(); ++k)
        m[k] = static_cast<typename M::value_type>(base + 0.37 * k - 0.011 * k * k);
    return m;
}
template <class M> bool same_matrix(const M &a, const M &b) {
    for (int k = 0; k < order<M>() * order<M>(); ++k)
        if (bits(a[k]) != bits(b[k])) return false;
    return true;
}

TYPED_TEST(MatrixOps, EqualityElementByElement) {
    using M = TypeParam;
    using T = typename M::value_type;
    const M a = filled<M>(1.5);
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a != a);
    for (int k = 0; k < order<M>() * order<M>(); ++k) {
        M b = a;
        b[k] = b[k] + T(1);
        EXPECT_FALSE(a == b) << k;
        EXPECT_TRUE(a != b) << k;
    }
    M z, nz;
    nz[1] = T(-0.0);
    EXPECT_TRUE(z == nz);
    M n = a;
    // In column-major order this index is the top of the second column, so the NaN is found only
    // by a comparison that goes past the first column.
    n[order<M>()] = std::numeric_limits<T>::quiet_NaN();
    EXPECT_FALSE(n == n);
}

TYPED_TEST(MatrixOps, CompoundAssignmentsEqualTheirOperators) {
    using M = TypeParam;
    using T = typename M::value_type;
    using V = typename M::vec_type;
    const M a = filled<M>(1.25), b = filled<M>(-0.5);
    const T s = T(1.75);
    M m = a;
    EXPECT_TRUE(same_matrix(m += b, a + b));
    m = a;
    EXPECT_TRUE(same_matrix(m -= b, a - b));
    m = a;
    EXPECT_TRUE(same_matrix(m *= b, a * b));
    m = a;
    EXPECT_TRUE(same_matrix(m *= s, a * s));
    m = a;
    EXPECT_TRUE(same_matrix(m /= s, a / s));
    m = a;
    // Each element of the product needs a whole row and a whole column of the old m, so the
    // operator may not overwrite m while it still reads it. a * a gives the reference from an
    // untouched operand.
    EXPECT_TRUE(same_matrix(m *= m, a * a));
    V v;
    for (int k = 0; k < order<M>(); ++k)
        v[k] = static_cast<T>(0.5 + k);
    V w = v;
    w *= a;
    EXPECT_TRUE(same_bits(w, v * a));
    EXPECT_FALSE(same_bits(w, v));
}

// The products against Eigen's (column-major storage in both; Eigen may fuse or reorder, so
// these agree to rounding, not bit for bit).
TYPED_TEST(MatrixOps, ProductsAgreeWithEigen) {
    using M = TypeParam;
    using T = typename M::value_type;
    constexpr int N = order<M>();
    using EM = Eigen::Matrix<T, N, N>;
    using EV = Eigen::Matrix<T, N, 1>;
    const M a = filled<M>(0.75), b = filled<M>(-1.25);
    // Eigen's default layout is column-major, so mapping data() gives the same matrix without a
    // transpose; the values are copied into ea and eb.
    const EM ea = Eigen::Map<const EM>(a.data()), eb = Eigen::Map<const EM>(b.data());
    typename M::vec_type v;
    EV ev;
    for (int k = 0; k < N; ++k)
        ev[k] = v[k] = static_cast<T>(1.0 - 0.3 * k);
    const T tol = std::is_same<T, float>::value ? T(2e-5) : T(1e-12);
    M p = a;
    p *= b;
    const EM ep = ea * eb;
    typename M::vec_type row = v;
    row *= a;
    const EV erow = (ev.transpose() * ea).transpose();
    for (int i = 0; i < N; ++i) {
        EXPECT_NEAR(row[i], erow[i], tol * 10) << i;
        for (int j = 0; j < N; ++j)
            EXPECT_NEAR(p(i, j), ep(i, j), tol * 10) << i << ", " << j;
    }
    EXPECT_TRUE((a == b) == (ea == eb));
    EXPECT_TRUE((a != a) == (ea != ea));
}

TYPED_TEST(MatrixOps, PrintsRowByRow) {
    using M = TypeParam;
    using T = typename M::value_type;
    M m;
    // Element (i, j) reads as its own row and column, 23 for row 2, column 3, so a transposed
    // print would start with 0, 10.
    for (int i = 0; i < order<M>(); ++i)
        for (int j = 0; j < order<M>(); ++j)
            m(i, j) = static_cast<T>(10 * i + j);
    std::ostringstream got;
    got << m;
    const char *want[] = {"", "", "((0, 1), (10, 11))", "((0, 1, 2), (10, 11, 12), (20, 21, 22))",
                          "((0, 1, 2, 3), (10, 11, 12, 13), (20, 21, 22, 23), (30, 31, 32, 33))"};
    EXPECT_EQ(got.str(), want[order<M>()]);
}

} // namespace
