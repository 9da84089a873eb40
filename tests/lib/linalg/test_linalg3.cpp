// 3D vectors and matrices: the shared operation sets, storage order, inverse, cross product,
// hodge_dual both ways, identity and zero matrices, and the sense of the axis-angle rotation.
#include <zuvedevu3/linalg/cuvec2.h>
#include <zuvedevu3/linalg/cuvec2i.h>
#include <zuvedevu3/linalg/cuvec3.h>
#include <zuvedevu3/linalg/cuvec3f.h>
#include <zuvedevu3/linalg/cuvec3i.h>
#include <zuvedevu3/linalg/cuvec4f.h>
#include <zuvedevu3/linalg/cuvec4i.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>

#include "linalg_test_helpers.h"
#include "test_support.h"

// Placed before the using-directive: unqualified calls from outside the namespace find the free
// functions through the types of their arguments, as for any type declared in zoruzaz.
TEST(Vec3Lookup, FreeFunctionsFoundThroughTheirArguments) {
    const zoruzaz::cuvec3 x(1, 0, 0), y(0, 1, 0);
    EXPECT_EQ(cuvec3_dot(x, y), 0.0);
    EXPECT_EQ(cuvec3_cross(x, y).z, 1.0);
    EXPECT_EQ(cuvec3_norm(y), 1.0);
    EXPECT_EQ(cuvec3_proj(y, cuvec3_normalize(y)).y, 1.0);
    EXPECT_EQ(hodge_dual(hodge_dual(x)).x, 1.0);
    EXPECT_EQ(rotmat_from_axisangle(x, 0)(1, 1), 1.0);
    const zoruzaz::cuvec3f xf(1, 0, 0), yf(0, 1, 0);
    EXPECT_EQ(cuvec3f_dot(xf, yf), 0.0f);
    EXPECT_EQ(cuvec3f_cross(xf, yf).z, 1.0f);
    EXPECT_EQ(cuvec3f_norm(cuvec3f_proj(yf, cuvec3f_normalize(yf))), 1.0f);
    EXPECT_EQ(hodge_dual(hodge_dual(xf)).x, 1.0f);
    EXPECT_EQ(rotmat_from_axisangle(xf, 0)(1, 1), 1.0f);
}

// A user's own generic helpers, brought in with using-declarations as generic code does.
namespace user_code {
template <class V> int dot(const V &, const V &) {
    return 42;
}
template <class V> int cross(const V &, const V &) {
    return 43;
}
template <class V> int norm(const V &) {
    return 44;
}
} // namespace user_code

// Whether an unqualified call from outside the library finds anything for these arguments.
namespace adl_probe {
template <class V>
auto dot_found(int) -> decltype(dot(std::declval<V>(), std::declval<V>()), true) {
    return true;
}
template <class V> bool dot_found(...) {
    return false;
}
template <class V>
auto cross_found(int) -> decltype(cross(std::declval<V>(), std::declval<V>()), true) {
    return true;
}
template <class V> bool cross_found(...) {
    return false;
}
template <class V> auto normalize_found(int) -> decltype(normalize(std::declval<V>()), true) {
    return true;
}
template <class V> bool normalize_found(...) {
    return false;
}
template <class M> auto det_found(int) -> decltype(det_of(std::declval<M>()), true) {
    return true;
}
template <class M> bool det_found(...) {
    return false;
}
template <class V>
auto documented_found(int) -> decltype(cuvec3_dot(std::declval<V>(), std::declval<V>()), true) {
    return true;
}
template <class V> bool documented_found(...) {
    return false;
}
} // namespace adl_probe

// The library's internal helpers are not reachable by argument-dependent lookup: a user's own
// generic dot/cross/norm is what an unqualified call picks (it used to lose silently to the
// library's more specialised templates), and only the documented names are found.
TEST(Vec3Lookup, InternalHelpersStayOutOfUsersCalls) {
    const zoruzaz::cuvec3i a(1, 2, 3), b(4, 5, 6);
    const zoruzaz::cuvec3 x(1, 0, 0);
    using user_code::cross;
    using user_code::dot;
    using user_code::norm;
    EXPECT_EQ(dot(a, b), 42);
    EXPECT_EQ(cross(a, b), 43);
    EXPECT_EQ(dot(x, x), 42);
    EXPECT_EQ(norm(x), 44);
    EXPECT_FALSE(adl_probe::dot_found<zoruzaz::cuvec3i>(0));
    EXPECT_FALSE(adl_probe::cross_found<zoruzaz::cuvec3i>(0));
    EXPECT_FALSE(adl_probe::dot_found<zoruzaz::cuvec4f>(0));
    EXPECT_FALSE(adl_probe::normalize_found<zoruzaz::cuvec2>(0));
    EXPECT_FALSE(adl_probe::det_found<zoruzaz::cumat3>(0));
    EXPECT_TRUE(adl_probe::documented_found<zoruzaz::cuvec3>(0));
}

