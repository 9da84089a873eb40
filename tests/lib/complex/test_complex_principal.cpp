// The principal-branch functions of cucomp128 and cucomp64 against std::complex: sqrt over a
// table of edge operands (signed zeros, the negative real axis, infinities, NaN, the largest and
// smallest magnitudes) and a sweep of magnitudes, within a few ulps per part; asin, acos and
// atan on both sides of their cuts (the signs of zero parts), and over a sweep.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/complex/dizad_comp64.h>

namespace {

namespace cmp = zoruzaz::cmp;

// Distance in units in the last place between two finite values of one sign ordering.
template <class T> int64_t ulps(T a, T b) {
    using I = typename std::conditional<sizeof(T) == 8, int64_t, int32_t>::type;
    I ia, ib;
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    const I top = std::numeric_limits<I>::min();
    if (ia < 0) ia = top - ia; // ordered: -0 and +0 meet, the negatives fall below
    if (ib < 0) ib = top - ib;
    const int64_t d = static_cast<int64_t>(ia) - static_cast<int64_t>(ib);
    return d < 0 ? -d : d;
}

// One part against std's: NaN for NaN, an infinity bit for bit, any other value of the same
// sign (zeros included) within max_ulps.
template <class T> std::string part_mismatch(T got, T want, int64_t max_ulps) {
    std::ostringstream os;
    os.precision(std::numeric_limits<T>::max_digits10);
    if (std::isnan(want)) {
        if (!std::isnan(got)) os << got << " where std gives NaN";
    } else if (std::isinf(want)) {
        if (std::memcmp(&got, &want, sizeof got) != 0) os << got << " where std gives " << want;
    } else if (want == 0) {
        // A zero of std's sign; a subnormal within the ulps too (std may flush one that
        // rounds to the smallest subnormal).
        if (!(std::isfinite(got) && std::signbit(got) == std::signbit(want) &&
              ulps(got, want) <= max_ulps))
            os << got << " where std gives " << want;
    } else if (!(std::isfinite(got) && std::signbit(got) == std::signbit(want) &&
                 ulps(got, want) <= max_ulps)) {
        os << got << " where std gives " << want;
        if (std::isfinite(got)) os << " (" << ulps(got, want) << " ulps)";
    }
    return os.str();
}

template <class T>
::testing::AssertionResult like_std(const cmp::cucomp<T> &got, const std::complex<T> &want,
                                    const std::complex<T> &z, int64_t max_ulps) {
    const std::string r = part_mismatch(got.r, want.real(), max_ulps);
    const std::string i = part_mismatch(got.i, want.imag(), max_ulps);
    if (r.empty() && i.empty()) return ::testing::AssertionSuccess();
    std::ostringstream os;
    os.precision(std::numeric_limits<T>::max_digits10);
    os << "at " << z.real() << " + " << z.imag() << "i:";
    if (!r.empty()) os << " real part " << r << ";";
    if (!i.empty()) os << " imaginary part " << i;
    return ::testing::AssertionFailure() << os.str();
}

template <class T> class Principal : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Principal, Precisions);

// The operands every function is tried on: each pair of these parts.
template <class T> std::vector<T> edge_parts() {
    using L = std::numeric_limits<T>;
    return {T(0),
            -T(0),
            T(1),
            T(-1),
            T(4),
            T(-4),
            T(0.5),
            T(-2.25),
            L::max(),
            -L::max(),
            L::min(),
            -L::min(),
            L::denorm_min(),
            -L::denorm_min(),
            T(3) * L::min() / 2,
            L::infinity(),
            -L::infinity(),
            L::quiet_NaN(),
            T(1e-30),
            T(-7e25),
            L::max() / 3,
            T(2.5e-20)};
}

TYPED_TEST(Principal, SqrtOfEdgeOperandsIsStd) {
    using T = TypeParam;
    int tried = 0;
    for (T x : edge_parts<T>())
        for (T y : edge_parts<T>()) {
            const std::complex<T> z(x, y);
            EXPECT_TRUE(like_std(cmp::sqrt(cmp::cucomp<T>(x, y)), std::sqrt(z), z, 2));
            ++tried;
        }
    EXPECT_EQ(tried, 22 * 22);
}

TYPED_TEST(Principal, SqrtPicksTheSideOfTheCutBySignedZero) {
    using T = TypeParam;
    const cmp::cucomp<T> above = cmp::sqrt(cmp::cucomp<T>(-4, T(0)));
    const cmp::cucomp<T> below = cmp::sqrt(cmp::cucomp<T>(-4, -T(0)));
    EXPECT_EQ(above.r, 0);
    EXPECT_EQ(above.i, 2);
    EXPECT_EQ(below.r, 0);
    EXPECT_EQ(below.i, -2);
    // Unlike pow(z, 0.5), whose log takes its argument in [0, 2pi): there 1 - i has the
    // negative of this root.
    const cmp::cucomp<T> root = cmp::sqrt(cmp::cucomp<T>(1, -1));
    EXPECT_GT(root.r, 0);
    EXPECT_LT(root.i, 0);
    const cmp::cucomp<T> squared = root * root;
    EXPECT_NEAR(squared.r, 1, 8 * std::numeric_limits<T>::epsilon());
    EXPECT_NEAR(squared.i, -1, 8 * std::numeric_limits<T>::epsilon());
}

