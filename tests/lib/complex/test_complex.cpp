// cucomp128 and cucomp64: construction and indexing, operators with signed zeros and division
// by zero, aliasing compound assignment, ordering with NaN, predicates, measures, the zero rules
// of log/pow/csgn, the single-precision argument rules, the elementary functions against
// std::complex, and the printed self-test reports.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/complex/dizad_comp64.h>
#include "test_support.h"

namespace {

namespace cmp = zoruzaz::cmp;
using cmp::cucomp128;
using cmp::cucomp64;

using zztest::bits;

// Both parts bit for bit, so signed zeros and infinities count.
template <class T>
::testing::AssertionResult same(const cmp::cucomp<T> &got, const T &r, const T &i) {
    // Comparing bit patterns also lets a NaN match a NaN with the same pattern, which == would
    // refuse, and keeps +0 apart from -0, which == would merge.
    if (bits(got.r) == bits(r) && bits(got.i) == bits(i)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << got.r << " + " << got.i << "i, want " << r << " + " << i << "i";
}

// The fixture holds no state. The macros build a class name from the suite and test names, so a
// typed test and a plain TEST(ComplexTest, ...) below must not share a test name.
template <class T> class ComplexTest : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
// Each typed body runs once with T = double and once with T = float, so expected values have to be
// written or converted to T for the bit comparison to hold.
TYPED_TEST_SUITE(ComplexTest, Precisions);

TYPED_TEST(ComplexTest, ConstructionAssignmentAndIndex) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    EXPECT_TRUE(same(Z(), T(0), T(0)));
    EXPECT_TRUE(same(Z(3), T(3), T(0)));
    Z z(3, 4);
    // Assigning a scalar replaces the whole number: 3+4i becomes 2+0i, and the old imaginary part
    // does not survive.
    z = T(2);
    EXPECT_TRUE(same(z, T(2), T(0)));

    Z w(5, 6);
    // Index 0 selects the real part and the other indices tried here, 2 and -1 included, select
    // the imaginary part, so an index outside 0..1 stays inside the object.
    for (int k : {0, 1, 2, -1}) {
        // Reading through a const reference picks the const operator[], while &w[k] below uses the
        // non-const one and checks that it refers to the member itself.
        const Z &cw = w;
        EXPECT_EQ(cw[k], k == 0 ? T(5) : T(6)) << "k = " << k;
        EXPECT_EQ(&w[k], k == 0 ? &w.r : &w.i) << "k = " << k;
    }
    int k = 0;
    // Writes follow the same mapping as reads: k = 0 stores 7 in the real part and k = 2 stores 8
    // in the imaginary part.
    w[k] = 7;
    k = 2;
    w[k] = 8;
    EXPECT_TRUE(same(w, T(7), T(8)));
}

TYPED_TEST(ComplexTest, ArithmeticWithComplexAndScalarOperands) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    const Z a(1, 1), b(1, -1), z(3, 4);
    const T two = 2;
    struct Case {
        const char *what;
        Z got;
        T r, i;
    };
    // The rows are compared bit for bit, so the sign of a zero is part of the result. In 2 -
    // (3+0i) the imaginary part has to be negated to give -0; computing 0 - 0 would give +0. The
    // quotient a / b is (1+i)(1+i)/2 = 2i/2 = i.
    const Case cases[] = {
        {"a + b", a + b, 2, 0},
        {"a - b", a - b, 0, 2},
        {"a * b", a * b, 2, 0},
        {"a / b", a / b, 0, 1},
        {"(1+2i) * (3+4i)", Z(1, 2) * z, -5, 10},
        {"(-5+10i) / (3+4i)", Z(-5, 10) / z, 1, 2},
        {"z + 2", z + two, 5, 4},
        {"z - 2", z - two, 1, 4},
        {"z * 2", z * two, 6, 8},
        {"z / 2", z / two, T(1.5), 2},
        {"2 + z", two + z, 5, 4},
        {"2 - z", two - z, -1, -4},
        {"2 * z", two * z, 6, 8},
        {"2 / (1+1i)", two / a, 1, -1},
        {"int scalar: z * 3", z * 3, 9, 12},
        {"2 - (3+0i) flips the zero", two - Z(3, 0), -1, T(-0.0)},
        {"-(0+0i)", -Z(0, 0), T(-0.0), T(-0.0)},
        {"conj(5+0i)", conj(Z(5, 0)), 5, T(-0.0)},
        {"(5+0i).conj()", Z(5, 0).conj(), 5, T(-0.0)},
        {"conj(-0-0i)", conj(Z(T(-0.0), T(-0.0))), T(-0.0), 0},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(same(c.got, c.r, c.i)) << c.what;

    // No test of the divisor: IEEE rules part by part.
    const Z zero;
    // With a complex zero as divisor the numerators vanish as well: for 3+4i the real part is (3*0
    // + 4*0)/(0*0 + 0*0) = 0/0, hence NaN in both parts rather than infinity.
    for (const Z &q : {z / zero, two / zero}) {
        EXPECT_TRUE(std::isnan(q.r) && std::isnan(q.i)) << q.r << " " << q.i;
    }
    // A scalar zero divides each part separately, so 3/0 and 4/0 are both +infinity, unlike the
    // complex zero above.
    const Z q = z / T(0);
    EXPECT_TRUE(same(q, std::numeric_limits<T>::infinity(), std::numeric_limits<T>::infinity()));
    // Here the parts differ: 0/0 is NaN and 1/0 is infinity.
    const Z q0 = Z(0, 1) / T(0);
    EXPECT_TRUE(std::isnan(q0.r));
    EXPECT_EQ(q0.i, std::numeric_limits<T>::infinity());
}

TYPED_TEST(ComplexTest, CompoundAssignmentUsesValuesBeforeTheUpdate) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    Z z(1, 2);
    // (1+2i)^2 is (1-4) + (2+2)i = -3+4i. If the real part were stored before the imaginary one
    // was computed, the latter would come out as -3*2 + 2*-3 = -12. The address check shows that
    // the operator returns its left operand, not a copy.
    EXPECT_EQ(&(z *= z), &z);
    EXPECT_TRUE(same(z, T(-3), T(4)));
    z = Z(1, 2);
    Z &alias = z; // the same object on both sides, past Clang's self-assignment warning
    // Both operands are one object, so the divisor changes as the result is stored. The expected
    // values are (1*1 + 2*2)/5 = 1 and (2*1 - 1*2)/5 = 0.
    z /= alias;
    EXPECT_TRUE(same(z, T(1), T(0)));
    z = Z(1, 2);
    // Multiplying gives (3-8) + (4+6)i = -5+10i, and dividing by the same number leads back
    // exactly: (-15+40)/25 = 1 and (30+20)/25 = 2.
    z *= Z(3, 4);
    EXPECT_TRUE(same(z, T(-5), T(10)));
    z /= Z(3, 4);
    EXPECT_TRUE(same(z, T(1), T(2)));
    z += z;
    EXPECT_TRUE(same(z, T(2), T(4)));
    z -= Z(1, 1);
    EXPECT_TRUE(same(z, T(1), T(3)));

