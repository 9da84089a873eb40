// Known answers of the splitmix mixers and the xoroshiro64** / xoroshiro128+ generators, their
// seeding, jump and global states, and the same steps run inside a kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <zuvedevu3/random/orvxoroshiro.h>

using namespace zoruzaz::random::xoroshiro;

namespace {

// Read during dynamic initialisation, before main: the globals must already hold their
// unseeded (seed-0) states then.
const xs64ss_state xs64ss_at_startup = xs64ss_globalstate;
// Copies are needed because the Globals test reseeds the globals, after which their starting words
// are gone.
const xs128pp_state xs128pp_at_startup = xs128pp_globalstate;

TEST(Splitmix, KnownAnswersFromZero) {
    uint32_t s32 = 0;
    // The state moves by a fixed constant, so from 0 it equals that constant after one step; the
    // mixing goes into the output only.
    EXPECT_EQ(splitmix32_next(&s32), 0x64625032u);
    EXPECT_EQ(s32, 0x9E3779B9u);

    uint64_t s64 = 0;
    EXPECT_EQ(splitmix64_nextint(&s64), 0xE220A8397B1DCDAFu);
    EXPECT_EQ(s64, 0x9E3779B97F4A7C15u);

    uint64_t adv = 0;
    // Advances without producing an output, and leaves the same state as splitmix64_nextint does.
    splitmix64_next(&adv);
    EXPECT_EQ(adv, 0x9E3779B97F4A7C15u);
}

TEST(Splitmix, Splitmix64MatchesPublishedSequence) {
    const uint64_t expected[] = {6457827717110365317u, 3203168211198807973u, 9817491932198370423u,
                                 4593380528125082431u, 16408922859458223821u};
    uint64_t s = 1234567;
    for (uint64_t e : expected)
        EXPECT_EQ(splitmix64_nextint(&s), e);
}

TEST(Xs64ss, SeedZeroAndFirstStep) {
    xs64ss_state st(0u);
    EXPECT_EQ(st.s0, 0xD9C0799Cu);
    EXPECT_EQ(st.s1, 0xAF362E10u);
    EXPECT_EQ(xs64ss_next(&st), 4273641670u);
    // The output alone would not show an error in the state update until a later step, so both
    // words are checked as well.
    EXPECT_EQ(st.s0, 0xE93E4E6Au);
    EXPECT_EQ(st.s1, 0xCAF18EDEu);
}

TEST(Xs64ss, MatchesPublishedSequenceFromWords) {
    const uint32_t expected[] = {3802928447u, 813792938u,  1618621494u, 2955957307u, 3252880261u,
                                 1129983909u, 2539651700u, 1327610908u, 1757650787u, 2763843748u};
    // The two-word constructor takes the words as the state itself; the one-argument constructor
    // mixes a seed into them.
    xs64ss_state st(1u, 2u);
    for (uint32_t e : expected)
        EXPECT_EQ(xs64ss_next(&st), e);
}

TEST(Xs128pp, SeedZeroFirstStepAndJump) {
    const xs128pp_state seeded(uint64_t{0});
    EXPECT_EQ(seeded.s0, 0x6E789E6AA1B965F4u);
    EXPECT_EQ(seeded.s1, 0x06C45D188009454Fu);

    xs128pp_state st = seeded;
    // The output is the sum of the two words before the step: 0x6E789E6AA1B965F4 +
    // 0x06C45D188009454F.
    EXPECT_EQ(xs128pp_next(&st), 0x753CFB8321C2AB43u);

    // The step moved st, and the jump is checked from the seeded words.
    st = seeded;
    xs128pp_jump(&st);
    EXPECT_EQ(st.s0, 0x5BBBA9B06BE9ADD1u);
    EXPECT_EQ(st.s1, 0xE3993CDC54F84288u);
}

TEST(Xs128pp, MatchesPublishedSequenceFromWords) {
    const uint64_t expected[] = {3u,
                                 412333834243u,
                                 2360170716294286339u,
                                 9295852285959843169u,
                                 2797080929874688578u,
                                 6019711933173041966u,
                                 3076529664176959358u,
                                 3521761819100106140u,
                                 7493067640054542992u,
                                 920801338098114767u};
    xs128pp_state st(uint64_t{1}, uint64_t{2});
    for (uint64_t e : expected)
        EXPECT_EQ(xs128pp_next(&st), e);
}

TEST(Xs128pp, RotlTable) {
    // The two end bits show the wrap: k = 1 sends bit 0 to 1 and bit 63 to 0, giving 3. k = 0 is
    // the edge case, since a complementary shift by the full 64 would be undefined.
    const uint64_t x = 0x8000000000000001u;
    const struct {
        int32_t k;
        uint64_t expected;
    } cases[] = {{0, x},
                 {1, 0x0000000000000003u},
                 {63, 0xC000000000000000u},
                 {24, 0x0000000001800000u},
                 {37, 0x0000003000000000u}};
    for (const auto &c : cases)
        EXPECT_EQ(xs128pp_rotl(x, c.k), c.expected) << "k = " << c.k;
}

TEST(ZeroState, IsAFixedPointOfEveryStep) {
    xs64ss_state a;
    xs128pp_state b;
    // Shifts, rotations, xors, sums and products of zero are zero, so no number of steps or jumps
    // leaves this state; seeding has to avoid it.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(xs64ss_next(&a), 0u);
        EXPECT_EQ(xs128pp_next(&b), 0u);
    }
    xs128pp_jump(&b);
    // The OR is zero only when both words are.
    EXPECT_EQ(a.s0 | a.s1, 0u);
    EXPECT_EQ(b.s0 | b.s1, 0u);
}

