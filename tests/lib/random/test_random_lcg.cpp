// The two linear congruential generators (steps, null seeds, uniform ends, normal deviates),
// the float hashes, and the same draws inside a kernel.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include <zuvedevu3/random/orvcufhash.h>
#include <zuvedevu3/random/vuzozurivlcg.h>
#include "test_support.h"

using namespace zoruzaz::random::lcg;
using namespace zoruzaz::random::fhash;

namespace {

TEST(Lcg, NamedConstants) {
    EXPECT_EQ(dpr32_mod, 1 << 29);
    EXPECT_EQ(dpr32_mult, 25137);
    EXPECT_EQ(random_dpr64_mod, 4294967295);
    EXPECT_EQ(random_dpr64_mult, 1201633);
}

TEST(Lcg, Dpr32StepTable) {
    // Extremes need the product to wrap; INT_MAX is -1 modulo 2^29.
    const struct {
        // The table follows next = (25137 * seed + 1) mod 2^29, with no negative results: seed 15
        // gives 377055 + 1, and seed -1 gives -25136, brought up by 2^29 to 536845776.
        int32_t seed, next;
    } cases[] = {{0, 1},
                 {1, 25138},
                 {15, 377056},
                 {-1, 536845776},
                 {INT_MAX, 536845776},
                 {INT_MIN, 1},
                 {536870911, 536845776}};
    for (const auto &c : cases) {
        int32_t s = c.seed;
        dpr32_nextseed(&s);
        EXPECT_EQ(s, c.next) << "seed " << c.seed;
    }
}

TEST(Lcg, Dpr64StepTable) {
    const struct {
        // The product wraps in signed 64 bits before it is reduced modulo 2^32 - 1, with a
        // negative remainder brought up. INT64_MIN times the odd multiplier wraps back to
        // INT64_MIN; adding 1 and reducing gives 2147483648.
        int64_t seed, next;
    } cases[] = {{0, 1},
                 {1, 1201634},
                 {4294967294, 4293765663},
                 {-1, 4293765663},
                 {INT64_MAX, 2146282016},
                 {INT64_MIN, 2147483648}};
    for (const auto &c : cases) {
        int64_t s = c.seed;
        dpr64_nextseed(&s);
        EXPECT_EQ(s, c.next) << "seed " << c.seed;
    }
}

TEST(Lcg, NullSeedsRepeatTheirFixedValue) {
    dpr32_nextseed(nullptr);
    dpr64_nextseed(nullptr);
    const float nf = dpr32_randnf(nullptr);
    for (int i = 0; i < 3; ++i) {
        // A null seed keeps no state between calls. By the step tables, the 32-bit value is a step
        // from seed 1 and the 64-bit values are a step from seed 0.
        EXPECT_EQ(dpr32_randf(nullptr), 25138.0f * 0x1p-29f);
        EXPECT_EQ(dpr64_randd(nullptr), 1.0 / 4294967294.0);
        EXPECT_EQ(dpr64_randf(nullptr), 0x1p-32f);
        EXPECT_EQ(dpr32_randnf(nullptr), nf);
    }
}

TEST(Lcg, UniformsStoreTheSeedAndReachOne) {
    int32_t s = 15;
    EXPECT_EQ(dpr32_randf(&s), 377056.0f * 0x1p-29f);
    EXPECT_EQ(s, 377056);

    // 2^29 - 1 does not fit a float's 24 bits and rounds to 2^29, so the scaled result is 1: the
    // upper end is included.
    s = 312250974; // steps to 2^29 - 1
    EXPECT_EQ(dpr32_randf(&s), 1.0f);
    EXPECT_EQ(s, 536870911);

    int64_t t = 1;
    EXPECT_EQ(dpr64_randd(&t), 1201634.0 / 4294967294.0);
    EXPECT_EQ(t, 1201634);
    t = 1;
    EXPECT_EQ(dpr64_randf(&t), 1201634.0f * 0x1p-32f);
    EXPECT_EQ(t, 1201634);

    // dpr64_randd divides by 4294967294, the largest remainder, and so reaches 1 exactly;
    // dpr64_randf rounds 2^32 - 2 to 2^32 first. t is set again in between because each call
    // stores the stepped seed.
    t = 2600589181; // steps to 2^32 - 2
    EXPECT_EQ(dpr64_randd(&t), 1.0);
    t = 2600589181;
    EXPECT_EQ(dpr64_randf(&t), 1.0f);
    EXPECT_EQ(t, 4294967294);
}

TEST(Lcg, NormalDeviate) {
    // Two steps, cosine branch with the first draw as u1.
    const double two_pi = 6.283185307179586476925;
    for (int32_t seed : {7, 1000, 123456789}) {
        int32_t s = seed, ref = seed;
        dpr32_nextseed(&ref);
        const double u1 = ref * 0x1p-29;
        dpr32_nextseed(&ref);
        const double u2 = ref * 0x1p-29;
        const double expected = std::cos(u2 * two_pi) * std::sqrt(-2.0 * std::log(u1));
        EXPECT_NEAR(dpr32_randnf(&s), expected, 2e-5 * (1.0 + std::fabs(expected))) << seed;
        // The stored seed must be the second step's, so the next draw does not reuse u2.
        EXPECT_EQ(s, ref);
    }
    // With u1 = 0 the logarithm is -inf and the root +inf; the second step goes from 0 to 1, so
    // the cosine is close to 1 and the infinity stays positive.
    int32_t zero_next = 156125487; // steps to 0, so u1 = 0
    EXPECT_EQ(dpr32_randnf(&zero_next), HUGE_VALF);
}

TEST(Lcg, SelfTestsPrintNothing) {
    EXPECT_EQ(zztest::capture_stdout([] {
                  test_dprg32();
                  test_dprg64();
              }),
              "");
}

TEST(Fhash, KnownValues) {
    const struct {
        float got, expected;
    } cases[] = {{fhash1d_su(0.0f), 0.6432f},
                 {fhash1d_su(1.0f), 0.8328f},
                 {fhash1d_su(-1.0f), 0.8328f},
                 {fhash1d_su(0.5f), 0.8072f},
                 {fhash3d_su(1.0f, 2.0f, 3.0f), 0.5534f}};
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(Fhash, FourCoordinatesFoldIntoThree) {
    // fhash4d_su(x, y, z, w) is fhash3d_su(x, y, 1000 h h + z) with h the hash of w.
    for (float w : {0.0f, 0.25f, 9.0f, -1234.5f}) {
        const float h = fhash1d_su(w);
        EXPECT_EQ(fhash4d_su(1.0f, 2.0f, 3.0f, w), fhash3d_su(1.0f, 2.0f, 1000.0f * h * h + 3.0f));
    }
}

TEST(Fhash, RangeSymmetryAndNonFinite) {
    // The sweep covers about 108000 points; ASSERT stops at the first bad one. The range holds for
    // finite input only, as the checks after the loop expect NaN for the infinities.
    for (float x = -20000.0f; x <= 20000.0f; x += 0.37f) {
        const float h = fhash1d_su(x);
        ASSERT_GE(h, 0.0f) << x;
        ASSERT_LT(h, 1.0f) << x;
        ASSERT_EQ(h, fhash1d_su(-x)) << x;
    }
    EXPECT_TRUE(std::isnan(fhash1d_su(HUGE_VALF)));
    EXPECT_TRUE(std::isnan(fhash1d_su(-HUGE_VALF)));
    EXPECT_TRUE(std::isnan(fhash1d_su(NAN)));
}

// Per-thread seeds stepped and drawn inside a kernel.
struct lcg_draws {
    float f32, nf32, f64, hash;
    double d64;
    int32_t seed32;
    int64_t seed64;
};

// Both sides call this, so seeds and call order are the same. The multiplication wraps in unsigned
// arithmetic and the cast makes some seeds negative: i = 1 gives -1640531535. The 32-bit seed
// takes three steps and the 64-bit seed two.
__device__ __host__ lcg_draws draw_lcg(unsigned i) {
    lcg_draws r;
    int32_t s = static_cast<int32_t>(i * 2654435761u);
    int64_t t = static_cast<int64_t>(i) * 40503;
    r.f32 = dpr32_randf(&s);
    r.nf32 = dpr32_randnf(&s);
    r.d64 = dpr64_randd(&t);
    r.f64 = dpr64_randf(&t);
    r.hash = fhash1d_su(static_cast<float>(i)); // integer inputs keep the fused step exact
    r.seed32 = s;
    r.seed64 = t;
    return r;
}

__global__ void draw_lcg_kf(lcg_draws *out) {
    const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = draw_lcg(i);
}

TEST(Kernel, DeviceDrawsEqualHostDraws) {
    const int blocks = 2, threads = 16, n = blocks * threads;
    // Element i must hold thread i's result, as the host recomputes it from the index alone.
    const std::vector<lcg_draws> got = zztest::per_thread_results(draw_lcg_kf, blocks, threads);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));

    for (unsigned i = 0; i < static_cast<unsigned>(n); ++i) {
        const lcg_draws h = draw_lcg(i);
        EXPECT_EQ(got[i].f32, h.f32) << i;
        EXPECT_EQ(got[i].nf32, h.nf32) << i;
        EXPECT_EQ(got[i].d64, h.d64) << i;
        EXPECT_EQ(got[i].f64, h.f64) << i;
        EXPECT_EQ(got[i].hash, h.hash) << i;
        EXPECT_EQ(got[i].seed32, h.seed32) << i;
        EXPECT_EQ(got[i].seed64, h.seed64) << i;
    }
}

} // namespace