    // Adding or subtracting a scalar moves only the real part, while multiplying or dividing
    // scales both: 3+4i, 5+4i, 4+4i, 8+8i, 2+2i.
    z = Z(3, 4);
    z += T(2);
    EXPECT_TRUE(same(z, T(5), T(4)));
    z -= T(1);
    EXPECT_TRUE(same(z, T(4), T(4)));
    z *= T(2);
    EXPECT_TRUE(same(z, T(8), T(8)));
    EXPECT_EQ(&(z /= T(4)), &z);
    EXPECT_TRUE(same(z, T(2), T(2)));
    // In IEEE arithmetic -0 + +0 is +0, so widening the scalar to 1+0i and adding both parts would
    // lose the minus sign expected here.
    z = Z(3, T(-0.0));
    z += T(1); // the imaginary part is untouched, its sign included
    EXPECT_TRUE(same(z, T(4), T(-0.0)));
}

TYPED_TEST(ComplexTest, LexicographicOrderingAndNan) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    const T n = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        Z a, b;
        bool eq, ne, lt, gt, le, ge;
    };
    // The real parts are compared first and the imaginary parts only break a tie. When a NaN takes
    // part in the deciding comparison, != is the only operator that holds, so <= cannot be written
    // as the negation of >, nor >= as that of <. Zeros of either sign compare equal.
    const Case cases[] = {
        {Z(1, 5), Z(2, 0), false, true, true, false, true, false}, // never by magnitude
        {Z(2, 0), Z(1, 5), false, true, false, true, false, true},
        {Z(1, 2), Z(1, 3), false, true, true, false, true, false},
        {Z(1, 2), Z(1, 2), true, false, false, false, true, true},
        {Z(0, 1), Z(T(-0.0), 1), true, false, false, false, true, true},
        {Z(n, 0), Z(1, 0), false, true, false, false, false, false},
        {Z(1, 0), Z(n, 0), false, true, false, false, false, false},
        {Z(n, 0), Z(n, 0), false, true, false, false, false, false},
        {Z(1, n), Z(1, 2), false, true, false, false, false, false},
        {Z(1, n), Z(2, 0), false, true, true, false, true, false}, // real parts decide
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "(" << c.a.r << "," << c.a.i << ") vs (" << c.b.r << "," << c.b.i << ")");
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, c.ne);
        EXPECT_EQ(c.a < c.b, c.lt);
        EXPECT_EQ(c.a > c.b, c.gt);
        EXPECT_EQ(c.a <= c.b, c.le);
        EXPECT_EQ(c.a >= c.b, c.ge);
    }
}

