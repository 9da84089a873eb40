// Scalar helpers: remainders and floor division by sign, NaN-ignoring min/max with signed
// zeros, angles on the axes and at the 2pi wrap, azimuth/elevation, and the printed pi.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <zuvedevu3/core/orvcumath.h>
#include "test_support.h"

namespace {

using zoruzaz::argf;
using zoruzaz::dabs;
using zoruzaz::get_azel;
using zoruzaz::get_azelf;
using zoruzaz::mod;
using zoruzaz::test_orvcumath1;
using zoruzaz::truediv;
// These names hide any global nan function that <cmath> brings in, so the tables below can use the
// plain name as a value.
constexpr double nan = zoruzaz::nan;
constexpr double inf = zoruzaz::inf;
constexpr float fnan = zoruzaz::fnan;
constexpr float finf = zoruzaz::finf;

using zztest::bits;

// atan2's own pi/2 and pi (the doubles nearest to them) against the library's pi, one ulp above.
constexpr double atan2_pi_2 = 0x1.921fb54442d18p+0;
constexpr double atan2_pi = 0x1.921fb54442d18p+1;
// The last hex digit is 9 where atan2's is 8. Expected values must therefore say which pi they
// come from, since the comparisons are by bits.
constexpr double lib_pi_2 = 0x1.921fb54442d19p+0;
constexpr double lib_2pi = 0x1.921fb54442d19p+2;

// A negative zero and a negative NaN come back with their sign bit set, unlike std::fabs, which
// clears it. This is what a test of x < 0 yields, being false for both. Only the bits show it, as
// -0.0 == 0.0.
TEST(OrvcumathTest, AbsoluteValuesKeepNegativeZeroAndNan) {
    EXPECT_EQ(dabs(-2.5), 2.5);
    EXPECT_EQ(bits(dabs(-0.0)), bits(-0.0));
    EXPECT_EQ(bits(dabs(-std::numeric_limits<double>::quiet_NaN())),
              bits(-std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(zoruzaz::fabs(-2.5f), 2.5f);
    EXPECT_EQ(bits(zoruzaz::fabs(-0.0f)), bits(-0.0f));
}

TEST(OrvcumathTest, FloatingModFollowsPositiveModulus) {
    struct Case {
        double x, n, want;
    };
    // Each result is the truncated remainder, which has the sign of x, plus n when it is negative:
    // -5.5 leaves -1.5, and adding 2 gives 0.5; -7 by -3 leaves -1, and adding -3 gives -4.
    const Case cases[] = {
        {-1.0, 3.0, 2.0}, {7.0, 3.0, 1.0},    {5.5, 2.0, 1.5},
        {-5.5, 2.0, 0.5}, {-1e-20, 3.0, 3.0}, // tiny negative remainder rounds up to n
        {7.0, -3.0, 1.0}, {-7.0, -3.0, -4.0}, // a negative remainder gets n added for n < 0 too
        {6.0, 3.0, 0.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mod(c.x, c.n), c.want) << c.x << " mod " << c.n;
        // The table serves float as well: all its values are exact there except -1e-20, and that
        // sum still rounds to 3.
        EXPECT_EQ(mod(float(c.x), float(c.n)), float(c.want)) << c.x << " mod " << c.n;
    }
    EXPECT_TRUE(std::isnan(mod(inf, 3.0)));
    EXPECT_TRUE(std::isnan(mod(-finf, 3.0f)));
    // A zero modulus gives NaN here, whereas the integer mod returns its first argument.
    EXPECT_TRUE(std::isnan(mod(1.0, 0.0)));
}

TEST(OrvcumathTest, IntegerModAndFloorDivision) {
    constexpr int32_t mn = std::numeric_limits<int32_t>::min();
    constexpr int32_t mx = std::numeric_limits<int32_t>::max();
    struct Case {
        int32_t a, b, mod, div;
    };
    // The quotient is floored for either sign of b, but mod is the floor remainder only for b > 0
    // or an exact division. For 7 and -3 the pair is 1 and -3, and -3 * -3 + 1 is 10, not 7.
    const Case cases[] = {
        {7, 3, 1, 2},         {-7, 3, 2, -3},  {7, -3, 1, -3},
        {-7, -3, -4, 2},      {7, 2, 1, 3},    {-7, 2, 1, -4},
        {7, -2, 1, -4},       {-7, -2, -3, 3}, {-6, 3, 0, -2},
        {6, -3, 0, -2}, // |b| divides |a|: the exact quotient
        {0, -3, 0, 0},        {0, 3, 0, 0},    {5, 0, 5, 0},
        {-5, 0, -5, 0},  // b = 0: truediv 0, mod a
        {mn, -1, 0, mn}, // two's complement wrap instead of a trap
        {mx, -1, 0, -mx},     {mn, 1, 0, mn},  {mn, 2, 0, mn / 2},
        {-1, mx, mx - 1, -1}, {-1, mn, mx, 0}, // -1 rem MIN is -1; adding MIN wraps around
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mod(c.a, c.b), c.mod) << c.a << " mod " << c.b;
        EXPECT_EQ(truediv(c.a, c.b), c.div) << c.a << " div " << c.b;
        const int64_t a = c.a, b = c.b;
        // In 64 bits MIN / -1 is 2^31, which fits and does not wrap, so the 32-bit expectation
        // doesn't apply to that pair.
        if (c.a != mn || c.b != -1) {
            EXPECT_EQ(truediv(a, b), c.div) << c.a << " div " << c.b << " (64-bit)";
        }
    }
    // Floor division throughout, and a == b * truediv + mod wherever mod is the floor remainder.
    for (int32_t a = -20; a <= 20; ++a) {
        for (int32_t b = -7; b <= 7; ++b) {
            if (b == 0) continue;
            const int32_t q = truediv(a, b);
            // Flooring the double quotient is exact enough here: with |b| <= 7 a fractional
            // quotient lies at least 1/7 from an integer, so rounding can't carry it across.
            EXPECT_EQ(q, static_cast<int32_t>(std::floor(double(a) / double(b)))) << a << "/" << b;
            if (b > 0) {
                EXPECT_EQ(a, b * q + mod(a, b)) << a << "/" << b;
            }
        }
    }
}

TEST(OrvcumathTest, Int64ModAndDivisionUseAllBits) {
    constexpr int64_t mn = std::numeric_limits<int64_t>::min();
    // The low 32 bits of m are zero and those of big are 5, so cutting either to 32 bits would
    // change the results. 2^40 / 2^33 is 128; for -big the remainder -5 moves the floor to -129
    // and mod to m - 5.
    const int64_t big = (int64_t(1) << 40) + 5, m = int64_t(1) << 33;
    EXPECT_EQ(mod(big, m), 5);
    EXPECT_EQ(mod(-big, m), m - 5);
    EXPECT_EQ(truediv(big, m), 128);
    EXPECT_EQ(truediv(-big, m), -129);
    EXPECT_EQ(truediv(-(int64_t(1) << 40), m), -128);
    EXPECT_EQ(mod(int64_t(7), int64_t(0)), 7);
    // The plain % would overflow on this pair, since the quotient 2^63 has no int64_t value; the
    // helpers must give 0 and the wrapped MIN.
    EXPECT_EQ(mod(mn, int64_t(-1)), 0);
    EXPECT_EQ(truediv(mn, int64_t(-1)), mn);
    EXPECT_EQ(truediv(int64_t(9), int64_t(0)), 0);
}

template <class T> class OrvcumathMinMaxTest : public ::testing::Test {};
using FloatTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(OrvcumathMinMaxTest, FloatTypes);

TYPED_TEST(OrvcumathMinMaxTest, NanIsIgnoredAndTiesPickASide) {
    using T = TypeParam;
    const T n = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        T a, b, min, max;
    };
    // Zeros of opposite sign compare equal, so which argument was returned shows only in the bits.
    const Case cases[] = {
        {n, 1, 1, 1},
        {1, n, 1, 1},
        {1, 2, 1, 2},
        {2, 1, 1, 2},
        {T(+0.0), T(-0.0), T(+0.0), T(-0.0)}, // ties: min gives a, max b
        {T(-0.0), T(+0.0), T(-0.0), T(+0.0)},
        {-std::numeric_limits<T>::infinity(), n, -std::numeric_limits<T>::infinity(),
         -std::numeric_limits<T>::infinity()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(bits(zoruzaz::min(c.a, c.b)), bits(c.min)) << c.a << ", " << c.b;
        EXPECT_EQ(bits(zoruzaz::max(c.a, c.b)), bits(c.max)) << c.a << ", " << c.b;
    }
    // With no number to prefer the result stays NaN; its payload is left open, hence isnan.
    EXPECT_TRUE(std::isnan(zoruzaz::min(n, n)));
    EXPECT_TRUE(std::isnan(zoruzaz::max(n, n)));
}

TEST(OrvcumathTest, ArgOnAxesAndAtTheWrap) {
    struct Case {
        double a, b, want;
    };
    // The first argument is the sine side, as in atan2(a, b). Negative angles get the library's
    // 2pi added, so the range is 0 to 2pi with the upper end reachable. A squared length of zero,
    // or a NaN, gives 0.
    const Case cases[] = {
        {1, 0, atan2_pi_2}, // atan2's pi/2, not the library's
        {0, -1, atan2_pi},
        {0, 1, 0},
        {-1, 0, -atan2_pi_2 + lib_2pi},
        {1, 1, 0x1.921fb54442d18p-1},
        {0, 0, 0},
        {1e-200, 1e-200, 0},   // the squares underflow
        {-1e-300, 1, lib_2pi}, // a tiny negative angle wraps to exactly 2pi
        {nan, 1, 0},
        {1, nan, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(bits(zoruzaz::arg(c.a, c.b)), bits(c.want))
            << "arg(" << c.a << ", " << c.b << ")";
    }
    // argf: the angle in float, the 2pi shift in double.
    EXPECT_EQ(bits(argf(-1.0f, 0.0f)), bits(double(-0x1.921fb6p+0f) + lib_2pi));
    // The result is float's pi/2 widened to double, not the double nearest to pi/2.
    EXPECT_EQ(bits(argf(1.0f, 0.0f)), bits(double(0x1.921fb6p+0f)));
    EXPECT_EQ(argf(0.0f, 0.0f), 0.0);
    EXPECT_EQ(argf(1e-30f, 1e-30f), 0.0); // float squares underflow
    EXPECT_EQ(argf(fnan, 1.0f), 0.0);
}

TEST(OrvcumathTest, AzimuthAndElevation) {
    struct Case {
        double x, y, z, az, el;
    };
    // Azimuth runs from the +y axis towards +x, so (1, 0, 0) is at pi/2 and (0, 1, 0) at 0.
    // Elevation is measured from the xy plane. On the z axis the azimuth is 0 and the elevation is
    // the library's pi/2, not atan2's.
    const Case cases[] = {
        {1, 0, 0, atan2_pi_2, 0},
        {0, 1, 0, 0, 0},
        {0, -1, 0, atan2_pi, 0},
        {-1, 0, 0, -atan2_pi_2 + lib_2pi, 0},
        {0, 0, 2, 0, lib_pi_2},
        {0, 0, -2, 0, -lib_pi_2},
        {0, 0, 0, 0, 0},
        {nan, 1, 1, 0, 0},
        {0, 3, 3, 0, 0x1.921fb54442d18p-1},
    };
    for (const Case &c : cases) {
        // No expected angle is -7, so an output left unwritten fails the comparison.
        double az = -7, el = -7;
        get_azel(c.x, c.y, c.z, az, el);
        EXPECT_EQ(bits(az), bits(c.az)) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(bits(el), bits(c.el)) << c.x << "," << c.y << "," << c.z;
        double paz = -7, pel = -7;
        get_azel(c.x, c.y, c.z, &paz, &pel);
        EXPECT_EQ(bits(paz), bits(c.az));
        EXPECT_EQ(bits(pel), bits(c.el));
    }
    // A null pointer skips its output only.
    double el = -7;
    get_azel(1.0, 0.0, 0.0, nullptr, &el);
    EXPECT_EQ(el, 0.0);
    double az = -7;
    get_azel(0.0, 0.0, 2.0, &az, nullptr);
    EXPECT_EQ(az, 0.0);
    // Outputs may alias the inputs.
    double x = 0, y = 0, z = 2;
    // The azimuth goes into z and the elevation into x, so z must be read before it is
    // overwritten: with z already 0 the elevation would come out 0 instead of pi/2.
    get_azel(x, y, z, z, x);
    EXPECT_EQ(z, 0.0);
    EXPECT_EQ(bits(x), bits(lib_pi_2));
}

TEST(OrvcumathTest, AzimuthAndElevationInFloat) {
    struct Case {
        float x, y, z, az, el;
    };
    // At float precision the two pi/2 values round to the same number, so one constant serves both
    // axes. The wrapped azimuth is summed in double and rounded to float once at the end.
    const Case cases[] = {
        {1, 0, 0, 0x1.921fb6p+0f, 0},
        {-1, 0, 0, float(double(-0x1.921fb6p+0f) + lib_2pi), 0},
        {0, 0, 2, 0, 0x1.921fb6p+0f},
        {0, 0, -2, 0, -0x1.921fb6p+0f},
        {0, 0, 0, 0, 0},
        {0, 3, 3, 0, 0x1.921fb6p-1f},
    };
    for (const Case &c : cases) {
        float az = -7, el = -7;
        get_azelf(c.x, c.y, c.z, az, el);
        EXPECT_EQ(bits(az), bits(c.az)) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(bits(el), bits(c.el)) << c.x << "," << c.y << "," << c.z;
    }
}

TEST(OrvcumathTest, SelfTestPrintsPi) {
    // The digits are those of the library's pi; the double nearest to pi would end in 31 instead
    // of 36 at this precision.
    EXPECT_EQ(zztest::capture_stdout([] { test_orvcumath1(); }), "pi = 3.1415926535897936\n");
}

} // namespace
