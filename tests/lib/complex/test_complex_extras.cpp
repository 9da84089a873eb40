// The complex types' conveniences: real()/imag(), norm, polar, equality with a real scalar in both
// orders and printing, against std::complex.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/complex/dizad_comp64.h>
#include "test_support.h"

namespace {

namespace cmp = zoruzaz::cmp;
using zztest::bits;

// The fixture is empty and only carries the element type, so each TYPED_TEST body below is run
// once for double and once for float.
template <class T> class ComplexExtras : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(ComplexExtras, Precisions);

template <class T> struct edge {
    static constexpr T inf = std::numeric_limits<T>::infinity();
    static constexpr T nan = std::numeric_limits<T>::quiet_NaN();
};

// Parts that cover signs, signed zeros, infinities, NaN and values whose squares round.
template <class T> std::vector<std::pair<T, T>> parts() {
    const T inf = edge<T>::inf, nan = edge<T>::nan;
    return {{T(3), T(4)},     {T(-1.5), T(0.25)}, {T(0), T(-0.0)}, {T(-0.0), T(2)},
            {T(0.1), T(0.7)}, {T(1e3), T(-7e-3)}, {inf, T(1)},     {T(2), -inf},
            {nan, T(1)},      {T(1), T(0)},       {T(1), T(-0.0)}, {T(-2), T(0)}};
}

// Results are compared by bits because == would let -0.0 pass for +0.0 and would fail a NaN
// against itself. The single tolerance-free check also holds norm to std's rounding, for example
// on 0.1 and 0.7, whose squares are inexact.
TYPED_TEST(ComplexExtras, PartsNormAndPolarAsStdComplex) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    for (const auto &[r, i] : parts<T>()) {
        SCOPED_TRACE(::testing::Message() << r << ", " << i);
        Z z(r, i);
        const std::complex<T> s(r, i);
        EXPECT_EQ(bits(z.real()), bits(s.real()));
        EXPECT_EQ(bits(z.imag()), bits(s.imag()));
        EXPECT_EQ(bits(cmp::norm(z)), bits(std::norm(s)));
        // The setters get the parts swapped. No pair in parts() has two halves with the same bits,
        // so a setter that did nothing or wrote the wrong member would show in the fields read
        // next.
        z.real(i);
        z.imag(r);
        EXPECT_EQ(bits(z.r), bits(i));
        EXPECT_EQ(bits(z.i), bits(r));
    }
    // std::polar wants rho >= 0 and finite angles; over those, the same bits.
    for (T rho : {T(0), T(1), T(2.5), T(1e-3)})
        for (T theta : {T(0), T(0.5), T(-2), T(3.14159), T(100)}) {
            SCOPED_TRACE(::testing::Message() << rho << " at " << theta);
            const cmp::cucomp<T> z = cmp::polar(rho, theta);
            const std::complex<T> s = std::polar(rho, theta);
            EXPECT_EQ(bits(z.r), bits(s.real()));
            EXPECT_EQ(bits(z.i), bits(s.imag()));
        }
    // With the angle left out it counts as zero: the real part is rho itself and the imaginary
    // part is +0.0, which only the bits can tell from -0.0.
    const cmp::cucomp<T> one = cmp::polar(T(3));
    EXPECT_EQ(one.r, T(3));
    EXPECT_EQ(bits(one.i), bits(T(0)));
}

TYPED_TEST(ComplexExtras, EqualityWithAScalarInBothOrdersAsStdComplex) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    // A scalar equals a complex value when the real parts match and the imaginary part is zero of
    // either sign: 1 equals (1, -0.0), 3 differs from (3, 4), and both zeros equal (0, -0.0). NaN
    // equals nothing, so != must hold for it.
    const T scalars[] = {T(3), T(1), T(0), T(-0.0), T(-2), edge<T>::nan, edge<T>::inf};
    for (const auto &[r, i] : parts<T>())
        for (T s : scalars) {
            SCOPED_TRACE(::testing::Message() << r << ", " << i << " against " << s);
            const Z z(r, i);
            const std::complex<T> c(r, i);
            EXPECT_EQ(z == s, c == s);
            EXPECT_EQ(s == z, s == c);
            EXPECT_EQ(z != s, c != s);
            EXPECT_EQ(s != z, s != c);
        }
    // Integer literals meet the float type as its element type.
    EXPECT_TRUE(1 == Z(1, 0));
    EXPECT_TRUE(Z(2, 0) != 1);
}

TYPED_TEST(ComplexExtras, PrintsAsStdComplex) {
    using T = TypeParam;
    for (const auto &[r, i] : parts<T>()) {
        std::ostringstream ours, theirs;
        // The width pads the whole "(r,i)" text, not its first part: (3,4) comes out after 15
        // spaces. It is used up by that insertion, while the precision lasts, so the second value
        // is unpadded but still has 5 digits.
        ours << std::setprecision(5) << std::setw(20) << cmp::cucomp<T>(r, i) << '|'
             << std::scientific << cmp::cucomp<T>(r, i);
        theirs << std::setprecision(5) << std::setw(20) << std::complex<T>(r, i) << '|'
               << std::scientific << std::complex<T>(r, i);
        EXPECT_EQ(ours.str(), theirs.str());
    }
    std::wostringstream wide;
    // The inserter must also work for streams of wchar_t.
    wide << cmp::cucomp<T>(1, -2);
    EXPECT_EQ(wide.str(), L"(1,-2)");
}

} // namespace