TYPED_TEST(ComplexTest, ExactPredicates) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    const T n = std::numeric_limits<T>::quiet_NaN();
    const T in = std::numeric_limits<T>::infinity();
    const T big = std::numeric_limits<T>::max();
    struct Case {
        Z z;
        bool isnan, isinf, isreal, isimag, iszero;
    };
    // One NaN or infinite part is enough for isnan or isinf, and both can hold at once, as for
    // (inf, NaN). isreal looks only at the imaginary part and isimag only at the real part, so
    // (NaN, 0) is still real and zero is both. The tests for zero are exact: the smallest denormal
    // does not count as zero.
    const Case cases[] = {
        {Z(3, 0), false, false, true, false, false},
        {Z(n, 0), true, false, true, false, false},
        {Z(0, 0), false, false, true, true, true},
        {Z(T(-0.0), T(-0.0)), false, false, true, true, true},
        {Z(0, 2), false, false, false, true, false},
        {Z(in, n), true, true, false, false, false},
        {Z(1, n), true, false, false, false, false},
        {Z(1, -in), false, true, false, false, false},
        {Z(big, -big), false, false, false, false, false}, // largest finite is not infinite
        {Z(std::numeric_limits<T>::denorm_min(), 0), false, false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.z.r << "," << c.z.i << ")");
        EXPECT_EQ(c.z.isnan(), c.isnan);
        EXPECT_EQ(c.z.isinf(), c.isinf);
        EXPECT_EQ(c.z.isreal(), c.isreal);
        EXPECT_EQ(c.z.isimag(), c.isimag);
        EXPECT_EQ(c.z.iszero(), c.iszero);
    }
}

