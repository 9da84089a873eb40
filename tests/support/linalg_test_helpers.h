// Helpers shared by the vector/matrix suites: bit-exact comparisons, a long-double determinant
// reference, fixed-seed well-conditioned random matrices, and the property checks every matrix
// type runs (inverse, determinant, transpose identity of the vector-matrix product).
#ifndef ZUVEDEVU3_TESTS_LINALG_TEST_HELPERS_H
#define ZUVEDEVU3_TESTS_LINALG_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace zzlinalg {

// Same bits, so that -0 differs from +0 and NaN equals NaN.
template <class T> bool same_bits(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Dimension of a matrix type from its size (it holds exactly N*N scalars).
template <class M> constexpr int dim() {
    constexpr auto k = sizeof(M) / sizeof(typename M::value_type);
    return k == 4 ? 2 : k == 9 ? 3 : 4;
}
// Stored values in order, for comparing whole matrices against a table.
template <class M>
::testing::AssertionResult stored_equal(const M &m,
                                        std::initializer_list<typename M::value_type> expect) {
    int k = 0;
    for (auto e : expect) {
        if (!same_bits(m.data()[k], e))
            return ::testing::AssertionFailure()
                   << "stored value " << k << " is " << m.data()[k] << ", expected " << e;
        ++k;
    }
    return ::testing::AssertionSuccess();
}

// Number of components of a vector type.
template <class V> constexpr int comps() {
    return static_cast<int>(sizeof(V) / sizeof(typename V::value_type));
}

// A vector from the first N values of a list (the lists below are written for four).
template <class V> V vec_of(std::initializer_list<typename V::value_type> c) {
    V v;
    int i = 0;
    for (auto x : c)
        if (i < comps<V>()) v[i++] = x;
    return v;
}

template <class V>
::testing::AssertionResult vec_equal(const V &v, std::initializer_list<typename V::value_type> c) {
    int i = 0;
    for (auto e : c) {
        if (i == comps<V>()) break;
        if (!same_bits(v[i], e))
            return ::testing::AssertionFailure()
                   << "component " << i << " is " << v[i] << ", expected " << e;
        ++i;
    }
    return ::testing::AssertionSuccess();
}

// The shared vector operation set on values that are exact in every element type.
template <class V> void check_vector_set() {
    using T = typename V::value_type;
    const V zero;
    EXPECT_TRUE(vec_equal(zero, {0, 0, 0, 0}));
    const V a = vec_of<V>({6, -12, 9, 15}), b = vec_of<V>({2, 4, -3, 5});
    EXPECT_TRUE(vec_equal(a + b, {8, -8, 6, 20}));
    EXPECT_TRUE(vec_equal(a - b, {4, -16, 12, 10}));
    EXPECT_TRUE(vec_equal(a * b, {12, -48, -27, 75}));
    EXPECT_TRUE(vec_equal(a / b, {3, -3, -3, 3}));
    EXPECT_TRUE(vec_equal(a * T(3), {18, -36, 27, 45}));
    EXPECT_TRUE(vec_equal(T(3) * a, {18, -36, 27, 45}));
    EXPECT_TRUE(vec_equal(a / T(3), {2, -4, 3, 5}));
    EXPECT_TRUE(vec_equal(T(60) / b, {30, 15, -20, 12}));
    EXPECT_TRUE(vec_equal(-a, {-6, 12, -9, -15}));

    V c = a;
    EXPECT_EQ(&(c += b), &c);
    EXPECT_TRUE(vec_equal(c, {8, -8, 6, 20}));
    EXPECT_EQ(&(c -= b), &c);
    EXPECT_TRUE(vec_equal(c, {6, -12, 9, 15}));
    EXPECT_EQ(&(c *= T(2)), &c);
    EXPECT_TRUE(vec_equal(c, {12, -24, 18, 30}));
    EXPECT_EQ(&(c /= T(4)), &c);
    EXPECT_TRUE(vec_equal(c, {3, -6, T(4.5), T(7.5)}));

    // Every index other than those of the components reaches x, for reading and writing.
    for (int i : {comps<V>(), -1, 100, -2147483647 - 1}) {
        V d = a;
        EXPECT_EQ(&d[i], &d.x) << i;
        d[i] = T(1);
        EXPECT_TRUE(vec_equal(d, {1, -12, 9, 15})) << i;
        EXPECT_EQ(&a[i], &a.x) << i;
    }
}

// Integer vectors: wrapping arithmetic, truncating division, 0 for a zero divisor and the most
// negative value kept when divided by -1.
template <class V> void check_int_vector() {
    const int lo = -2147483647 - 1, hi = 2147483647;
    EXPECT_TRUE(vec_equal(vec_of<V>({7, -7, 7, -7}) / 2, {3, -3, 3, -3}));
    EXPECT_TRUE(vec_equal(7 / vec_of<V>({2, -3, 2, -3}), {3, -2, 3, -2}));
    EXPECT_TRUE(vec_equal(vec_of<V>({-7, 7, -7, 7}) / vec_of<V>({2, 2, 2, 2}), {-3, 3, -3, 3}));

    const V num = vec_of<V>({7, lo, -7, lo});
    EXPECT_TRUE(vec_equal(num / vec_of<V>({0, -1, 2, 0}), {0, lo, -3, 0}));
    EXPECT_TRUE(vec_equal(num / 0, {0, 0, 0, 0}));
    EXPECT_TRUE(vec_equal(num / -1, {-7, lo, 7, lo}));
    EXPECT_TRUE(vec_equal(lo / vec_of<V>({0, -1, 2, 1}), {0, lo, lo / 2, lo}));
    V c = num;
    c /= 0;
    EXPECT_TRUE(vec_equal(c, {0, 0, 0, 0}));
    c = num;
    c /= -1;
    EXPECT_TRUE(vec_equal(c, {-7, lo, 7, lo}));

    const V big = vec_of<V>({hi, lo, hi, lo});
    EXPECT_TRUE(vec_equal(big + vec_of<V>({1, -1, 2, -2}), {lo, hi, lo + 1, hi - 1}));
    EXPECT_TRUE(vec_equal(big - vec_of<V>({-1, 1, -1, 1}), {lo, hi, lo, hi}));
    EXPECT_TRUE(vec_equal(big * 2, {-2, 0, -2, 0}));
    EXPECT_TRUE(vec_equal(big * vec_of<V>({-1, -1, 3, 3}), {lo + 1, lo, hi - 2, lo}));
    EXPECT_TRUE(vec_equal(-big, {lo + 1, lo, lo + 1, lo}));
}

// The shared matrix operation set, on small integers so that every result is exact.
template <class M> void check_matrix_set() {
    constexpr int n = dim<M>();
    using T = typename M::value_type;
    using V = typename M::vec_type;
    T sa[n * n], sb[n * n];
    for (int k = 0; k < n * n; ++k) {
        sa[k] = T(k + 1);
        sb[k] = T((k * 7) % 5 - 2);
    }
    const M a(sa), b(sb), zero;
    for (int k = 0; k < n * n; ++k) {
        EXPECT_TRUE(same_bits(zero[k], T(0)));
        EXPECT_EQ(a[k], sa[k]);
        EXPECT_EQ((a + b)[k], sa[k] + sb[k]);
        EXPECT_EQ((a - b)[k], sa[k] - sb[k]);
        EXPECT_EQ((a * T(3))[k], 3 * sa[k]);
        EXPECT_EQ((T(3) * a)[k], 3 * sa[k]);
        EXPECT_EQ((a / T(4))[k], sa[k] / 4);
        EXPECT_TRUE(same_bits((-a)[k], -sa[k]));
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(&a(i, j), &a.data()[i + n * j]);
            EXPECT_EQ(&a.at(i, j), &a.data()[i + n * j]);
            EXPECT_EQ(a.transpose()(i, j), a(j, i));
            T p = 0;
            for (int k = 0; k < n; ++k)
                p += a(i, k) * b(k, j);
            EXPECT_EQ((a * b)(i, j), p) << i << "," << j;
        }

    M c = a;
    EXPECT_EQ(&(c += b), &c);
    for (int k = 0; k < n * n; ++k)
        EXPECT_EQ(c[k], sa[k] + sb[k]);
    EXPECT_EQ(&(c -= b), &c);
    EXPECT_EQ(&(c *= T(2)), &c);
    EXPECT_EQ(&(c /= T(4)), &c);
    for (int k = 0; k < n * n; ++k)
        EXPECT_EQ(c[k], sa[k] / 2);
    // In place by a matrix uses the old values of both operands, so c *= c squares c.
    c = a;
    EXPECT_EQ(&(c *= b), &c);
    const M ab = a * b, aa = a * a;
    for (int k = 0; k < n * n; ++k)
        EXPECT_EQ(c[k], ab[k]);
    c = a;
    c *= c;
    for (int k = 0; k < n * n; ++k)
        EXPECT_EQ(c[k], aa[k]);

    // Column and row vector products.
    V v;
    for (int i = 0; i < n; ++i)
        v[i] = T(i - 2);
    const V av = a * v, va = v * a;
    for (int i = 0; i < n; ++i) {
        T col = 0, row = 0;
        for (int j = 0; j < n; ++j) {
            col += a(i, j) * v[j];
            row += v[j] * a(j, i);
        }
        EXPECT_EQ(av[i], col);
        EXPECT_EQ(va[i], row);
    }

    // Each sum starts with its first product, not with a zero: -1 * 0 summed stays -0.
    M neg, z;
    for (int k = 0; k < n * n; ++k)
        neg[k] = T(-1);
    const V zv;
    for (int k = 0; k < n * n; ++k)
        EXPECT_TRUE(same_bits((neg * z)[k], T(-0.0))) << k;
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(same_bits((neg * zv)[i], T(-0.0))) << i;
        EXPECT_TRUE(same_bits((zv * neg)[i], T(-0.0))) << i;
    }

    // Indices outside the storage reach stored value 0; (i, j) is i + n*j with no other check.
    for (int k : {n * n, -1, 1000, -2147483647 - 1}) {
        EXPECT_EQ(&a[k], &a.data()[0]) << k;
        c = a;
        c[k] = T(-5);
        EXPECT_EQ(c.data()[0], T(-5));
    }
    EXPECT_EQ(&a.at(n, 0), &a.data()[n]);
    EXPECT_EQ(&a(-1, 1), &a.data()[n - 1]);
    EXPECT_EQ(&a(0, n), &a.data()[0]);
    EXPECT_EQ(&a.at(-1, 0), &a.data()[0]);
}

