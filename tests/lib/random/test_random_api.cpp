// The convenience generators: steps taken per call, randint ranges, the null-state rule on
// the host, normal deviates, the exact self-test report, and the same draws inside a kernel.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zuvedevu3/random/vuzozurivom_tests1.h>
#include "test_support.h"

using namespace zoruzaz::random;

namespace {

bool same(const xs64ss_state &a, const xs64ss_state &b) {
    return a.s0 == b.s0 && a.s1 == b.s1;
}

// The state after n plain generator steps from st.
xs64ss_state stepped(xs64ss_state st, int n) {
    while (n-- > 0)
        xoroshiro::xs64ss_next(&st);
    return st;
}

// Tests that use the global state start from a known one (the zero state, which none but these
// tests give it) and leave it zero.
class GlobalState : public ::testing::Test {
protected:
    void SetUp() override { global_rand_cpustate = xs64ss_state(); }
    void TearDown() override { global_rand_cpustate = xs64ss_state(); }
};

TEST(RandApi, EachCallTakesItsNumberOfSteps) {
    const struct {
        const char *name;
        std::function<void(xs64ss_state *)> call;
        // A caller that mixes draws depends on these counts: the normal deviates use two uniforms
        // each, and randint takes its step even when b == a, where the result is already fixed.
        int steps;
    } cases[] = {
        {"rand_next", [](xs64ss_state *s) { rand_next(s); }, 1},
        {"randui32", [](xs64ss_state *s) { randui32(s); }, 1},
        {"randint", [](xs64ss_state *s) { randint(0, 10, s); }, 1},
        {"randint b == a", [](xs64ss_state *s) { randint(7, 7, s); }, 1},
        {"randf", [](xs64ss_state *s) { randf(s); }, 1},
        {"rand", [](xs64ss_state *s) { rand(s); }, 1},
        {"randnf", [](xs64ss_state *s) { randnf(s); }, 2},
        {"randn", [](xs64ss_state *s) { randn(s); }, 2},
    };
    const xs64ss_state start(12345u);
    for (const auto &c : cases) {
        xs64ss_state st = start;
        c.call(&st);
        EXPECT_TRUE(same(st, stepped(start, c.steps))) << c.name;
    }
}

TEST(RandApi, UniformsAreTheScaledOutputs) {
    // From seed 0 the first outputs are 4273641670 and 937223375.
    xs64ss_state st(0u);
    // The order of the two draws matters, as both advance st. 4273641670 is 0xFEBA98C6; float
    // keeps 24 bits, so it rounds up to 0xFEBA9900, while the double in the next check holds all
    // 32 bits exactly.
    EXPECT_EQ(randf(&st), 0x1.fd7532p-1f); // 4273641670 rounded to float, times 2^-32
    EXPECT_EQ(rand(&st), 937223375.0 / 4294967296.0);
}

TEST(RandApi, StateIncrementAddsToFirstWordThenSteps) {
    const xs64ss_state start(99u);
    xs64ss_state a = start, b = start;
    // An increment of 0 is still one full step, not a no-op.
    rand_state_increment(0, &a);
    rand_next(&b);
    EXPECT_TRUE(same(a, b));

    // The sum wraps modulo 2^32, with a negative delta adding its two's complement: 0 + -1 gives
    // 0xFFFFFFFF, and 0x80000000 + INT_MIN gives 0. The second word, 77, takes no part in the
    // addition.
    const struct {
        uint32_t s0;
        int32_t delta;
        uint32_t sum;
    } cases[] = {{5u, 3, 8u},
                 {0u, -1, 0xFFFFFFFFu},
                 {0xFFFFFFFFu, 2, 1u},
                 {0x80000000u, INT_MIN, 0u},
                 {0x7FFFFFFFu, INT_MAX, 0xFFFFFFFEu}};
    for (const auto &c : cases) {
        xs64ss_state st(c.s0, 77u);
        rand_state_increment(c.delta, &st);
        EXPECT_TRUE(same(st, stepped(xs64ss_state(c.sum, 77u), 1))) << c.s0 << " + " << c.delta;
    }
}

TEST(RandApi, RandintKnownAnswerAndRanges) {
    xs64ss_state st(0u);
    EXPECT_EQ(randint(5, 100005, &st), 19560);

    // {a, b, lowest, highest}: every draw lies in [lowest, highest] and both ends occur.
    // The last rows need wrap-around of b - a and of the sum.
    const struct {
        // b is exclusive, and when b < a the results still rise from a: (10, 5) has a difference
        // of -5 and gives 10 + 0..4. Offsets stop at 65535, so a span of 2^20 reaches no further
        // than a span of 65536. A wrapped difference of -1 or 1 leaves offset 0 only.
        int32_t a, b, lo, hi;
    } cases[] = {
        {10, 5, 10, 14},
        {0, 3, 0, 2},
        {-3, 3, -3, 2},
        {0, 65536, 0, 65535},
        {0, 1 << 20, 0, 65535},
        {INT_MIN, INT_MIN + 2, INT_MIN, INT_MIN + 1},
        {INT_MAX - 2, INT_MAX, INT_MAX - 2, INT_MAX - 1},
        {INT_MIN, INT_MAX, INT_MIN, INT_MIN}, // b - a wraps to -1
        {INT_MAX, INT_MIN, INT_MAX, INT_MAX}, // b - a wraps to 1
    };
    for (const auto &c : cases) {
        xs64ss_state s(2024u);
        int32_t lo = INT_MAX, hi = INT_MIN;
        // With up to 65536 possible offsets, a million draws give about 15 per value, enough to
        // expect both ends; the fixed seed makes the outcome repeat.
        for (int i = 0; i < 1000000; ++i) {
            const int32_t r = randint(c.a, c.b, &s);
            lo = r < lo ? r : lo;
            hi = r > hi ? r : hi;
        }
        EXPECT_EQ(lo, c.lo) << "randint(" << c.a << ", " << c.b << ")";
        EXPECT_EQ(hi, c.hi) << "randint(" << c.a << ", " << c.b << ")";
    }
}

TEST(RandApi, RandintWithNegativeDifferenceWrapsPastIntMax) {
    // d = -10: results are a + 0..9, which run past INT_MAX into the negative range.
    xs64ss_state s(3u);
    bool wrapped = false;
    for (int i = 0; i < 1000; ++i) {
        const int32_t r = randint(INT_MAX, INT_MAX - 10, &s);
        const bool ok = r == INT_MAX || (r >= INT_MIN && r <= INT_MIN + 8);
        ASSERT_TRUE(ok) << r;
        // Without this the loop would also pass if each draw returned a itself.
        wrapped = wrapped || r != INT_MAX;
    }
    EXPECT_TRUE(wrapped);
}

TEST(RandApi, RandintEqualBoundsReturnsA) {
    xs64ss_state s(1u);
    for (int32_t a : {0, -7, 123456, INT_MIN, INT_MAX})
        EXPECT_EQ(randint(a, a, &s), a);
}

TEST(RandApi, NormalDeviatesAreTheCosineBranchWithU1First) {
    const double two_pi = 6.283185307179586476925;
    const xs64ss_state start(4242u);
    for (int i = 0; i < 50; ++i) {
        // A normal deviate uses two steps, so trial i starts where i deviates would have left
        // start. ref replays the two uniforms by hand; st and its copy sf give both functions the
        // same starting point.
        xs64ss_state st = stepped(start, 2 * i), ref = st;
        const double u1 = static_cast<double>(xoroshiro::xs64ss_next(&ref)) * 0x1p-32;
        const double u2 = static_cast<double>(xoroshiro::xs64ss_next(&ref)) * 0x1p-32;
        const double expected = std::cos(u2 * two_pi) * std::sqrt(-2.0 * std::log(u1));
        xs64ss_state sf = st;
        EXPECT_NEAR(randnf(&sf), expected, 2e-5 * (1.0 + std::fabs(expected))) << i;
        EXPECT_NEAR(randn(&st), expected, 1e-12 * (1.0 + std::fabs(expected))) << i;
    }
}

TEST_F(GlobalState, NullAndGlobalAddressGiveTheSameSequence) {
    // The integers and floats drawn all fit a double exactly, so comparing the vectors compares
    // the draws without rounding. rand_next and rand_state_increment add no value to the vector;
    // their effect shows in the draws that follow and in the final state.
    auto draw = [](xs64ss_state *s) {
        std::vector<double> v;
        for (int i = 0; i < 5; ++i) {
            v.push_back(randui32(s));
            v.push_back(randint(-50, 50, s));
            v.push_back(randf(s));
            v.push_back(rand(s));
            v.push_back(randnf(s));
            v.push_back(randn(s));
            rand_next(s);
            rand_state_increment(17, s);
        }
        return v;
    };
    rand_seed(31337);
    const std::vector<double> via_null = draw(nullptr);
    const xs64ss_state after_null = global_rand_cpustate;
    rand_seed(31337);
    const std::vector<double> via_address = draw(&global_rand_cpustate);
    EXPECT_EQ(via_null, via_address);
    EXPECT_TRUE(same(after_null, global_rand_cpustate));
}

TEST_F(GlobalState, NullDrawsFromTheSeededGlobalState) {
    rand_seed(0);
    EXPECT_TRUE(same(global_rand_cpustate, xs64ss_state(0u)));
    // The default argument and an explicit null use the same global state: the second call returns
    // the second output of seed 0.
    EXPECT_EQ(randui32(), 4273641670u);
    EXPECT_EQ(randui32(nullptr), 937223375u);
}

TEST_F(GlobalState, ZeroGlobalStateStaysZero) {
    EXPECT_EQ(randui32(), 0u);
    EXPECT_EQ(randint(3, 9), 3);
    EXPECT_EQ(randf(), 0.0f);
    EXPECT_EQ(zoruzaz::random::rand(), 0.0); // qualified: ::rand() is also visible here
    EXPECT_EQ(randn(), HUGE_VAL);            // u1 = 0: the square root of +inf, times cos(0)
    EXPECT_EQ(randnf(), HUGE_VALF);
    rand_next();
    // Only a delta of 0 keeps the state zero; any other value would put a nonzero word in before
    // the step.
    rand_state_increment(0);
    EXPECT_TRUE(same(global_rand_cpustate, xs64ss_state()));
}

TEST_F(GlobalState, SelfTestReportIsExact) {
    const uint32_t ui32[10] = {4273641670u, 937223375u,  2149736408u, 2125988915u, 2210752428u,
                               2536896367u, 1604120509u, 134020496u,  134929853u,  2345110888u};
    const char *unit[10] = {"0.995", "0.218", "0.501", "0.495", "0.515",
                            "0.591", "0.373", "0.031", "0.031", "0.546"};
    std::vector<std::string> expected = {"Random number generator basic function test:",
                                         "from seed 0..."};
    for (int j = 0; j < 10; ++j)
        expected.push_back("randui32[" + std::to_string(j) + "] = " + std::to_string(ui32[j]));
    // Two identical blocks: each must start over from seed 0 rather than carry on from the draws
    // before it.
    for (int block = 0; block < 2; ++block) {
        expected.push_back("from seed 0...");
        for (int j = 0; j < 10; ++j)
            expected.push_back("randf[" + std::to_string(j) + "] = " + unit[j]);
    }
    for (const char *line :
         {"from seed 34533623...", "Statistics for randf() N=100000", "\tmin: 6.87e-06", "\tmax: 1",
          "\tmean: 0.501", "\tstdev: 0.288", "\tmindelta: 1.27e-05", "\tmaxdelta: 0.997"})
        expected.push_back(line);

    const std::string out = zztest::capture_stdout([] { vuzozuriv_tests1(); });
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const std::vector<std::string> lines = zztest::lines_of(out);
    // 2 headings, 10 integers, twice 11 lines and 8 closing lines make 42, which is also the size
    // of expected; a mismatch must stop the test before the loop indexes by it.
    ASSERT_EQ(lines.size(), 42u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

// One draw of every kind per thread, from a state of the thread's own.
struct draws {
    uint32_t u;
    int32_t i;
    float f;
    double d;
    float nf;
    double n;
    uint32_t s0, s1;
};

// Runs on both sides, so the kernel and the host check share one sequence of calls. Each draw
// advances st, so the order is part of the result, and the final words reveal a wrong number of
// steps even where the draws agree.
__device__ __host__ draws draw_all(xs64ss_state st) {
    draws r;
    r.u = randui32(&st);
    r.i = randint(-1000, 1000, &st);
    r.f = randf(&st);
    r.d = rand(&st);
    r.nf = randnf(&st);
    r.n = randn(&st);
    rand_state_increment(5, &st);
    r.s0 = st.s0;
    r.s1 = st.s1;
    return r;
}

__global__ void draw_all_kf(draws *out) {
    // Flat thread index: with 8 threads per block, thread 3 of block 2 writes element 19.
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = draw_all(xs64ss_state(i * 7919u));
}

TEST(Kernel, DeviceDrawsEqualHostDraws) {
    const int blocks = 4, threads = 8, n = blocks * threads;
    const std::vector<draws> got = zztest::per_thread_results(draw_all_kf, blocks, threads);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));

    for (unsigned i = 0; i < static_cast<unsigned>(n); ++i) {
        const draws h = draw_all(xs64ss_state(i * 7919u));
        EXPECT_EQ(got[i].u, h.u) << i;
        EXPECT_EQ(got[i].i, h.i) << i;
        EXPECT_EQ(got[i].f, h.f) << i;
        EXPECT_EQ(got[i].d, h.d) << i;
        // The normals are compared exactly, so device and host must agree to the last bit, where
        // the test against std::cos allows a tolerance.
        EXPECT_EQ(got[i].nf, h.nf) << i;
        EXPECT_EQ(got[i].n, h.n) << i;
        EXPECT_EQ(got[i].s0, h.s0) << i;
        EXPECT_EQ(got[i].s1, h.s1) << i;
    }
}

} // namespace