TYPED_TEST(ComplexTest, MeasuresAndZeroRules) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    const T n = std::numeric_limits<T>::quiet_NaN();
    const T in = std::numeric_limits<T>::infinity();
    const T huge = T(sizeof(T) == 8 ? 1e200 : 1e20); // its square overflows: no rescaling
    EXPECT_EQ(abs(Z(3, 4)), T(5));
    EXPECT_EQ(Z(3, 4).mag(), T(5));
    EXPECT_EQ(Z(3, 4).abs(), T(5));
    // 1e200 squared is 1e400, past double's limit near 1.8e308, and 1e20 squared is 1e40, past
    // float's limit near 3.4e38. The expected infinity pins the plain square-and-root formula; a
    // change to hypot would fail here.
    EXPECT_EQ(abs(Z(huge, 0)), in);
    EXPECT_EQ(real(Z(3, 4)), T(3));
    EXPECT_EQ(imag(Z(3, 4)), T(4));

    EXPECT_EQ(arg(Z(0, 0)), T(0));
    // A NaN part gives the argument 0, the same as for zero; the NaN is not passed on.
    EXPECT_EQ(arg(Z(n, 1)), T(0));
    EXPECT_EQ(arg(Z(1, 0)), T(0));
    EXPECT_EQ(Z(-1, 0).arg(), T(M_PI)); // atan2's pi
    EXPECT_EQ(arg(Z(0, 1)), T(M_PI_2));
    // atan2 gives -pi/2 and the shift by 2pi moves it to 3pi/2, because arguments are not negative
    // here. The sum is rounded; four epsilons are one unit in the last place for values between 4
    // and 8.
    EXPECT_NEAR(arg(Z(0, -1)), T(3 * M_PI_2), 4 * std::numeric_limits<T>::epsilon());
    EXPECT_NEAR(arg(Z(1, 1)), T(M_PI_4), std::numeric_limits<T>::epsilon());

    EXPECT_TRUE(same(log(Z(0, 0)), -in, T(0)));
    EXPECT_TRUE(same(log(Z(1, 0)), T(0), T(0)));
    EXPECT_TRUE(same(log(Z(-1, 0)), T(0), T(M_PI)));

    // A zero or NaN base gives 0 whatever exponent is tried here, even 0 or NaN, while std::pow on
    // real numbers returns 1 for a zero exponent.
    for (const Z &b : {Z(0, 0), Z(1, 0), Z(2, 3), Z(-1, 0), Z(n, n)}) {
        EXPECT_TRUE(same(pow(Z(0, 0), b), T(0), T(0))) << "b = " << b.r << " + " << b.i << "i";
        EXPECT_TRUE(same(pow(Z(n, 1), b), T(0), T(0))) << "b = " << b.r << " + " << b.i << "i";
    }
    // The result may differ from 4 by rounding, hence the tolerance. The mixed forms below are
    // then compared with p bit for bit, so they must take the same path as the complex pair.
    const Z p = pow(Z(2, 0), Z(2, 0));
    EXPECT_NEAR(p.r, T(4), 8 * std::numeric_limits<T>::epsilon());
    EXPECT_NEAR(p.i, T(0), 8 * std::numeric_limits<T>::epsilon());
    // A real base or exponent, int literals included, converts to the complex type.
    EXPECT_TRUE(same(pow(Z(2, 0), T(2)), p.r, p.i));
    EXPECT_TRUE(same(pow(Z(2, 0), 2), p.r, p.i));
    EXPECT_TRUE(same(pow(T(2), Z(2, 0)), p.r, p.i));

    EXPECT_TRUE(same(csgn(Z(0, 0)), T(0), T(0)));
    EXPECT_TRUE(same(csgn(Z(n, 1)), T(0), T(0)));
    // csgn divides by the magnitude: 3+4i has magnitude 5. The expected parts are divided in T as
    // well, so they round the same way.
    EXPECT_TRUE(same(csgn(Z(3, 4)), T(3) / T(5), T(4) / T(5)));

    EXPECT_TRUE(same(exp(Z(0, 0)), T(1), T(0)));
    // These parts are checked with EXPECT_EQ, not same(), since -sin(0)*sinh(0) is -0 and ==
    // accepts either zero.
    const Z c0 = cos(Z(0, 0)), s0 = sin(Z(0, 0));
    EXPECT_EQ(c0.r, T(1));
    EXPECT_EQ(c0.i, T(0)); // up to the sign of zero
    EXPECT_EQ(s0.r, T(0));
    EXPECT_EQ(s0.i, T(0));
}

// Values cross to and from the standard type part for part, bit for bit, and only on request.
TYPED_TEST(ComplexTest, ExplicitConversionsWithTheStandardComplex) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    using S = std::complex<T>;
    // is_constructible also counts explicit conversions and is_convertible only implicit ones, so
    // the first being true and the second false proves that the conversion must be spelled out.
    static_assert(std::is_constructible<Z, S>::value && !std::is_convertible<S, Z>::value,
                  "from std::complex only explicitly");
    static_assert(std::is_constructible<S, Z>::value && !std::is_convertible<Z, S>::value,
                  "to std::complex only explicitly");
    // long double is neither of the tested precisions, so this one check fits both instantiations.
    static_assert(!std::is_constructible<Z, std::complex<long double>>::value,
                  "no conversion from another precision");
    const T inf = std::numeric_limits<T>::infinity();
    const T qnan = std::numeric_limits<T>::quiet_NaN();
    // Opposite signed zeros, infinities, a NaN and the smallest denormal would show any arithmetic
    // or swapping of parts during the conversion.
    const T cases[][2] = {{1, -2},           {T(-0.0), T(0.0)},
                          {T(0.0), T(-0.0)}, {inf, -inf},
                          {qnan, T(3)},      {std::numeric_limits<T>::denorm_min(), T(-1e-3)}};
    for (const auto &c : cases) {
        const Z z(S(c[0], c[1]));
        EXPECT_TRUE(same(z, c[0], c[1]));
        const S s = static_cast<S>(Z(c[0], c[1]));
        EXPECT_EQ(bits(s.real()), bits(c[0]));
        EXPECT_EQ(bits(s.imag()), bits(c[1]));
    }
    constexpr Z k(S(T(2), T(-3)));
    static_assert(k.r == T(2) && k.i == T(-3), "usable in constant expressions");
}

