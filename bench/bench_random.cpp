// One generator step at a time on a caller's state: randui32, randf, randnf (xoroshiro64**)
// and xs128pp_next (xoroshiro128+), beside a plain inline xoroshiro64** step written here and
// std::mt19937 (raw, or with the standard float distributions). Every loop stores its outputs
// the same way; items per second are draws per second.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include <zuvedevu3/random/orvxoroshiro.h>
#include <zuvedevu3/random/vuzozurivom1.h>

namespace {

namespace zr = zoruzaz::random;

constexpr std::size_t kDraws = 1024;

// The published xoroshiro64** step, written out as a user would inline it.
struct inline_xoroshiro64ss {
    uint32_t s[2];
    static uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
    uint32_t operator()() {
        const uint32_t s0 = s[0];
        uint32_t s1 = s[1];
        const uint32_t result = rotl(s0 * 0x9E3779BBu, 5) * 5u;
        s1 ^= s0;
        s[0] = rotl(s0, 26) ^ s1 ^ (s1 << 9);
        s[1] = rotl(s1, 13);
        return result;
    }
};

// Runs draw() kDraws times per iteration into one output array.
template <class T, class Draw> void run(benchmark::State &state, Draw draw) {
    T out[kDraws];
    for (auto _ : state) {
        for (std::size_t k = 0; k < kDraws; ++k)
            out[k] = draw();
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDraws));
}

const zr::xs64ss_state kSeed64(12345u);

void bm_randui32(benchmark::State &state) {
    zr::xs64ss_state st = kSeed64;
    run<uint32_t>(state, [&] { return zr::randui32(&st); });
}
void bm_randf(benchmark::State &state) {
    zr::xs64ss_state st = kSeed64;
    run<float>(state, [&] { return zr::randf(&st); });
}
void bm_randnf(benchmark::State &state) {
    zr::xs64ss_state st = kSeed64;
    run<float>(state, [&] { return zr::randnf(&st); });
}
void bm_xs128pp_next(benchmark::State &state) {
    zr::xoroshiro::xs128pp_state st(12345u);
    run<uint64_t>(state, [&] { return zr::xoroshiro::xs128pp_next(&st); });
}

void bm_inline_step(benchmark::State &state) {
    inline_xoroshiro64ss gen{{kSeed64.s0, kSeed64.s1}};
    run<uint32_t>(state, [&] { return gen(); });
}

void bm_mt19937(benchmark::State &state) {
    std::mt19937 gen(12345u);
    run<uint32_t>(state, [&] { return static_cast<uint32_t>(gen()); });
}
void bm_mt19937_64(benchmark::State &state) {
    std::mt19937_64 gen(12345u);
    run<uint64_t>(state, [&] { return static_cast<uint64_t>(gen()); });
}
template <class Dist> void bm_mt19937_dist(benchmark::State &state) {
    std::mt19937 gen(12345u);
    Dist dist;
    run<float>(state, [&] { return dist(gen); });
}

// Names are <row>/<implementation>; the comparison reads them.
BENCHMARK(bm_randui32)->Name("randui32/zuvedevu3");
BENCHMARK(bm_inline_step)->Name("randui32/inline_xoroshiro64**");
BENCHMARK(bm_mt19937)->Name("randui32/std::mt19937");

BENCHMARK(bm_randf)->Name("randf/zuvedevu3");
BENCHMARK(bm_inline_step)->Name("randf/inline_xoroshiro64**");
BENCHMARK_TEMPLATE(bm_mt19937_dist, std::uniform_real_distribution<float>)
    ->Name("randf/std::mt19937+uniform_real_distribution");

BENCHMARK(bm_randnf)->Name("randnf/zuvedevu3");
BENCHMARK(bm_inline_step)->Name("randnf/inline_xoroshiro64**");
BENCHMARK_TEMPLATE(bm_mt19937_dist, std::normal_distribution<float>)
    ->Name("randnf/std::mt19937+normal_distribution");

BENCHMARK(bm_xs128pp_next)->Name("xs128pp_next/zuvedevu3");
BENCHMARK(bm_inline_step)->Name("xs128pp_next/inline_xoroshiro64**");
BENCHMARK(bm_mt19937)->Name("xs128pp_next/std::mt19937");
BENCHMARK(bm_mt19937_64)->Name("xs128pp_next/std::mt19937_64");

} // namespace