// Determinant by the permutation expansion in long double.
template <class M> long double det_reference(const M &a) {
    constexpr int n = dim<M>();
    int p[n];
    for (int i = 0; i < n; ++i)
        p[i] = i;
    long double sum = 0;
    do {
        int inversions = 0;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                inversions += p[i] > p[j];
        long double prod = 1;
        for (int i = 0; i < n; ++i)
            prod *= static_cast<long double>(a(i, p[i]));
        sum += inversions % 2 ? -prod : prod;
    } while (std::next_permutation(p, p + n));
    return sum;
}

// Entries uniform in [-1, 1] with a diagonal of magnitude n to n + 1 and random sign: strictly
// diagonally dominant, so the condition number stays small and |det| >= 1.
template <class M> M random_well_conditioned(std::mt19937 &gen) {
    constexpr int n = dim<M>();
    using T = typename M::value_type;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    M a;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a(i, j) = static_cast<T>(u(gen));
    for (int i = 0; i < n; ++i) {
        const double d = n + 0.5 * (u(gen) + 1.0);
        a(i, i) = static_cast<T>(u(gen) < 0 ? -d : d);
    }
    return a;
}

// On `count` random matrices: A * A.inverse() is the identity within inv_tol per element, det()
// is within det_rel of the long-double reference (relative), and v * A equals
// A.transpose() * v bit for bit (same products summed in the same order).
template <class M> void check_random_properties(int count, double inv_tol, double det_rel) {
    constexpr int n = dim<M>();
    using T = typename M::value_type;
    using V = typename M::vec_type;
    std::mt19937 gen(20240517u + n * 10 + sizeof(T));
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    double worst_inv = 0, worst_det = 0;
    for (int t = 0; t < count; ++t) {
        const M a = random_well_conditioned<M>(gen);
        const M p = a * a.inverse();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                worst_inv = std::max(worst_inv, std::fabs(double(p(i, j)) - (i == j ? 1.0 : 0.0)));
        const long double ref = det_reference(a);
        worst_det = std::max(worst_det, double(std::fabs((a.det() - ref) / ref)));

        V v;
        for (int i = 0; i < n; ++i)
            v[i] = static_cast<T>(u(gen));
        const V row = v * a, col = a.transpose() * v;
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(same_bits(row[i], col[i])) << "trial " << t << " component " << i;
    }
    EXPECT_LE(worst_inv, inv_tol);
    EXPECT_LE(worst_det, det_rel);
}

} // namespace zzlinalg

#endif