TEST(ComplexTest, DoubleArgumentWrapsWithTheLibrarysTwoPi) {
    // atan2's -pi/2 plus the library's 2pi (one ulp above the double nearest 2pi).
    EXPECT_EQ(bits(arg(cucomp128(0, -1))), bits(-0x1.921fb54442d18p+0 + zoruzaz::dizad_2pi));
    // atan2 gives about -1e-300, which vanishes when added to a number near 6.28. The argument is
    // then the 2pi constant itself, so the upper end of the range can be reached through rounding.
    EXPECT_EQ(bits(arg(cucomp128(1, -1e-300))), bits(zoruzaz::dizad_2pi));
    EXPECT_EQ(bits(log(cucomp128(1, -1e-300)).i), bits(zoruzaz::dizad_2pi));
}

TEST(ComplexTest, SingleArgumentAndLogFollowTheirOwnRules) {
    // The 2pi shift is done in double and rounds to the float nearest 2pi, above 2pi.
    EXPECT_EQ(bits(arg(cucomp64(1.0f, -1e-10f))), bits(6.2831855f));
    // The expected value repeats the steps in order: the float atan2 result is widened, shifted in
    // double and rounded to float once. Adding in float could round differently.
    EXPECT_EQ(bits(arg(cucomp64(0.0f, -1.0f))),
              bits(float(double(-0x1.921fb6p+0f) + zoruzaz::dizad_2pi)));
    EXPECT_EQ(arg(cucomp64(1.0f, 0.0f)), 0.0f);
    EXPECT_EQ(bits(arg(cucomp64(-1.0f, 0.0f))), bits(zoruzaz::pif));

    // Float squares vanish: arg() sees a zero magnitude, log's argument is the double one.
    const cucomp64 tiny(1e-30f, 1e-30f);
    EXPECT_EQ(arg(tiny), 0.0f);
    // 1e-30 squared is 1e-60, below the smallest float denormal near 1.4e-45, so the float
    // magnitude is 0 and the real part is minus infinity. In double 1e-60 is representable, so the
    // imaginary part still comes out as pi/4.
    const cucomp64 l = log(tiny);
    EXPECT_EQ(l.r, -zoruzaz::finf);
    EXPECT_EQ(bits(l.i), bits(float(M_PI_4)));
    // Elsewhere the imaginary part of log is the double argument rounded to float.
    const cucomp64 z(-0.3f, -0.7f);
    EXPECT_EQ(bits(log(z).i), bits(float(arg(cucomp128(double(z.r), double(z.i))))));
}

// Norm-wise error of got against ref in units of the precision's epsilon.
template <class T> double ulps(const cmp::cucomp<T> &got, const std::complex<T> &ref) {
    // The difference is taken in double so that the subtraction adds no float rounding. The
    // reference must not be zero, as its norm is the divisor. For float, an error of 2.4e-7
    // against a reference of norm 1 counts as about 2 units.
    const std::complex<double> d(double(got.r) - double(ref.real()),
                                 double(got.i) - double(ref.imag()));
    return std::abs(d) / std::abs(std::complex<double>(ref)) /
           double(std::numeric_limits<T>::epsilon());
}

