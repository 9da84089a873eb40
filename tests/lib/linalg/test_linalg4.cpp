// 4D vectors and matrices: the shared operation sets, storage order, the 24-term determinant
// and the inverse with its 1e-7 singularity threshold, and the 4D free functions.
#include <zuvedevu3/linalg/cuvec4.h>
#include <zuvedevu3/linalg/cuvec4f.h>
#include <zuvedevu3/linalg/cuvec4i.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "linalg_test_helpers.h"

// Placed before the using-directive: unqualified calls from outside the namespace find the free
// functions through the types of their arguments, as for any type declared in zoruzaz.
TEST(Vec4Lookup, FreeFunctionsFoundThroughTheirArguments) {
    const zoruzaz::cuvec4 w(0, 0, 0, 1);
    EXPECT_EQ(cuvec4_dot(w, w), 1.0);
    EXPECT_EQ(cuvec4_norm(cuvec4_proj(w, cuvec4_normalize(w))), 1.0);
    const zoruzaz::cuvec4f wf(0, 0, 0, 1);
    EXPECT_EQ(cuvec4f_dot(wf, wf), 1.0f);
    EXPECT_EQ(cuvec4f_norm(cuvec4f_proj(wf, cuvec4f_normalize(wf))), 1.0f);
}

using namespace zoruzaz;
using zzlinalg::same_bits;
using zzlinalg::stored_equal;
using zzlinalg::vec_equal;

template <class V> class Vec4Set : public ::testing::Test {};
using Vec4Types = ::testing::Types<cuvec4, cuvec4f, cuvec4i>;
TYPED_TEST_SUITE(Vec4Set, Vec4Types);
TYPED_TEST(Vec4Set, SharedOperations) {
    zzlinalg::check_vector_set<TypeParam>();
}

template <class M> class Mat4 : public ::testing::Test {};
using Mat4Types = ::testing::Types<cumat4, cumat4f>;
TYPED_TEST_SUITE(Mat4, Mat4Types);

TYPED_TEST(Mat4, SharedOperations) {
    zzlinalg::check_matrix_set<TypeParam>();
}