TEST(Globals, SeedZeroStatesBeforeMainAndSetBySeeding) {
    EXPECT_EQ(xs64ss_at_startup.s0, 0xD9C0799Cu);
    EXPECT_EQ(xs64ss_at_startup.s1, 0xAF362E10u);
    EXPECT_EQ(xs128pp_at_startup.s0, 0x6E789E6AA1B965F4u);
    EXPECT_EQ(xs128pp_at_startup.s1, 0x06C45D188009454Fu);

    // A nonzero seed comes first: the globals start in the seed-0 states, so checking seed 0 alone
    // would pass even if seeding wrote nothing.
    xs64ss_seed(12345u);
    EXPECT_EQ(xs64ss_globalstate.s0, xs64ss_state(12345u).s0);
    EXPECT_EQ(xs64ss_globalstate.s1, xs64ss_state(12345u).s1);
    xs128pp_seed(12345u);
    EXPECT_EQ(xs128pp_globalstate.s0, xs128pp_state(uint64_t{12345u}).s0);
    EXPECT_EQ(xs128pp_globalstate.s1, xs128pp_state(uint64_t{12345u}).s1);
    xs64ss_seed(0);
    EXPECT_EQ(xs64ss_globalstate.s0, 0xD9C0799Cu);
    EXPECT_EQ(xs64ss_globalstate.s1, 0xAF362E10u);
    xs128pp_seed(0);
    EXPECT_EQ(xs128pp_globalstate.s0, 0x6E789E6AA1B965F4u);
    EXPECT_EQ(xs128pp_globalstate.s1, 0x06C45D188009454Fu);
}

// Each thread seeds its own states from its index and writes `steps` outputs of each generator
// (the 128-bit state jumped once first).
constexpr int kSteps = 8;
// Each thread owns kSteps consecutive elements of both arrays, so with 8 steps thread 4 writes
// step 3 to element 35. The arrays must hold blocks * threads * kSteps elements.
__global__ void xoroshiro_steps_kf(uint32_t *out32, uint64_t *out64) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    xs64ss_state a(i);
    xs128pp_state b(uint64_t{i});
    xs128pp_jump(&b);
    for (int k = 0; k < kSteps; ++k) {
        out32[i * kSteps + k] = xs64ss_next(&a);
        out64[i * kSteps + k] = xs128pp_next(&b);
    }
}

TEST(Kernel, DeviceStepsEqualHostSteps) {
    // n counts outputs, not threads: 3 * 5 * 8 = 120.
    const int blocks = 3, threads = 5, n = blocks * threads * kSteps;
    uint32_t *d32 = nullptr;
    uint64_t *d64 = nullptr;
    ASSERT_EQ(cudaMalloc(&d32, n * sizeof(uint32_t)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d64, n * sizeof(uint64_t)), cudaSuccess);
    zoruzaz::launch(xoroshiro_steps_kf, blocks, threads, d32, d64);
    // A kernel launch reports its failure through the last error, not through a return value.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<uint32_t> got32(n);
    std::vector<uint64_t> got64(n);
    ASSERT_EQ(cudaMemcpy(got32.data(), d32, n * sizeof(uint32_t), cudaMemcpyDeviceToHost),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpy(got64.data(), d64, n * sizeof(uint64_t), cudaMemcpyDeviceToHost),
              cudaSuccess);
    cudaFree(d32);
    cudaFree(d64);

    for (unsigned i = 0; i < static_cast<unsigned>(blocks * threads); ++i) {
        xs64ss_state a(i);
        xs128pp_state b(uint64_t{i});
        // The host must jump first as the kernel does, or the 128-bit generator's outputs would
        // differ.
        xs128pp_jump(&b);
        for (int k = 0; k < kSteps; ++k) {
            EXPECT_EQ(got32[i * kSteps + k], xs64ss_next(&a)) << "thread " << i << " step " << k;
            EXPECT_EQ(got64[i * kSteps + k], xs128pp_next(&b)) << "thread " << i << " step " << k;
        }
    }
}

} // namespace