// On a grid of finite values away from overflow and from the functions' zeros and poles the
// elementary functions agree with std::complex of the same precision to a few units of the
// precision, measured on the norm of the result. Differences by design: no rescaling (so the
// grid stays far from overflow), and the argument of log (hence pow's branch) lies in [0, 2pi)
// where std::complex uses (-pi, pi]: log is compared after adding 2pi to a negative reference
// angle, and pow only on bases in the upper half plane, where the two branches coincide.
TYPED_TEST(ComplexTest, ElementaryFunctionsAgreeWithStdComplex) {
    using T = TypeParam;
    using Z = cmp::cucomp<T>;
    using S = std::complex<T>;
    // No grid value is zero, so neither z nor the swapped operand Z(y, x) used for mul and div has
    // a zero part, and the divisions are well defined.
    const T grid[] = {T(-2.5), T(-1.3), T(-0.4), T(0.3), T(0.7), T(1.9), T(2.6)};
    const double tol = 4;
    for (T x : grid) {
        for (T y : grid) {
            const Z z(x, y);
            const S s(x, y);
            SCOPED_TRACE(::testing::Message() << "z = " << x << " + " << y << "i");
            // Real results such as abs are lifted to complex numbers with a zero imaginary part,
            // so one table and one error measure serve for the whole set.
            const struct {
                const char *name;
                Z got;
                S ref;
            } cases[] = {
                {"mul", z * Z(y, x), s * S(y, x)},  {"div", z / Z(y, x), s / S(y, x)},
                {"abs", Z(abs(z)), S(std::abs(s))}, {"exp", exp(z), std::exp(s)},
                {"sin", sin(z), std::sin(s)},       {"cos", cos(z), std::cos(s)},
                {"tan", tan(z), std::tan(s)},       {"sinh", sinh(z), std::sinh(s)},
                {"cosh", cosh(z), std::cosh(s)},    {"tanh", tanh(z), std::tanh(s)},
                {"csgn", csgn(z), s / std::abs(s)},
            };
            for (const auto &c : cases) {
                EXPECT_LE(ulps(c.got, c.ref), tol) << c.name;
            }
            // For z = 0.3-0.4i the standard angle is about -0.927; adding 2pi gives about 5.356,
            // the angle the library's log uses.
            S lref = std::log(s);
            if (lref.imag() < 0) lref += S(0, T(2 * M_PI));
            EXPECT_LE(ulps(log(z), lref), tol) << "log";
            if (y > 0) {
                // The exponent varies with the grid point but stays small, at most about 1.3 and
                // 0.78 in its parts, so the power keeps far from overflow. For x = 1.9, y = 0.7 it
                // is 0.35-0.57i.
                const Z b(T(0.5) * y, T(-0.3) * x);
                const S sb(b.r, b.i);
                EXPECT_LE(ulps(pow(z, b), std::pow(s, sb)), tol) << "pow";
            }
        }
    }
}

// Every operation a kernel is likely to use, on one input; the host loop and the kernel call
// the same function, so on the CPU backend the results agree bit for bit.
constexpr int kResults = 12;
// out must have room for kResults elements. Adding an operation means raising that constant too,
// because the kernel and the host comparison both use it as the stride between inputs.
template <class T>
__host__ __device__ void evaluate_all(const cmp::cucomp<T> &z, cmp::cucomp<T> *out) {
    using Z = cmp::cucomp<T>;
    const Z w(T(0.75), T(-1.25));
    Z sq = z;
    // The operand is its own right-hand side, so the aliasing rule tested above is exercised
    // inside the kernel as well.
    sq *= sq;
    out[0] = z * w;
    out[1] = z / w;
    out[2] = T(2) / z;
    out[3] = sq;
    out[4] = exp(z);
    out[5] = log(z);
    out[6] = sin(z);
    out[7] = tan(z);
    out[8] = tanh(z);
    out[9] = pow(z, w);
    out[10] = csgn(z);
    // Two real results share one slot, the magnitude as real part and the argument as imaginary
    // part.
    out[11] = Z(abs(z), arg(z));
}

__global__ void evaluate_all_kf(const cucomp128 *in128, cucomp128 *out128, const cucomp64 *in64,
                                cucomp64 *out64, int n) {
    // This is the thread's index across the whole launch: with 8 threads per block, thread 2 of
    // block 1 takes input 10.
    const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    // The launch may have more threads than inputs, and the surplus ones must leave before
    // touching the arrays. The others write separate ranges of kResults elements, so they need no
    // synchronisation.
    if (k >= n) return;
    evaluate_all(in128[k], out128 + k * kResults);
    evaluate_all(in64[k], out64 + k * kResults);
}

// Returns a device copy that the caller has to release with cudaFree, or null when the allocation
// fails.
template <class Z> Z *to_device(const std::vector<Z> &v) {
    Z *d = nullptr;
    if (cudaMalloc(&d, v.size() * sizeof(Z)) != cudaSuccess) return nullptr;
    cudaMemcpy(d, v.data(), v.size() * sizeof(Z), cudaMemcpyHostToDevice);
    return d;
}