TYPED_TEST(Principal, SqrtOverEveryMagnitudeIsWithinTwoUlps) {
    using T = TypeParam;
    using L = std::numeric_limits<T>;
    std::mt19937_64 gen(20270104);
    std::uniform_real_distribution<T> mant(T(1), T(2));
    std::uniform_int_distribution<int> expo(L::min_exponent - L::digits, L::max_exponent - 1);
    std::uniform_int_distribution<int> sign(0, 1);
    for (int k = 0; k < 20000; ++k) {
        const T x = std::ldexp(mant(gen), expo(gen)) * (sign(gen) ? -1 : 1);
        // Half the operands with parts of like magnitude, half of any two.
        const int e = k % 2 ? expo(gen) : std::ilogb(x) + expo(gen) % 8;
        const T y = std::ldexp(mant(gen), std::max(std::min(e, L::max_exponent - 1),
                                                   L::min_exponent - L::digits)) *
                    (sign(gen) ? -1 : 1);
        const std::complex<T> z(x, y);
        ASSERT_TRUE(like_std(cmp::sqrt(cmp::cucomp<T>(x, y)), std::sqrt(z), z, 2));
    }
}

// |got - want| within tol times |want| (times floor where |want| is below floor), as a whole.
template <class T>
::testing::AssertionResult close_to(const cmp::cucomp<T> &got, const std::complex<T> &want,
                                    const std::complex<T> &z, T tol, T floor = 0) {
    const T err = std::abs(std::complex<T>(got.r, got.i) - want);
    if (err <= tol * std::max(std::abs(want), floor)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << z << ": got (" << got.r << "," << got.i << "), std gives " << want;
}

// The signs of the parts on both sides of each cut and at the points of the cuts' ends.
TYPED_TEST(Principal, InverseFunctionsTakeStdsSideOfEachCut) {
    using T = TypeParam;
    const T z0 = T(0);
    const std::complex<T> points[] = {{2, z0},      {2, -z0},     {-2, z0},      {-2, -z0},
                                      {z0, 2},      {-z0, 2},     {z0, -2},      {-z0, -2},
                                      {1, z0},      {-1, -z0},    {z0, z0},      {-z0, -z0},
                                      {T(1.5), z0}, {-z0, T(-3)}, {T(1e6), -z0}, {-z0, T(1e6)}};
    const T tol = 16 * std::numeric_limits<T>::epsilon();
    for (const std::complex<T> &z : points) {
        const cmp::cucomp<T> c(z.real(), z.imag());
        const struct {
            const char *name;
            cmp::cucomp<T> got;
            std::complex<T> want;
        } calls[] = {{"asin", cmp::asin(c), std::asin(z)},
                     {"acos", cmp::acos(c), std::acos(z)},
                     {"atan", cmp::atan(c), std::atan(z)}};
        for (const auto &call : calls) {
            EXPECT_TRUE(close_to(call.got, call.want, z, tol, T(1))) << call.name;
            // Signs of zeros too: they tell the side of a cut.
            EXPECT_EQ(std::signbit(call.got.r), std::signbit(call.want.real()))
                << call.name << " at " << z;
            EXPECT_EQ(std::signbit(call.got.i), std::signbit(call.want.imag()))
                << call.name << " at " << z;
        }
    }
    // The singular points of atan.
    EXPECT_EQ(cmp::atan(cmp::cucomp<T>(z0, 1)).i, std::numeric_limits<T>::infinity());
    EXPECT_EQ(cmp::atan(cmp::cucomp<T>(z0, -1)).i, -std::numeric_limits<T>::infinity());
    EXPECT_EQ(cmp::acos(cmp::cucomp<T>(1, z0)).r, 0);
}

// Relative to the result's magnitude, as a whole (the worst seen: about 3 eps for asin and atan,
// 6 for acos).
TYPED_TEST(Principal, InverseFunctionsOverASweepAreStds) {
    using T = TypeParam;
    std::mt19937_64 gen(34);
    std::uniform_real_distribution<T> mant(T(-1), T(1));
    std::uniform_int_distribution<int> expo(-60, 60); // the near, middle and far forms
    const T eps = std::numeric_limits<T>::epsilon();
    for (int k = 0; k < 20000; ++k) {
        const int e = expo(gen);
        const std::complex<T> z(std::ldexp(mant(gen), e), std::ldexp(mant(gen), e + expo(gen) % 4));
        const cmp::cucomp<T> c(z.real(), z.imag());
        ASSERT_TRUE(close_to(cmp::asin(c), std::asin(z), z, 8 * eps)) << "asin";
        ASSERT_TRUE(close_to(cmp::acos(c), std::acos(z), z, 8 * eps)) << "acos";
        ASSERT_TRUE(close_to(cmp::atan(c), std::atan(z), z, 8 * eps)) << "atan";
    }
}

// Small operands keep their own bits: the result is z to within a few ulps in each part.
TYPED_TEST(Principal, InverseFunctionsOfSmallOperandsKeepTheirBits) {
    using T = TypeParam;
    for (T s : {T(1e-3), T(3e-6), T(1e-9), T(1e-20)}) {
        for (const std::complex<T> z : {std::complex<T>(s, s / 3), std::complex<T>(-s / 7, s)}) {
            const cmp::cucomp<T> c(z.real(), z.imag());
            EXPECT_TRUE(like_std(cmp::asin(c), std::asin(z), z, 4)) << "asin";
            EXPECT_TRUE(like_std(cmp::atan(c), std::atan(z), z, 4)) << "atan";
        }
    }
}

} // namespace
