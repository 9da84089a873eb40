// 3x3 and 4x4 product, determinant and inverse, the axis-angle rotation matrix and 3D
// normalisation of the cumat/cuvec types, beside Eigen's and GLM's fixed-size types when those
// are installed, over the same arrays of operands (items per second are operations per second).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include <zuvedevu3/linalg/cuvec3.h>
#include <zuvedevu3/linalg/cuvec3f.h>
#include <zuvedevu3/linalg/cuvec4.h>
#include <zuvedevu3/linalg/cuvec4f.h>

#if defined(ZUVEDEVU3_HAVE_EIGEN)
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif
#if defined(ZUVEDEVU3_HAVE_GLM)
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#endif

namespace {

using namespace zoruzaz;

// Small arrays keep the operands close to the processor: 1024 double 4x4 matrices take 128 KiB.
constexpr std::size_t kCount = 1024;

// Column-major operands: diagonally dominant matrices (so every inverse exists), axes with
// angles in [-pi, pi], and vectors, all from one fixed seed.
template <class T, int N> struct Operands {
    std::vector<T> a, b;    // kCount matrices each, N*N stored values per matrix
    std::vector<T> axis, v; // kCount 3D vectors each
    std::vector<T> angle;   // kCount angles
    // Draws are made in double and then converted, so the float and double sets for one N hold the
    // same values up to rounding. Adding N to the seed gives the 3x3 and 4x4 sets different
    // sequences.
    Operands() {
        std::mt19937 gen(424242u + N);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (std::size_t k = 0; k < kCount; ++k) {
            for (int s = 0; s < N * N; ++s) {
                // Diagonal entries are N + 1 apart in storage: 0, 4 and 8 for N = 3. This holds
                // for column-major and row-major order alike.
                const bool diag = s % (N + 1) == 0;
                // A diagonal entry is at least N - 1 in size, while the N - 1 others in its row
                // have magnitudes up to 1. For N = 3 that is at least 2 against a sum of at most
                // 2.
                a.push_back(T(diag ? N + u(gen) : u(gen)));
                b.push_back(T(diag ? N + u(gen) : u(gen)));
            }
            for (int c = 0; c < 3; ++c) {
                // The axes are not unit length here; the Eigen and GLM adapters normalise them
                // inside the timed rotation.
                axis.push_back(T(u(gen)));
                v.push_back(T(4 * u(gen)));
            }
            angle.push_back(T(3.14159 * u(gen)));
        }
    }
};

// One set per element type and size, built once, from which each library's inputs are converted.
template <class T, int N> const Operands<T, N> &operands() {
    static const Operands<T, N> ops;
    return ops;
}

// Each library's types and operations, built from the shared operands.
template <class T, int N> struct Ours {
    using M = detail::mat<N, T>;
    using V = detail::vec<3, T>;
    // All adapters offer the same static functions, which lets the benchmarks below take the
    // library as a template parameter. Each mat must read N * N values from p in column-major
    // order.
    static M mat(const T *p) { return M(p); }
    static V vec(const T *p) { return V(p[0], p[1], p[2]); }
    static M mul(const M &a, const M &b) { return a * b; }
    static T det(const M &a) { return a.det(); }
    static M inv(const M &a) { return a.inverse(); }
    static detail::mat<3, T> rot(const V &axis, T t) { return rotmat_from_axisangle(axis, t); }
    static V normalize(const V &v) {
        // The element type selects the double or float function at compile time, and the branch
        // not taken is discarded for that T.
        if constexpr (sizeof(T) == sizeof(double))
            return cuvec3_normalize(v);
        else
            return cuvec3f_normalize(v);
    }
};

#if defined(ZUVEDEVU3_HAVE_EIGEN)
// Eigen's operators return lazy expressions that refer to their operands. The explicit return
// types here force the evaluation inside each function, so the arithmetic is timed and no
// expression outlives its operands.
template <class T, int N> struct Eig {
    using M = Eigen::Matrix<T, N, N>;
    using V = Eigen::Matrix<T, 3, 1>;
    // Eigen matrices are column-major by default, so the mapped values need no reordering before
    // the copy.
    static M mat(const T *p) { return Eigen::Map<const M>(p); }
    static V vec(const T *p) { return V(p[0], p[1], p[2]); }
    static M mul(const M &a, const M &b) { return a * b; }
    static T det(const M &a) { return a.determinant(); }
    static M inv(const M &a) { return a.inverse(); }
    static Eigen::Matrix<T, 3, 3> rot(const V &axis, T t) {
        // AngleAxis expects a unit axis, so the normalisation is a necessary part of the measured
        // cost.
        return Eigen::AngleAxis<T>(t, axis.normalized()).toRotationMatrix();
    }
    static V normalize(const V &v) { return v.normalized(); }
};
#endif

#if defined(ZUVEDEVU3_HAVE_GLM)
template <class T, int N> struct Glm {
    using M = glm::mat<N, N, T>;
    using V = glm::vec<3, T>;
    static M mat(const T *p) {
        M m;
        // GLM indexes the column first, so m[j][i] is row i of column j. For N = 3, m[1][2] takes
        // p[5].
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i)
                m[j][i] = p[i + N * j];
        return m;
    }
    static V vec(const T *p) { return V(p[0], p[1], p[2]); }
    static M mul(const M &a, const M &b) { return a * b; }
    static T det(const M &a) { return glm::determinant(a); }
    static M inv(const M &a) { return glm::inverse(a); }
    static glm::mat<3, 3, T> rot(const V &axis, T t) {
        // The rotation goes through a unit quaternion, which requires a normalised axis, and is
        // then expanded to a 3x3 matrix.
        return glm::mat3_cast(glm::angleAxis(t, glm::normalize(axis)));
    }
    static V normalize(const V &v) { return glm::normalize(v); }
};
#endif

