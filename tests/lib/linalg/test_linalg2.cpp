// 2D vectors and matrices: the shared operation sets, storage order, inverse, rotation, the
// single-precision square root and sine/cosine of the double types, integer division.
#include <zuvedevu3/linalg/cuvec2.h>
#include <zuvedevu3/linalg/cuvec2f.h>
#include <zuvedevu3/linalg/cuvec2i.h>

#include <gtest/gtest.h>

#include <cmath>

#include "linalg_test_helpers.h"

// Placed before the using-directive: unqualified calls from outside the namespace find the free
// functions through the types of their arguments, as for any type declared in zoruzaz.
TEST(Vec2Lookup, FreeFunctionsFoundThroughTheirArguments) {
    const zoruzaz::cuvec2 x(1, 0), y(0, 1);
    EXPECT_EQ(cuvec2_dot(x, y), 0.0);
    EXPECT_EQ(cuvec2_cross(x, y), 1.0);
    EXPECT_EQ(cuvec2_norm(cuvec2_proj(y, cuvec2_normalize(y))), 1.0);
    const zoruzaz::cuvec2f xf(1, 0), yf(0, 1);
    EXPECT_EQ(cuvec2f_dot(xf, yf), 0.0f);
    EXPECT_EQ(cuvec2f_cross(xf, yf), 1.0f);
    EXPECT_EQ(cuvec2f_norm(cuvec2f_proj(yf, cuvec2f_normalize(yf))), 1.0f);
}

using namespace zoruzaz;
using zzlinalg::same_bits;
using zzlinalg::stored_equal;
using zzlinalg::vec_equal;

template <class V> class Vec2Set : public ::testing::Test {};
using Vec2Types = ::testing::Types<cuvec2, cuvec2f, cuvec2i>;
TYPED_TEST_SUITE(Vec2Set, Vec2Types);
TYPED_TEST(Vec2Set, SharedOperations) {
    zzlinalg::check_vector_set<TypeParam>();
}

template <class M> class Mat2 : public ::testing::Test {};
using Mat2Types = ::testing::Types<cumat2, cumat2f>;
TYPED_TEST_SUITE(Mat2, Mat2Types);

TYPED_TEST(Mat2, SharedOperations) {
    zzlinalg::check_matrix_set<TypeParam>();
}

TYPED_TEST(Mat2, StorageIsColumnMajorAndElementConstructorRowByRow) {
    using T = typename TypeParam::value_type;
    const TypeParam a(1, 2, 3, 4);
    EXPECT_TRUE(stored_equal(a, {1, 3, 2, 4}));
    EXPECT_EQ(a(0, 1), T(2));
    EXPECT_EQ(a(1, 0), T(3));
    EXPECT_EQ(a[1], T(3));
    EXPECT_EQ(&a.at(2, 0), &a.data()[2]); // element (0,1)
    const T raw[4] = {1, 2, 3, 4};
    const TypeParam p(raw);
    EXPECT_EQ(p(1, 0), T(2));
    EXPECT_EQ(p(0, 1), T(3));
}

TYPED_TEST(Mat2, DeterminantAndInverse) {
    using M = TypeParam;
    using T = typename M::value_type;
    const T inf = std::numeric_limits<T>::infinity(), nan = std::numeric_limits<T>::quiet_NaN();
    EXPECT_EQ(M(1, 2, 3, 4).det(), T(-2));
    EXPECT_TRUE(stored_equal(M(1, 2, 3, 4).inverse(), {-2, 1.5, 1, -0.5}));
    // The determinant is accumulated from +0: a -0 diagonal product gives +0, not -0.
    EXPECT_TRUE(same_bits(M(-1, 0, 0, 0).det(), T(0)));
    const struct {
        M m;
        const char *what;
    } singular[] = {{M(1, 2, 2, 4), "rank one"}, {M(), "zero"}, {M(-1, 0, 0, 0), "-0 product"}};
    for (const auto &c : singular)
        EXPECT_TRUE(stored_equal(c.m.inverse(), {inf, inf, inf, inf})) << c.what;
    const M withnan = M(1, nan, 3, 4).inverse();
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(std::isnan(withnan[k])) << k;
    M a(1, 2, 3, 4);
    a *= a;
    EXPECT_TRUE(stored_equal(a, {7, 15, 10, 22}));
    EXPECT_TRUE(stored_equal(M(1, 2, 3, 4) * M(1, 2, 3, 4), {7, 15, 10, 22}));
}

