// The global generator states before any seeding: the draws of seed 0, not the zero state's
// endless 0 (and randn's inf). An executable of its own, so that nothing seeds before it; the
// first draws are taken during static initialisation, before main and before any test runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <zuvedevu3/random/vuzozurivom1.h>

using namespace zoruzaz::random;

namespace {

struct Draws {
    std::vector<uint32_t> ui32;
    std::vector<float> f;
    std::vector<double> d;
    std::vector<double> n;
    std::vector<int32_t> i;
};

// The same mix of calls on `state` (null: the global state).
Draws draw(xs64ss_state *state) {
    Draws out;
    for (int k = 0; k < 8; ++k) {
        out.ui32.push_back(randui32(state));
        out.f.push_back(randf(state));
        out.d.push_back(zoruzaz::random::rand(state));
        out.n.push_back(randn(state));
        out.i.push_back(randint(-100, 100, state));
    }
    return out;
}

const Draws before_main = draw(nullptr);
const xoroshiro::xs64ss_state xs64ss_before_main = xoroshiro::xs64ss_globalstate;
const xoroshiro::xs128pp_state xs128pp_before_main = xoroshiro::xs128pp_globalstate;

TEST(Unseeded, GlobalDrawsAreThoseOfSeedZero) {
    xs64ss_state seeded(0u);
    const Draws expected = draw(&seeded);
    EXPECT_EQ(before_main.ui32, expected.ui32);
    EXPECT_EQ(before_main.f, expected.f);
    EXPECT_EQ(before_main.d, expected.d);
    EXPECT_EQ(before_main.n, expected.n);
    EXPECT_EQ(before_main.i, expected.i);
    // The first output of seed 0, and draws that move: not the zero state's.
    EXPECT_EQ(before_main.ui32[0], 4273641670u);
    EXPECT_NE(before_main.ui32[1], before_main.ui32[2]);
    for (double x : before_main.n)
        EXPECT_TRUE(std::isfinite(x)) << x;
    // Where the unseeded draws left the global state, seed 0 after the same draws leaves it.
    EXPECT_EQ(global_rand_cpustate.s0, seeded.s0);
    EXPECT_EQ(global_rand_cpustate.s1, seeded.s1);
}

TEST(Unseeded, SeedingFirstIsUnchanged) {
    rand_seed(0);
    xs64ss_state seeded(0u);
    EXPECT_EQ(draw(nullptr).ui32, draw(&seeded).ui32);
}

TEST(Unseeded, XoroshiroGlobalsStartAtTheSeedZeroStates) {
    EXPECT_EQ(xs64ss_before_main.s0, 0xD9C0799Cu);
    EXPECT_EQ(xs64ss_before_main.s1, 0xAF362E10u);
    EXPECT_EQ(xs128pp_before_main.s0, 0x6E789E6AA1B965F4u);
    EXPECT_EQ(xs128pp_before_main.s1, 0x06C45D188009454Fu);
    // Their first steps are those of seed 0.
    xoroshiro::xs64ss_state a = xs64ss_before_main;
    EXPECT_EQ(xoroshiro::xs64ss_next(&a), 0xFEBA98C6u);
    xoroshiro::xs128pp_state b = xs128pp_before_main;
    EXPECT_EQ(xoroshiro::xs128pp_next(&b), 0x753CFB8321C2AB43u);
}

} // namespace