// Copies n elements into a new host vector; the device buffer stays with the caller.
template <class Z> std::vector<Z> from_device(const Z *d, std::size_t n) {
    std::vector<Z> v(n);
    cudaMemcpy(v.data(), d, n * sizeof(Z), cudaMemcpyDeviceToHost);
    return v;
}

TEST(ComplexTest, KernelResultsEqualHostResults) {
    const double n = zoruzaz::nan, in = zoruzaz::inf;
    const std::vector<cucomp128> in128 = {
        {0, 0},      {-0.0, -0.0}, {1, 0},     {-1, 0},     {0, -1},     {3, 4},
        {-2.5, 1.3}, {0.3, -0.7},  {1e200, 1}, {n, 1},      {in, 0},     {1e-30, 1e-30},
        {-1, -1e-9}, {2, 2},       {0.5, 0},   {-0.4, 2.6}, {1.9, -0.3},
    };
    // Input k is the same number in both precisions, rounded for float, so a failure message's
    // index refers to one row of the table.
    std::vector<cucomp64> in64;
    for (const cucomp128 &z : in128)
        in64.emplace_back(float(z.r), float(z.i));
    const int count = static_cast<int>(in128.size());
    const std::size_t nout = in128.size() * kResults;

    // There are 17 inputs with 12 results each, so 204 output elements. Uploading
    // default-constructed vectors starts the outputs at zero instead of leaving them
    // uninitialised.
    cucomp128 *d_in128 = to_device(in128), *d_out128 = to_device(std::vector<cucomp128>(nout));
    cucomp64 *d_in64 = to_device(in64), *d_out64 = to_device(std::vector<cucomp64>(nout));
    ASSERT_TRUE(d_in128 && d_out128 && d_in64 && d_out64);
    // 3 blocks of 8 threads give 24 threads for the 17 inputs. A table longer than 24 rows needs a
    // larger launch, or the last rows would keep their zeros.
    zoruzaz::launch(evaluate_all_kf, 3, 8, d_in128, d_out128, d_in64, d_out64, count);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    // The results have to be copied to the host before the device buffers are freed below.
    const std::vector<cucomp128> got128 = from_device(d_out128, nout);
    const std::vector<cucomp64> got64 = from_device(d_out64, nout);
    cudaFree(d_in128);
    cudaFree(d_out128);
    cudaFree(d_in64);
    cudaFree(d_out64);

    for (int k = 0; k < count; ++k) {
        cucomp128 want128[kResults];
        cucomp64 want64[kResults];
        evaluate_all(in128[k], want128);
        evaluate_all(in64[k], want64);
        for (int j = 0; j < kResults; ++j) {
            // The host recomputes each input with the same function, and same() then asks for
            // identical bits, not closeness, in NaN and infinite results too.
            EXPECT_TRUE(same(got128[k * kResults + j], want128[j].r, want128[j].i))
                << "input " << k << " result " << j;
            EXPECT_TRUE(same(got64[k * kResults + j], want64[j].r, want64[j].i))
                << "input " << k << " result " << j << " (float)";
        }
    }
}

TEST(ComplexTest, SelfTestReports) {
    // The sizes are printed in bits: two 8-byte doubles make 128. The report is matched character
    // for character, so a change of wording or line order fails the test.
    const std::string report128 = "sizeof float=32\n"
                                  "sizeof double=64\n"
                                  "sizeof complex=128\n"
                                  "sizeof cucomp128=128\n";
    const std::string report64 = "sizeof float=32\n"
                                 "sizeof double=64\n"
                                 "sizeof complex64=64\n";
    // With four decimals both precisions print the same digits, for example 1.4142 for the square
    // root of 2, so this part is shared and only the size lines differ.
    const std::string common = "a=1.0000 + 1.0000i\n"
                               "b=1.0000 + -1.0000i\n"
                               "c=a+b: c=2.0000 + 0.0000i\n"
                               "c=a-b: c=0.0000 + 2.0000i\n"
                               "c=a*b: c=2.0000 + 0.0000i\n"
                               "c=a/b: c=0.0000 + 1.0000i\n"
                               "abs(a)=1.4142\n"
                               "abs(a)=0.2500 pi\n";
    EXPECT_EQ(zztest::capture_stdout([] { cmp::test_cucomp128_1(); }), report128 + common);
    EXPECT_EQ(zztest::capture_stdout([] { cmp::test_cucomp64_1(); }), report64 + common);
}

} // namespace