TYPED_TEST(Mat2, RandomInverseDeterminantAndTranspose) {
    // Double: elements of A * inverse(A) within 1e-14 of the identity, det within 4e-15
    // relative; float: 2e-6 and 1e-6.
    const bool dbl = sizeof(typename TypeParam::value_type) == 8;
    zzlinalg::check_random_properties<TypeParam>(400, dbl ? 1e-14 : 2e-6, dbl ? 4e-15 : 1e-6);
}

TEST(Vec2, FreeFunctions) {
    EXPECT_EQ(cuvec2_dot(cuvec2(1, 2), cuvec2(3, -4)), -5.0);
    EXPECT_EQ(cuvec2f_dot(cuvec2f(1, 2), cuvec2f(3, -4)), -5.0f);
    EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1.0);
    EXPECT_EQ(cuvec2_cross(cuvec2(0, 1), cuvec2(1, 0)), -1.0);
    EXPECT_EQ(cuvec2f_cross(cuvec2f(1, 0), cuvec2f(0, 1)), 1.0f);
    EXPECT_EQ(cuvec2_norm(cuvec2(3, 4)), 5.0);
    EXPECT_EQ(cuvec2f_norm(cuvec2f(3, 4)), 5.0f);
    EXPECT_TRUE(vec_equal(cuvec2_normalize(cuvec2(3, -4)), {0.6, -0.8}));
    EXPECT_TRUE(vec_equal(cuvec2_proj(cuvec2(2, 3), cuvec2(5, 0)), {2, 0}));
    EXPECT_TRUE(vec_equal(cuvec2f_proj(cuvec2f(2, 3), cuvec2f(5, 0)), {2, 0}));
}

// Lengths that are zero, NaN, infinite after rounding to float, or zero after rounding to float:
// normalising and projecting onto them give (0, 0).
TEST(Vec2, DegenerateLengths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        cuvec2 v;
        double norm;
    } cases[] = {{cuvec2(0, 0), 0.0},
                 {cuvec2(nan, 1), nan},
                 {cuvec2(1e20, 1e20), std::numeric_limits<double>::infinity()},
                 {cuvec2(1e-30, 1e-30), 0.0}};
    for (const auto &c : cases) {
        const double n = cuvec2_norm(c.v);
        EXPECT_TRUE(same_bits(n, c.norm) || (std::isnan(n) && std::isnan(c.norm))) << c.v.x;
        EXPECT_TRUE(vec_equal(cuvec2_normalize(c.v), {0, 0})) << c.v.x;
        EXPECT_TRUE(vec_equal(cuvec2_proj(cuvec2(2, 3), c.v), {0, 0})) << c.v.x;
    }
    EXPECT_TRUE(vec_equal(cuvec2f_normalize(cuvec2f(0, 0)), {0, 0}));
    EXPECT_TRUE(vec_equal(cuvec2f_proj(cuvec2f(2, 3), cuvec2f(0, 0)), {0, 0}));
}

// Double types take square roots, sines and cosines in single precision.
TEST(Vec2, SinglePrecisionRule) {
    const double r2 = cuvec2_norm(cuvec2(1, 1));
    EXPECT_EQ(r2, static_cast<double>(std::sqrt(2.0f)));
    EXPECT_NE(r2, std::sqrt(2.0));

    const cumat2 r = cumat2_rot_from_angle(dizad_pi_2);
    const double c = static_cast<double>(std::cos(static_cast<float>(dizad_pi_2)));
    EXPECT_LT(c, -4e-8);
    EXPECT_GT(c, -5e-8);
    EXPECT_TRUE(stored_equal(r, {c, 1, -1, c}));

    const cumat2f rf = cumat2f_rot_from_angle(dizad_pi_2f);
    EXPECT_TRUE(stored_equal(rf, {float(c), 1, -1, float(c)}));
}

// The rotation turns column vectors counter-clockwise.
TEST(Vec2, RotationSense) {
    const double t = 0.5;
    const cumat2 r = cumat2_rot_from_angle(t);
    const cuvec2 v = r * cuvec2(1, 0);
    EXPECT_NEAR(v.x, std::cos(t), 1e-7);
    EXPECT_NEAR(v.y, std::sin(t), 1e-7);
    EXPECT_GT(cuvec2_cross(cuvec2(1, 0), v), 0);
}

TEST(Vec2, NegationFlipsSignOfZero) {
    EXPECT_TRUE(vec_equal(-cuvec2(0, 0), {-0.0, -0.0}));
    EXPECT_TRUE(vec_equal(-cuvec2f(0, 0), {-0.0f, -0.0f}));
    EXPECT_TRUE(stored_equal(-cumat2(), {-0.0, -0.0, -0.0, -0.0}));
}

TEST(Vec2, IntegerVector) {
    zzlinalg::check_int_vector<cuvec2i>();
}