// The helpers' integer arithmetic wraps in two's complement as the vector operators do
// (the sanitizer build traps any signed overflow).
TEST(Vec3Lookup, IntegerDotAndCrossWrap) {
    constexpr int32_t big = std::numeric_limits<int32_t>::max();
    const zoruzaz::cuvec3i a(big, big, 1), b(2, 1, 1);
    auto wrapped = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    EXPECT_EQ(zoruzaz::detail::dot(a, b), wrapped(int64_t(big) * 3 + 1));
    const zoruzaz::cuvec3i c = zoruzaz::detail::cross(a, b);
    EXPECT_EQ(c.x, wrapped(int64_t(big) - 1));
    EXPECT_EQ(c.y, wrapped(2 - int64_t(big)));
    EXPECT_EQ(c.z, wrapped(int64_t(big) - 2 * int64_t(big)));
    const zoruzaz::cuvec2i p(big, -big), q(big, big);
    EXPECT_EQ(zoruzaz::detail::cross(p, q), wrapped(int64_t(big) * big * 2));
    EXPECT_EQ(zoruzaz::detail::dot(p, q), 0);
    const zoruzaz::cuvec4i r(big, big, big, big);
    EXPECT_EQ(zoruzaz::detail::dot(r, r), wrapped(static_cast<int64_t>(uint64_t(big) * big * 4)));
}

using namespace zoruzaz;
using zzlinalg::same_bits;
using zzlinalg::stored_equal;
using zzlinalg::vec_equal;

template <class V> class Vec3Set : public ::testing::Test {};
using Vec3Types = ::testing::Types<cuvec3, cuvec3f, cuvec3i>;
TYPED_TEST_SUITE(Vec3Set, Vec3Types);
TYPED_TEST(Vec3Set, SharedOperations) {
    zzlinalg::check_vector_set<TypeParam>();
}

template <class M> class Mat3 : public ::testing::Test {};
using Mat3Types = ::testing::Types<cumat3, cumat3f>;
TYPED_TEST_SUITE(Mat3, Mat3Types);

TYPED_TEST(Mat3, SharedOperations) {
    zzlinalg::check_matrix_set<TypeParam>();
}