// Out is named by the caller because it can't be deduced, and it must be default-constructible
// since the results are allocated before timing. Taking f as a template parameter allows the
// operation to be inlined. Each call of f counts as one item.
template <class Out, class F> void run(benchmark::State &state, F f) {
    std::vector<Out> out(kCount);
    for (auto _ : state) {
        for (std::size_t k = 0; k < kCount; ++k)
            out[k] = f(k);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// Converts the shared operands into one library's own types ahead of time, so the timed loops
// contain the operation and not the loading.
template <template <class, int> class L, class T, int N> struct Inputs {
    using Lib = L<T, N>;
    std::vector<typename Lib::M> a, b;
    std::vector<typename Lib::V> axis, v;
    std::vector<T> angle;
    Inputs() {
        const Operands<T, N> &o = operands<T, N>();
        for (std::size_t k = 0; k < kCount; ++k) {
            // Matrices lie back to back in the flat array: with N = 4, matrix 2 starts at element
            // 32.
            a.push_back(Lib::mat(&o.a[k * N * N]));
            b.push_back(Lib::mat(&o.b[k * N * N]));
            axis.push_back(Lib::vec(&o.axis[3 * k]));
            v.push_back(Lib::vec(&o.v[3 * k]));
        }
        angle = o.angle;
    }
};

// Cached per library, element type and size, so the benchmarks of one group of operations reuse
// the same converted inputs.
template <template <class, int> class L, class T, int N> const Inputs<L, T, N> &inputs() {
    static const Inputs<L, T, N> in;
    return in;
}

// The lambda captures the static inputs by reference, which stay alive for the rest of the
// program.
template <template <class, int> class L, class T, int N> void bm_mul(benchmark::State &state) {
    const auto &in = inputs<L, T, N>();
    run<typename L<T, N>::M>(state, [&](std::size_t k) { return L<T, N>::mul(in.a[k], in.b[k]); });
}
// The result is a scalar, so the output array holds T rather than a matrix type.
template <template <class, int> class L, class T, int N> void bm_det(benchmark::State &state) {
    const auto &in = inputs<L, T, N>();
    run<T>(state, [&](std::size_t k) { return L<T, N>::det(in.a[k]); });
}
template <template <class, int> class L, class T, int N> void bm_inv(benchmark::State &state) {
    const auto &in = inputs<L, T, N>();
    run<typename L<T, N>::M>(state, [&](std::size_t k) { return L<T, N>::inv(in.a[k]); });
}
// Rotations exist only in 3D, so the 3x3 input set is reused for its axes and angles. The result
// type is deduced from the call because each library returns its own matrix type.
template <template <class, int> class L, class T> void bm_rot(benchmark::State &state) {
    const auto &in = inputs<L, T, 3>();
    using R = decltype(L<T, 3>::rot(in.axis[0], T(0)));
    run<R>(state, [&](std::size_t k) { return L<T, 3>::rot(in.axis[k], in.angle[k]); });
}
template <template <class, int> class L, class T> void bm_normalize(benchmark::State &state) {
    // Normalises the general vectors v, whose components lie in [-4, 4], rather than the rotation
    // axes.
    const auto &in = inputs<L, T, 3>();
    run<typename L<T, 3>::V>(state, [&](std::size_t k) { return L<T, 3>::normalize(in.v[k]); });
}

// One group per operation and element type; within a group, ours first, then the peers.
#define ZZ_MATRIX_OPS(LIB, NAME, T, TN)                                                            \
    BENCHMARK_TEMPLATE(bm_mul, LIB, T, 3)->Name("mat3_mul_" TN "/" NAME);                          \
    BENCHMARK_TEMPLATE(bm_mul, LIB, T, 4)->Name("mat4_mul_" TN "/" NAME);                          \
    BENCHMARK_TEMPLATE(bm_det, LIB, T, 3)->Name("mat3_det_" TN "/" NAME);                          \
    BENCHMARK_TEMPLATE(bm_det, LIB, T, 4)->Name("mat4_det_" TN "/" NAME);                          \
    BENCHMARK_TEMPLATE(bm_inv, LIB, T, 3)->Name("mat3_inv_" TN "/" NAME);                          \
    BENCHMARK_TEMPLATE(bm_inv, LIB, T, 4)->Name("mat4_inv_" TN "/" NAME);                          \
    BENCHMARK_TEMPLATE(bm_rot, LIB, T)->Name("rotmat_axisangle_" TN "/" NAME);                     \
    BENCHMARK_TEMPLATE(bm_normalize, LIB, T)->Name("vec3_normalize_" TN "/" NAME);

// Each use registers eight benchmarks. The adjacent string literals join into names such as
// mat3_mul_double/zuvedevu3, so NAME and TN must be literals.
ZZ_MATRIX_OPS(Ours, "zuvedevu3", double, "double")
ZZ_MATRIX_OPS(Ours, "zuvedevu3", float, "float")
#if defined(ZUVEDEVU3_HAVE_EIGEN)
ZZ_MATRIX_OPS(Eig, "Eigen", double, "double")
ZZ_MATRIX_OPS(Eig, "Eigen", float, "float")
#endif
#if defined(ZUVEDEVU3_HAVE_GLM)
ZZ_MATRIX_OPS(Glm, "GLM", double, "double")
ZZ_MATRIX_OPS(Glm, "GLM", float, "float")
#endif

} // namespace
