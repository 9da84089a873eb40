// Complex multiply, divide, exp and log of cucomp128/cucomp64 beside std::complex of the same
// precision, over the same arrays of operands (items per second are operations per second).
#include <benchmark/benchmark.h>

#include <complex>
#include <cstddef>
#include <random>
#include <vector>

#include <zuvedevu3/complex/dizad_comp128.h>
#include <zuvedevu3/complex/dizad_comp64.h>

namespace {

namespace cmp = zoruzaz::cmp;

// At this count an array of std::complex<double> takes 64 KiB.
constexpr std::size_t kCount = 4096;

// Operands with parts in [-4, 4], the same values for both libraries.
template <class T> struct Operands {
    std::vector<cmp::cucomp<T>> a, b;
    std::vector<std::complex<T>> sa, sb;
    // Each part is drawn once and stored in both libraries' types, so a difference in timing can't
    // come from different inputs. The fixed seed repeats the same operands in every run.
    Operands() {
        std::mt19937 gen(12345);
        std::uniform_real_distribution<T> part(T(-4), T(4));
        for (std::size_t k = 0; k < kCount; ++k) {
            const T ar = part(gen), ai = part(gen), br = part(gen), bi = part(gen);
            a.emplace_back(ar, ai);
            b.emplace_back(br, bi);
            sa.emplace_back(ar, ai);
            sb.emplace_back(br, bi);
        }
    }
};

// One set exists per element type, built on first use and shared by all operations of that
// precision.
template <class T> const Operands<T> &operands() {
    static const Operands<T> ops;
    return ops;
}

// The operation is a template parameter rather than a function pointer, so the compiler can inline
// it into the loop for both libraries. The vector b must be at least as long as a.
template <class C, class Op>
void run(benchmark::State &state, const std::vector<C> &a, const std::vector<C> &b, Op op) {
    std::vector<C> out(a.size());
    for (auto _ : state) {
        for (std::size_t k = 0; k < a.size(); ++k)
            out[k] = op(a[k], b[k]);
        // Exposing the output pointer and then clobbering memory forces the results to be stored
        // in each iteration; otherwise the whole loop could be removed as dead.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.size()));
}

struct Mul {
    template <class C> C operator()(const C &x, const C &y) const { return x * y; }
};
struct Div {
    template <class C> C operator()(const C &x, const C &y) const { return x / y; }
};
// The second operand is ignored and exists only so that unary operations fit the two-operand call
// in run.
struct Exp {
    template <class C> C operator()(const C &x, const C &) const {
        using std::exp;
        // The unqualified call considers std::exp through the using declaration and, by
        // argument-dependent lookup, an overload in the operand's own namespace, so one functor
        // serves both libraries.
        return exp(x);
    }
};
struct Log {
    template <class C> C operator()(const C &x, const C &) const {
        using std::log;
        // Overload selection works as in Exp.
        return log(x);
    }
};

// The operand set is already built when run starts timing, since its arguments are evaluated
// before the call.
template <class T, class Op> void bm_cucomp(benchmark::State &state) {
    run(state, operands<T>().a, operands<T>().b, Op());
}
template <class T, class Op> void bm_std(benchmark::State &state) {
    run(state, operands<T>().sa, operands<T>().sb, Op());
}

BENCHMARK_TEMPLATE(bm_cucomp, double, Mul)->Name("mul/cucomp128");
BENCHMARK_TEMPLATE(bm_std, double, Mul)->Name("mul/std::complex<double>");
BENCHMARK_TEMPLATE(bm_cucomp, float, Mul)->Name("mul/cucomp64");
BENCHMARK_TEMPLATE(bm_std, float, Mul)->Name("mul/std::complex<float>");

BENCHMARK_TEMPLATE(bm_cucomp, double, Div)->Name("div/cucomp128");
BENCHMARK_TEMPLATE(bm_std, double, Div)->Name("div/std::complex<double>");
BENCHMARK_TEMPLATE(bm_cucomp, float, Div)->Name("div/cucomp64");
BENCHMARK_TEMPLATE(bm_std, float, Div)->Name("div/std::complex<float>");

BENCHMARK_TEMPLATE(bm_cucomp, double, Exp)->Name("exp/cucomp128");
BENCHMARK_TEMPLATE(bm_std, double, Exp)->Name("exp/std::complex<double>");
BENCHMARK_TEMPLATE(bm_cucomp, float, Exp)->Name("exp/cucomp64");
BENCHMARK_TEMPLATE(bm_std, float, Exp)->Name("exp/std::complex<float>");

BENCHMARK_TEMPLATE(bm_cucomp, double, Log)->Name("log/cucomp128");
BENCHMARK_TEMPLATE(bm_std, double, Log)->Name("log/std::complex<double>");
BENCHMARK_TEMPLATE(bm_cucomp, float, Log)->Name("log/cucomp64");
BENCHMARK_TEMPLATE(bm_std, float, Log)->Name("log/std::complex<float>");

} // namespace