TYPED_TEST(Mat3, StorageAndIndexing) {
    using T = typename TypeParam::value_type;
    const TypeParam a(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_TRUE(stored_equal(a, {1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(a[3], T(2));
    EXPECT_EQ(a(0, 1), T(2));
    EXPECT_EQ(&a[9], &a.data()[0]);
}

TYPED_TEST(Mat3, DeterminantAndInverse) {
    using M = TypeParam;
    using T = typename M::value_type;
    const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
    const M sing(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_TRUE(same_bits(sing.det(), T(0)));
    EXPECT_TRUE(stored_equal(sing.inverse(), {inf, inf, inf, inf, inf, inf, inf, inf, inf}));
    EXPECT_TRUE(stored_equal(M().inverse(), {inf, inf, inf, inf, inf, inf, inf, inf, inf}));

    const M a(1, 2, 3, 4, 5, 6, 7, 8, 10);
    EXPECT_EQ(a.det(), T(-3));
    const double expect[3][3] = {{-2. / 3, -4. / 3, 1}, {-2. / 3, 11. / 3, -2}, {1, -2, 1}};
    const M inv = a.inverse();
    const double tol = sizeof(T) == 8 ? 1e-15 : 1e-6;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(inv(i, j), expect[i][j], tol) << i << "," << j;

    // Unlike the 4x4 inverse, a NaN determinant is not singular: it divides through to NaN.
    const M withnan = M(1, 2, 3, 4, nan, 6, 7, 8, 10).inverse();
    for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(std::isnan(withnan[k])) << k;
}

// Sarrus' rule accumulated from zero in its fixed order, and inverse elements as signed minors
// times q = 1/det, bit for bit, on entries of one size (so a changed rounding shows).
TYPED_TEST(Mat3, ExactOrderOfOperations) {
    using M = TypeParam;
    using T = typename M::value_type;
    std::mt19937 gen(98);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int t = 0; t < 200; ++t) {
        M a;
        for (int k = 0; k < 9; ++k)
            a[k] = T(u(gen));
        T d = 0;
        d += a(0, 0) * a(1, 1) * a(2, 2);
        d += a(0, 1) * a(1, 2) * a(2, 0);
        d += a(0, 2) * a(1, 0) * a(2, 1);
        d -= a(1, 1) * a(2, 0) * a(0, 2);
        d -= a(1, 2) * a(2, 1) * a(0, 0);
        d -= a(2, 2) * a(1, 0) * a(0, 1);
        ASSERT_TRUE(same_bits(a.det(), d)) << t;
        const T q = T(1) / d;
        const M inv = a.inverse();
        EXPECT_TRUE(same_bits(inv(0, 1), -(a(0, 1) * a(2, 2) - a(0, 2) * a(2, 1)) * q)) << t;
        EXPECT_TRUE(same_bits(inv(2, 0), (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) * q)) << t;
    }
}

TYPED_TEST(Mat3, RandomInverseDeterminantAndTranspose) {
    // Double: elements of A * inverse(A) within 1e-14 of the identity, det within 4e-15
    // relative; float: 2e-6 and 1e-6.
    const bool dbl = sizeof(typename TypeParam::value_type) == 8;
    zzlinalg::check_random_properties<TypeParam>(400, dbl ? 1e-14 : 2e-6, dbl ? 4e-15 : 1e-6);
}

TEST(Vec3, FreeFunctions) {
    EXPECT_EQ(cuvec3_dot(cuvec3(1, 2, 3), cuvec3(4, -5, 6)), 12.0);
    EXPECT_EQ(cuvec3f_dot(cuvec3f(1, 2, 3), cuvec3f(4, -5, 6)), 12.0f);
    EXPECT_TRUE(vec_equal(cuvec3_cross(cuvec3(1, 0, 0), cuvec3(0, 1, 0)), {0, 0, 1}));
    EXPECT_TRUE(vec_equal(cuvec3_cross(cuvec3(1, 2, 3), cuvec3(4, 5, 6)), {-3, 6, -3}));
    EXPECT_TRUE(vec_equal(cuvec3f_cross(cuvec3f(0, 1, 0), cuvec3f(1, 0, 0)), {0, 0, -1}));
    EXPECT_EQ(cuvec3_norm(cuvec3(2, 3, 6)), 7.0);
    EXPECT_EQ(cuvec3f_norm(cuvec3f(2, 3, 6)), 7.0f);
    EXPECT_EQ(cuvec3_norm(cuvec3(1, 1, 1)), static_cast<double>(std::sqrt(3.0f)));
    EXPECT_TRUE(vec_equal(cuvec3_normalize(cuvec3(0, -4, 0)), {0, -1, 0}));
    EXPECT_TRUE(vec_equal(cuvec3_normalize(cuvec3(0, 0, 0)), {0, 0, 0}));
    EXPECT_TRUE(vec_equal(cuvec3f_normalize(cuvec3f(0, 0, 0)), {0, 0, 0}));
    EXPECT_TRUE(vec_equal(cuvec3_proj(cuvec3(1, 2, 3), cuvec3(0, 0, 0)), {0, 0, 0}));
    EXPECT_TRUE(vec_equal(cuvec3_proj(cuvec3(1, 2, 3), cuvec3(0, 0, 2)), {0, 0, 3}));
    EXPECT_TRUE(vec_equal(cuvec3f_proj(cuvec3f(1, 2, 3), cuvec3f(0, 0, 2)), {0, 0, 3}));

    EXPECT_TRUE(stored_equal(cumat3_eye(), {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(stored_equal(cumat3f_eye(), {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(stored_equal(cumat3_zeros(), {0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(stored_equal(cumat3f_zeros(), {0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Vec3, HodgeDual) {
    const cumat3 h = hodge_dual(cuvec3(1, 2, 3));
    EXPECT_TRUE(stored_equal(h, {0, -3, 2, 3, 0, -1, -2, 1, 0}));
    EXPECT_TRUE(vec_equal(hodge_dual(h), {1, 2, 3}));
    EXPECT_TRUE(vec_equal(hodge_dual(cumat3(1, 2, 3, 2, 5, 6, 3, 6, 9)), {0, 0, 0}));
    EXPECT_TRUE(vec_equal(hodge_dual(cuvec3(0, 0, 1)) * cuvec3(1, 0, 0), {0, -1, 0}));
    // hodge_dual(v) * w is w x v.
    const cuvec3 v(0.5, -2, 3), w(4, 1, -1.5);
    const cuvec3 hw = hodge_dual(v) * w, wv = cuvec3_cross(w, v);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hw[i], wv[i]) << i;
    const cumat3f hf = hodge_dual(cuvec3f(1, 2, 3));
    EXPECT_TRUE(stored_equal(hf, {0, -3, 2, 3, 0, -1, -2, 1, 0}));
    EXPECT_TRUE(vec_equal(hodge_dual(hf), {1, 2, 3}));
}

TEST(Vec3, RotationAboutAxis) {
    const double c = static_cast<double>(std::cos(static_cast<float>(dizad_pi_2)));
    const double s = static_cast<double>(std::sin(static_cast<float>(dizad_pi_2)));
    // About z by pi/2: rows [[c, s, 0], [-s, c, 0], [0, 0, 1]] with the float sine and cosine.
    const cumat3 rz = rotmat_from_axisangle(cuvec3(0, 0, 1), dizad_pi_2);
    EXPECT_TRUE(stored_equal(rz, {c, -s, 0, s, c, 0, 0, 0, 1}));
    const cuvec3 turned = rz * cuvec3(1, 0, 0);
    EXPECT_NEAR(turned.x, 0, 5e-8);
    EXPECT_EQ(turned.y, -1.0);
    // The axis length does not matter; a zero axis gives the identity.
    EXPECT_TRUE(stored_equal(rotmat_from_axisangle(cuvec3(0, 0, 5), dizad_pi_2),
                             {c, -s, 0, s, c, 0, 0, 0, 1}));
    EXPECT_TRUE(
        stored_equal(rotmat_from_axisangle(cuvec3(0, 0, 0), 1.0), {1, 0, 0, 0, 1, 0, 0, 0, 1}));

    const cumat3 rx = rotmat_from_axisangle(cuvec3(1, 0, 0), dizad_pi_2);
    const double rows[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(rx(i, j), rows[i][j], 1e-7) << i << "," << j;

    const cumat3f rzf = rotmat_from_axisangle(cuvec3f(0, 0, 2), dizad_pi_2f);
    EXPECT_TRUE(stored_equal(rzf, {float(c), float(-s), 0, float(s), float(c), 0, 0, 0, 1}));
}

// On random axes and angles: v * R turns v by +t about the axis (Rodrigues' formula in long
// double) and R * v by -t, both within 1e-6 (the float sine and cosine); float types within 2e-5.
template <class V, class T> void check_rotation_sense(double tol) {
    std::mt19937 gen(777u + sizeof(T));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const V axis(T(u(gen)), T(u(gen)), T(u(gen)));
        const T t = T(3 * u(gen));
        const V v(T(u(gen)), T(u(gen)), T(u(gen)));
        const auto r = rotmat_from_axisangle(axis, t);
        const long double n =
            std::sqrt((long double)axis.x * axis.x + (long double)axis.y * axis.y +
                      (long double)axis.z * axis.z);
        const long double k[3] = {axis.x / n, axis.y / n, axis.z / n};
        const long double p[3] = {v.x, v.y, v.z};
        for (int sense : {+1, -1}) {
            const long double ct = std::cos((long double)t), st = sense * std::sin((long double)t);
            const long double kp = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
            const long double kxp[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2],
                                        k[0] * p[1] - k[1] * p[0]};
            const V got = sense > 0 ? v * r : r * v;
            for (int i = 0; i < 3; ++i) {
                const long double want = p[i] * ct + kxp[i] * st + k[i] * kp * (1 - ct);
                EXPECT_NEAR(double(got[i]), double(want), tol) << trial << " " << sense << " " << i;
            }
        }
    }
}

TEST(Vec3, RotationSenseOnRandomAxes) {
    check_rotation_sense<cuvec3, double>(1e-6);
    check_rotation_sense<cuvec3f, float>(2e-5);
}

TEST(Vec3, NegationFlipsSignOfZero) {
    EXPECT_TRUE(vec_equal(-cuvec3(0, 0, 0), {-0.0, -0.0, -0.0}));
    EXPECT_TRUE(vec_equal(-cuvec3f(0, 0, 0), {-0.0f, -0.0f, -0.0f}));
}

TEST(Vec3, IntegerVector) {
    zzlinalg::check_int_vector<cuvec3i>();
}

// Empty hooks: they print nothing.
TEST(Vec3, SelfTestHooksPrintNothing) {
    EXPECT_EQ(zztest::capture_stdout([] {
                  test_cudavect_logic1();
                  test_cudavectf_logic1();
              }),
              "");
}