TYPED_TEST(Mat4, StorageAndIndexing) {
    using T = typename TypeParam::value_type;
    const TypeParam a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_TRUE(stored_equal(a, {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
    EXPECT_EQ(a.at(1, 3), T(8));
    EXPECT_EQ(&a.at(1, 3), &a.data()[13]);
    EXPECT_EQ(&a[16], &a.data()[0]);
    EXPECT_EQ(&a[-1], &a.data()[0]);
}

template <class M> M diag(double d0, double d1, double d2, double d3) {
    using T = typename M::value_type;
    M m;
    m(0, 0) = T(d0);
    m(1, 1) = T(d1);
    m(2, 2) = T(d2);
    m(3, 3) = T(d3);
    return m;
}

template <class M> bool all_infinite(const M &m) {
    for (int k = 0; k < 16; ++k)
        if (!(std::isinf(m[k]) && m[k] > 0)) return false;
    return true;
}

TYPED_TEST(Mat4, DeterminantAndThresholdedInverse) {
    using M = TypeParam;
    using T = typename M::value_type;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const M id = diag<M>(1, 1, 1, 1);
    EXPECT_EQ(id.det(), T(1));
    EXPECT_TRUE(stored_equal(id.inverse(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(stored_equal((id * T(2)).inverse(),
                             {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5}));

    const M seq(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(seq.det(), T(0));
    const struct {
        M m;
        const char *what;
    } singular[] = {
        {seq, "1..16"},
        {M(), "zero"},
        {id * T(0.01), "0.01 I: invertible but det about 1e-8"},
        {diag<M>(-5e-8, 1, 1, 1), "det -5e-8"},
        {diag<M>(1, 1, 1, nan), "NaN element"},
    };
    for (const auto &c : singular)
        EXPECT_TRUE(all_infinite(c.m.inverse())) << c.what;

    const M a = diag<M>(2e-7, 1, 1, 1);
    const M ai = a.inverse();
    EXPECT_NEAR(ai(0, 0), 5e6, 5e6 * 1e-6);
    EXPECT_EQ(ai(1, 1), T(1));
    EXPECT_EQ(ai(3, 3), T(1));
    EXPECT_EQ(ai(0, 1), T(0));
}

// The threshold is compared in double: 1e-7 as a double is singular, while the float nearest
// 1e-7 lies just above it and is inverted.
TEST(Mat4, ThresholdDoubleAgainstFloat) {
    EXPECT_EQ(diag<cumat4>(1e-7, 1, 1, 1).det(), 1e-7);
    EXPECT_TRUE(all_infinite(diag<cumat4>(1e-7, 1, 1, 1).inverse()));
    ASSERT_GT(static_cast<double>(1e-7f), 1e-7);
    const cumat4f f = diag<cumat4f>(1e-7, 1, 1, 1).inverse();
    EXPECT_EQ(f(0, 0), 1.0f / 1e-7f);
    EXPECT_EQ(f(1, 1), 1.0f);
}

// The determinant is the 24-term expansion summed left to right, and each inverse element is
// its cofactor's six triple products times q = 1/det, bit for bit (two cofactors written out).
TYPED_TEST(Mat4, ExactOrderOfOperations) {
    using M = TypeParam;
    using T = typename M::value_type;
    // Entries of one size, so that no term dominates and a changed rounding shows in the sum.
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int t = 0; t < 200; ++t) {
        M a;
        for (int k = 0; k < 16; ++k)
            a[k] = T(u(gen));
        T d = 0;
        // Row by row: the last factor is a3k; the signs alternate with k and follow the
        // pattern + - - + + - within a row.
        const int pat[6][3] = {{3, 2, 1}, {2, 3, 1}, {3, 1, 2}, {1, 3, 2}, {2, 1, 3}, {1, 2, 3}};
        for (int k = 0; k < 4; ++k)
            for (int p = 0; p < 6; ++p) {
                int col[3];
                for (int f = 0; f < 3; ++f)
                    col[f] = pat[p][f] - (pat[p][f] <= k ? 1 : 0);
                const T prod = a(0, col[0]) * a(1, col[1]) * a(2, col[2]) * a(3, k);
                const bool plus = ((p == 0 || p == 3 || p == 4) ? 0 : 1) == k % 2;
                d = (k == 0 && p == 0) ? prod : plus ? d + prod : d - prod;
            }
        ASSERT_TRUE(same_bits(a.det(), d)) << t;
        const T q = T(1) / d;
        const T r00 = (a(1, 1) * a(2, 2) * a(3, 3) - a(1, 1) * a(2, 3) * a(3, 2) -
                       a(2, 1) * a(1, 2) * a(3, 3) + a(2, 1) * a(1, 3) * a(3, 2) +
                       a(3, 1) * a(1, 2) * a(2, 3) - a(3, 1) * a(1, 3) * a(2, 2)) *
                      q;
        const T r10 = (-a(1, 0) * a(2, 2) * a(3, 3) + a(1, 0) * a(2, 3) * a(3, 2) +
                       a(2, 0) * a(1, 2) * a(3, 3) - a(2, 0) * a(1, 3) * a(3, 2) -
                       a(3, 0) * a(1, 2) * a(2, 3) + a(3, 0) * a(1, 3) * a(2, 2)) *
                      q;
        const M inv = a.inverse();
        EXPECT_TRUE(same_bits(inv(0, 0), r00)) << t;
        EXPECT_TRUE(same_bits(inv(1, 0), r10)) << t;
    }
}

TYPED_TEST(Mat4, RandomInverseDeterminantAndTranspose) {
    // Double: elements of A * inverse(A) within 1e-14 of the identity, det within 4e-15
    // relative; float: 2e-6 and 1e-6.
    const bool dbl = sizeof(typename TypeParam::value_type) == 8;
    zzlinalg::check_random_properties<TypeParam>(400, dbl ? 1e-14 : 2e-6, dbl ? 4e-15 : 1e-6);
}

// det() and inverse() are const and the free functions take constant references, so constant
// values and temporaries can be passed.
TEST(Vec4, FreeFunctions) {
    const cuvec4 ones(1, 1, 1, 1);
    EXPECT_EQ(cuvec4_norm(ones), 2.0);
    EXPECT_EQ(cuvec4f_norm(cuvec4f(1, 1, 1, 1)), 2.0f);
    EXPECT_EQ(cuvec4_norm(cuvec4(1, 1, 1, 0)), static_cast<double>(std::sqrt(3.0f)));
    EXPECT_EQ(cuvec4_dot(ones, cuvec4(1, -2, 3, -4)), -2.0);
    EXPECT_EQ(cuvec4f_dot(cuvec4f(1, 2, 3, 4), cuvec4f(1, 2, 3, 4)), 30.0f);
    EXPECT_TRUE(vec_equal(cuvec4_normalize(cuvec4(0, 0, 0, 0)), {0, 0, 0, 0}));
    EXPECT_TRUE(vec_equal(cuvec4f_normalize(cuvec4f(0, 0, 0, 0)), {0, 0, 0, 0}));
    EXPECT_TRUE(vec_equal(cuvec4_normalize(cuvec4(0, 0, -3, 0)), {0, 0, -1, 0}));
    EXPECT_TRUE(vec_equal(cuvec4_proj(cuvec4(1, 2, 3, 4), cuvec4(0, 0, 0, 3)), {0, 0, 0, 4}));
    EXPECT_TRUE(vec_equal(cuvec4f_proj(cuvec4f(1, 2, 3, 4), cuvec4f(0, 0, 0, 3)), {0, 0, 0, 4}));
    EXPECT_TRUE(vec_equal(cuvec4_proj(ones, cuvec4()), {0, 0, 0, 0}));

    const cumat4 c = diag<cumat4>(2, 2, 2, 2);
    EXPECT_EQ(c.det(), 16.0);
    EXPECT_EQ(c.inverse()(3, 3), 0.5);
}

TEST(Vec4, NegationFlipsSignOfZero) {
    EXPECT_TRUE(vec_equal(-cuvec4(0, 0, 0, 0), {-0.0, -0.0, -0.0, -0.0}));
    EXPECT_TRUE(vec_equal(-cuvec4f(0, 0, 0, 0), {-0.0f, -0.0f, -0.0f, -0.0f}));
}

TEST(Vec4, IntegerVector) {
    zzlinalg::check_int_vector<cuvec4i>();
}
