// Stream fills: known values for fixed (seed, stream, grid), the fills against host draws of
// the same per-thread generators, distinct streams, threads and seeds, the float and double
// overloads, and the argument and runtime errors with their status and lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;
namespace xo = zoruzaz::random::xoroshiro;
using zztest::bits;
using zztest::device_buffer;

template <class T>
using stream_fill_fn = int32_t (*)(T *, int32_t, uint64_t, uint64_t, int32_t, int32_t);

template <class T> stream_fill_fn<T> uniform_fill() {
    return static_cast<stream_fill_fn<T>>(zoruzaz::dbuff_rand_stream);
}
template <class T> stream_fill_fn<T> normal_fill() {
    return static_cast<stream_fill_fn<T>>(zoruzaz::dbuff_randn_stream);
}

float host_uniform(xo::xs128pp_state *st, float) {
    return zoruzaz::stream_randf(st);
}
double host_uniform(xo::xs128pp_state *st, double) {
    return zoruzaz::stream_randd(st);
}
void host_normal2(xo::xs128pp_state *st, float *c, float *s) {
    zoruzaz::stream_randnf2(st, c, s);
}
void host_normal2(xo::xs128pp_state *st, double *c, double *s) {
    zoruzaz::stream_randn2(st, c, s);
}

// What a fill must hold, from host draws: thread I's j-th element (k = I + j S) is its j-th
// uniform, or for the normal fill the cosine (j even) or sine (j odd) of its pair j / 2.
template <class T>
std::vector<T> model(bool normal, uint64_t seed, uint64_t stream, int32_t nblocks, int32_t nthreads,
                     int32_t n) {
    const int64_t S = static_cast<int64_t>(nblocks) * nthreads;
    std::vector<T> out(n);
    for (int64_t I = 0; I < S && I < n; ++I) {
        xo::xs128pp_state st = zoruzaz::dbuff_stream_state(seed, stream, I);
        T c = 0, s = 0;
        int64_t j = 0;
        for (int64_t k = I; k < n; k += S, ++j) {
            if (!normal) {
                out[k] = host_uniform(&st, T());
            } else if (j % 2 == 0) {
                host_normal2(&st, &c, &s);
                out[k] = c;
            } else {
                out[k] = s;
            }
        }
    }
    return out;
}

template <class T>
::testing::AssertionResult same_bits(const std::vector<T> &a, const std::vector<T> &b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (bits(a[i]) != bits(b[i]))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

template <class T>
std::vector<T> fill(stream_fill_fn<T> f, int32_t n, uint64_t seed, uint64_t stream,
                    int32_t nblocks = 256, int32_t nthreads = 512) {
    device_buffer<T> buf(n);
    EXPECT_EQ(f(buf.get(), n, seed, stream, nblocks, nthreads), 1);
    return buf.download();
}

using StreamFillTest = zztest::device_memory_test;

constexpr int32_t kGrid = 256 * 512;

// Worked out from the generators' published definitions, apart from this library's code:
// SplitMix64 and xoroshiro128+ as the header states the state derivation.
TEST_F(StreamFillTest, KnownStatesAndUniformValues) {
    const xo::xs128pp_state s000 = zoruzaz::dbuff_stream_state(0, 0, 0);
    EXPECT_EQ(s000.s0, 0xa706dd2f4d197e6fu);
    EXPECT_EQ(s000.s1, 0x71f0086675e90d65u);
    const xo::xs128pp_state s1500 = zoruzaz::dbuff_stream_state(15, 0, 0);
    EXPECT_EQ(s1500.s0, 0x4ed5e97795646137u);
    EXPECT_EQ(s1500.s1, 0xa4158039973743dfu);

    const int32_t n = 2 * kGrid + 8;
    const std::vector<float> f = fill(uniform_fill<float>(), n, 15, 0);
    const std::vector<double> d = fill(uniform_fill<double>(), n, 15, 0);
    struct known {
        int32_t k;
        uint32_t fbits;
        uint64_t dbits;
    };
    // Elements 0 and 1 (threads 0 and 1), the last thread's first, thread 0's second, and
    // thread 7's third draw.
    const known table[] = {
        {0, 0x3f72eb69u, 0x3fee5d6d36259374u},
        {1, 0x3f7fddc8u, 0x3feffbb9175a9239u},
        {kGrid - 1, 0x3f0dcde9u, 0x3fe1b9bd26e881dbu},
        {kGrid, 0x3e79fdb0u, 0x3fcf3fb64cb80190u},
        {2 * kGrid + 7, 0x3f79d84au, 0x3fef3b09569aeae1u},
    };
    for (const known &e : table) {
        EXPECT_EQ(bits(f[e.k]), e.fbits) << "float element " << e.k;
        EXPECT_EQ(bits(d[e.k]), e.dbits) << "double element " << e.k;
    }
    EXPECT_EQ(bits(fill(uniform_fill<float>(), 1, 15, 1)[0]), 0x3f7c85fdu); // stream 1
}

// The normal fill's first pair of thread 0 from seed 15, stream 0, worked out in double from
// the thread's first two generator outputs as the header defines u1 and u2. Double: u1 from the
// first output's top 53 bits plus one, u2 the second's top 53 (the double uniform above, element
// 131072). Float: u1 from the first output's top 53 bits, rounded to float; u2 the second's top
// 24 bits with the last set.
TEST_F(StreamFillTest, KnownNormalValues) {
    xo::xs128pp_state st = zoruzaz::dbuff_stream_state(15, 0, 0);
    const uint64_t x1 = xo::xs128pp_next(&st);
    const uint64_t x2 = xo::xs128pp_next(&st);
    const double two_pi = 6.283185307179586;

    const double u1d = std::ldexp(static_cast<double>((x1 >> 11) + 1), -53);
    const double u2d = std::ldexp(static_cast<double>(x2 >> 11), -53);
    EXPECT_EQ(bits(u2d), 0x3fcf3fb64cb80190u);
    const std::vector<double> d = fill(normal_fill<double>(), kGrid + 1, 15, 0);
    EXPECT_NEAR(d[0], std::sqrt(-2.0 * std::log(u1d)) * std::cos(two_pi * u2d), 1e-12);
    EXPECT_NEAR(d[kGrid], std::sqrt(-2.0 * std::log(u1d)) * std::sin(two_pi * u2d), 1e-12);

    const float u1f = static_cast<float>(std::ldexp(static_cast<double>(x1 >> 40), -24) +
                                         std::ldexp((x1 >> 11 & 0x1FFFFFFF) + 0.5, -53));
    const double u2f = std::ldexp(static_cast<double>((x2 >> 40) | 1), -24);
    const double r = std::sqrt(-2.0 * std::log(static_cast<double>(u1f)));
    const std::vector<float> f = fill(normal_fill<float>(), kGrid + 1, 15, 0);
    EXPECT_NEAR(f[0], r * std::cos(two_pi * u2f), 2e-6);
    EXPECT_NEAR(f[kGrid], r * std::sin(two_pi * u2f), 2e-6);
}

// The float pair's ends, from states whose outputs are known: the all-zero state gives
// outputs 0, 0 (u1 = 2^-54, the smallest, so r = sqrt(108 ln 2), and the angle 2 pi 2^-24, not
// 0), and (2^64 - 1, 0) gives first an output of all ones (u1 held at 1 - 2^-24, so r is not
// 0). Neither value of either pair is 0; the double pair from the all-zero state reaches
// sqrt(106 ln 2).
TEST_F(StreamFillTest, NormalPairsReachTheirBoundsAndNeverZero) {
    const double two_pi = 6.283185307179586;
    struct row {
        uint64_t s0, s1;
        double r;
    };
    const row rows[] = {{0, 0, std::sqrt(108.0 * std::log(2.0))},
                        {~uint64_t{0}, 0, std::sqrt(-2.0 * std::log1p(-std::ldexp(1.0, -24)))}};
    for (const row &e : rows) {
        xo::xs128pp_state st(e.s0, e.s1);
        float c = 0, s = 0;
        zoruzaz::stream_randnf2(&st, &c, &s);
        xo::xs128pp_state again(e.s0, e.s1);
        xo::xs128pp_next(&again);
        const double t =
            two_pi * std::ldexp(static_cast<double>((xo::xs128pp_next(&again) >> 40) | 1), -24);
        EXPECT_NEAR(c, e.r * std::cos(t), 2e-6 * e.r) << e.s0;
        EXPECT_NEAR(s, e.r * std::sin(t), 2e-6 * e.r) << e.s0;
        EXPECT_NEAR(std::hypot(double(c), double(s)), e.r, 2e-6 * e.r) << e.s0;
        EXPECT_NE(c, 0.0f) << e.s0;
        EXPECT_NE(s, 0.0f) << e.s0;
    }
    xo::xs128pp_state zero(0, 0);
    double c = 0, s = 0;
    zoruzaz::stream_randn2(&zero, &c, &s);
    EXPECT_NEAR(c, std::sqrt(106.0 * std::log(2.0)), 1e-12);
    EXPECT_EQ(s, 0.0); // the double angle's uniform starts at 0
}

// Every element against the host draws, on grids with shares of unequal length, an odd last
// element for the normal fill, fewer elements than threads and one thread; 2 x 40 with 1053
// elements takes the host walk's eight-row and four-row passes, each with its 16-lane part and
// its tail, then a full and a partial row.
template <class T> void check_against_host(const char *type) {
    struct grid {
        int32_t nblocks, nthreads, n;
    };
    const grid grids[] = {{1, 1, 37},    {3, 7, 100},   {2, 5, 7},
                          {4, 32, 1000}, {2, 40, 1053}, {256, 512, 300001}};
    for (const grid &g : grids) {
        for (const auto &[seed, stream] : {std::pair<uint64_t, uint64_t>{15, 0},
                                           {0, 0},
                                           {~uint64_t{0}, 123456789},
                                           {42, ~uint64_t{0}}}) {
            for (bool normal : {false, true}) {
                const stream_fill_fn<T> f = normal ? normal_fill<T>() : uniform_fill<T>();
                EXPECT_TRUE(same_bits(fill(f, g.n, seed, stream, g.nblocks, g.nthreads),
                                      model<T>(normal, seed, stream, g.nblocks, g.nthreads, g.n)))
                    << type << (normal ? " normal" : " uniform") << ", grid " << g.nblocks << " x "
                    << g.nthreads << ", n " << g.n << ", seed " << seed << ", stream " << stream;
            }
        }
    }
}

TEST_F(StreamFillTest, FillsEqualHostDrawsFloat) {
    check_against_host<float>("float");
}
TEST_F(StreamFillTest, FillsEqualHostDrawsDouble) {
    check_against_host<double>("double");
}

// Fills past the last-level cache write their rows straight to memory where the rows are
// aligned for it: the same values, on aligned and misaligned buffers and on a block size whose
// rows are not all aligned.
TEST_F(StreamFillTest, LargeUniformFillsEqualHostDraws) {
    constexpr int32_t n = (1 << 23) + 12345;
    for (const auto &[nblocks, nthreads] : {std::pair<int32_t, int32_t>{256, 512}, {61, 500}}) {
        const std::vector<float> want = model<float>(false, 7, 11, nblocks, nthreads, n);
        for (const int32_t offset : {0, 1}) {
            device_buffer<float> buf(n + offset);
            ASSERT_EQ(zoruzaz::dbuff_rand_stream(buf.get() + offset, n, 7, 11, nblocks, nthreads),
                      1);
            std::vector<float> got = buf.download();
            got.erase(got.begin(), got.begin() + offset);
            EXPECT_TRUE(same_bits(got, want))
                << "grid " << nblocks << " x " << nthreads << ", offset " << offset;
        }
    }
}

// The same draws made inside a user's kernel, as a device caller would make them.
__global__ void first_draws_kf(float *out) {
    const uint64_t I = static_cast<uint64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    xo::xs128pp_state st = zoruzaz::dbuff_stream_state(15, 3, I);
    out[I] = zoruzaz::stream_randf(&st);
}

TEST_F(StreamFillTest, DrawsInAUserKernelEqualTheFill) {
    const std::vector<float> got = zztest::per_thread_results(first_draws_kf, 8, 64);
    ASSERT_EQ(got.size(), 512u);
    EXPECT_TRUE(same_bits(got, fill(uniform_fill<float>(), 512, 15, 3, 8, 64)));
}

// Element k depends on (seed, stream, grid, k) only: a longer fill extends a shorter one,
// and calls repeat exactly (no state is kept between them).
TEST_F(StreamFillTest, ValuesDependOnlyOnTheirArguments) {
    for (bool normal : {false, true}) {
        const stream_fill_fn<float> f = normal ? normal_fill<float>() : uniform_fill<float>();
        const std::vector<float> a = fill(f, 5001, 9, 4, 16, 64);
        const std::vector<float> b = fill(f, 20000, 9, 4, 16, 64);
        EXPECT_TRUE(same_bits(a, std::vector<float>(b.begin(), b.begin() + 5001)));
        EXPECT_TRUE(same_bits(b, fill(f, 20000, 9, 4, 16, 64)));
    }
}

// Streams and seeds change the values: two fills agree in a position no more often than
// chance allows (2^-24 per float, so none expected in 10^5). A smaller grid runs the same
// per-thread sequences, so its first row (each thread's first draw) is the larger grid's, and
// the rest differ.
TEST_F(StreamFillTest, DifferentStreamsSeedsAndGridsDiffer) {
    const int32_t n = 100000;
    const auto agreeing = [](const std::vector<float> &a, const std::vector<float> &b,
                             int32_t from) {
        int same = 0;
        for (std::size_t k = from; k < a.size(); ++k)
            same += a[k] == b[k];
        return same;
    };
    const std::vector<float> base = fill(uniform_fill<float>(), n, 7, 0);
    const std::vector<std::vector<float>> others = {
        fill(uniform_fill<float>(), n, 7, 1), fill(uniform_fill<float>(), n, 7, 2),
        fill(uniform_fill<float>(), n, 7, uint64_t{1} << 63), fill(uniform_fill<float>(), n, 8, 0),
        fill(uniform_fill<float>(), n, 6, 1)};
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_LE(agreeing(base, others[i], 0), 3) << "fill " << i;

    const std::vector<float> half = fill(uniform_fill<float>(), n, 7, 0, 64, 512);
    EXPECT_TRUE(same_bits(std::vector<float>(half.begin(), half.begin() + 32768),
                          std::vector<float>(base.begin(), base.begin() + 32768)));
    EXPECT_LE(agreeing(base, half, 32768), 3);
}

// Within one seed the starting states of distinct (stream, thread) pairs are distinct: all
// threads of a 256 x 512 grid across several streams, and no state is zero.
TEST_F(StreamFillTest, StartingStatesAreDistinct) {
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (uint64_t stream : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{1} << 40}) {
        for (uint64_t I = 0; I < static_cast<uint64_t>(kGrid); ++I) {
            const xo::xs128pp_state st = zoruzaz::dbuff_stream_state(15, stream, I);
            EXPECT_NE(st.s0 | st.s1, 0u);
            seen.insert({st.s0, st.s1});
        }
    }
    EXPECT_EQ(seen.size(), 4u * kGrid);
}

// Uniforms lie on [0, 1) (1 would need all top bits set plus rounding, which the exact
// conversion never does); normals have mean 0 and variance 1 within a few standard errors.
TEST_F(StreamFillTest, RangesAndMoments) {
    const int32_t n = 1 << 20;
    const std::vector<float> u = fill(uniform_fill<float>(), n, 1, 2);
    const std::vector<double> ud = fill(uniform_fill<double>(), n, 1, 2);
    for (int32_t k = 0; k < n; ++k) {
        ASSERT_TRUE(u[k] >= 0.0f && u[k] < 1.0f) << k;
        ASSERT_TRUE(ud[k] >= 0.0 && ud[k] < 1.0) << k;
    }
    for (bool dbl : {false, true}) {
        std::vector<double> z;
        if (dbl) {
            z = fill(normal_fill<double>(), n, 1, 2);
        } else {
            const std::vector<float> zf = fill(normal_fill<float>(), n, 1, 2);
            z.assign(zf.begin(), zf.end());
        }
        double sum = 0, sum2 = 0;
        for (double x : z) {
            ASSERT_TRUE(std::isfinite(x));
            sum += x;
            sum2 += x * x;
        }
        const double mean = sum / n;
        const double var = sum2 / n - mean * mean;
        EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(n)) << (dbl ? "double" : "float");
        EXPECT_NEAR(var, 1.0, 5.0 * std::sqrt(2.0 / n)) << (dbl ? "double" : "float");
    }
}

// The normal fills' tails against the exact Gaussian tail 2 Q(k) = erfc(k / sqrt 2), beyond 4,
// 4.5 and 5 standard deviations in 10^8 draws each (within four standard errors of the count,
// sqrt of the expectation: 6334, 680 and 57 are expected), and no value exactly 0.
TEST_F(StreamFillTest, NormalTailsHaveTheirExactExpectations) {
    constexpr int32_t chunk = 10000000;
    constexpr int chunks = 10;
    const double levels[] = {4.0, 4.5, 5.0};
    for (bool dbl : {false, true}) {
        int64_t beyond[3] = {0, 0, 0};
        int64_t zeros = 0;
        double most = 0;
        for (int c = 0; c < chunks; ++c) {
            std::vector<double> z;
            if (dbl) {
                z = fill(normal_fill<double>(), chunk, 77, c);
            } else {
                const std::vector<float> zf = fill(normal_fill<float>(), chunk, 77, c);
                z.assign(zf.begin(), zf.end());
            }
            for (double x : z) {
                const double a = std::fabs(x);
                zeros += x == 0.0;
                most = std::max(most, a);
                for (int l = 0; l < 3; ++l)
                    beyond[l] += a > levels[l];
            }
        }
        const double draws = double(chunk) * chunks;
        for (int l = 0; l < 3; ++l) {
            const double want = draws * std::erfc(levels[l] / std::sqrt(2.0));
            EXPECT_NEAR(double(beyond[l]), want, 4.0 * std::sqrt(want))
                << (dbl ? "double" : "float") << " beyond " << levels[l];
        }
        EXPECT_EQ(zeros, 0) << (dbl ? "double" : "float");
        EXPECT_LT(most, 8.66) << (dbl ? "double" : "float");
    }
}

// The float and double normal fills with their vector math held to SSE2 give the same bits as
// with AVX and as the host draws, on rows whose length is no multiple of the lanes and on rows
// longer than the walk's chunks.
TEST_F(StreamFillTest, NormalFillsHaveTheSameBitsOnEveryVectorPath) {
    struct grid {
        int32_t nblocks, nthreads, n;
    };
    // 1 x 1024 with 1724 elements: a row of cosines in four chunks of 256 threads, then a row
    // of sines that ends inside the third.
    for (const grid &g :
         {grid{3, 7, 100}, grid{2, 40, 1053}, grid{1, 1024, 1724}, grid{256, 512, 300001}}) {
        for (bool sse2 : {false, true}) {
            zoruzaz::detail::normal_fill_sse2_only(sse2);
            const std::vector<float> f =
                fill(normal_fill<float>(), g.n, 5, 6, g.nblocks, g.nthreads);
            const std::vector<double> d =
                fill(normal_fill<double>(), g.n, 5, 6, g.nblocks, g.nthreads);
            zoruzaz::detail::normal_fill_sse2_only(false);
            EXPECT_TRUE(same_bits(f, model<float>(true, 5, 6, g.nblocks, g.nthreads, g.n)))
                << "float, SSE2 " << sse2 << ", n " << g.n;
            EXPECT_TRUE(same_bits(d, model<double>(true, 5, 6, g.nblocks, g.nthreads, g.n)))
                << "double, SSE2 " << sse2 << ", n " << g.n;
        }
    }
}

// The status and line of every failure; a null buffer or n <= 0 does nothing at all.
TEST_F(StreamFillTest, ArgumentsAndRuntimeErrors) {
    struct row {
        const char *what;
        bool null_buf;
        int32_t n, nblocks, nthreads;
        int32_t status;
        const char *text; // null: prints nothing
        int launches;
    };
    const row rows[] = {
        {"null buffer", true, 64, 4, 4, 0, nullptr, 0},
        {"no elements", false, 0, 4, 4, 0, nullptr, 0},
        {"negative count", false, -5, 4, 4, 0, nullptr, 0},
        {"no blocks", false, 64, 0, 512, -1, "invalid configuration argument", 0},
        {"negative threads", false, 64, 4, -2, -1, "invalid configuration argument", 0},
        {"grid beyond int", false, 64, 65536, 32768, -1, "invalid configuration argument", 0},
        {"too many threads per block", false, 64, 1, 2048, -2, "invalid configuration argument", 1},
    };
    const struct {
        const char *name;
        stream_fill_fn<float> ff;
        stream_fill_fn<double> fd;
    } fills[] = {{"dbuff_rand_stream", uniform_fill<float>(), uniform_fill<double>()},
                 {"dbuff_randn_stream", normal_fill<float>(), normal_fill<double>()}};
    device_buffer<float> bf(std::vector<float>(64, -9.0f));
    device_buffer<double> bd(std::vector<double>(64, -9.0));
    for (const auto &f : fills) {
        for (const row &r : rows) {
            for (bool dbl : {false, true}) {
                const std::uint64_t before = launches();
                int32_t status = 99;
                const std::string out = zztest::capture_stdout([&] {
                    status = dbl ? f.fd(r.null_buf ? nullptr : bd.get(), r.n, 1, 2, r.nblocks,
                                        r.nthreads)
                                 : f.ff(r.null_buf ? nullptr : bf.get(), r.n, 1, 2, r.nblocks,
                                        r.nthreads);
                });
                const std::string where =
                    std::string(f.name) + (dbl ? " double, " : " float, ") + r.what;
                EXPECT_EQ(status, r.status) << where;
                EXPECT_EQ(out, r.text ? std::string("dizad::") + f.name + " error: " + r.text + "\n"
                                      : std::string())
                    << where;
                EXPECT_EQ(launches() - before, static_cast<std::uint64_t>(r.launches)) << where;
                EXPECT_EQ(cudaGetLastError(), cudaSuccess) << where;
            }
        }
    }
    EXPECT_EQ(bf.download(), std::vector<float>(64, -9.0f));
    EXPECT_EQ(bd.download(), std::vector<double>(64, -9.0));
}

// The fills allocate nothing: no device block appears during a call, even on a full device.
TEST_F(StreamFillTest, AllocatesNoDeviceMemory) {
    device_buffer<float> buf(1000);
    const std::size_t blocks = ctl::live_blocks();
    ctl::fail_next_mallocs(1000);
    EXPECT_EQ(zoruzaz::dbuff_rand_stream(buf.get(), 1000, 3, 4, 8, 8), 1);
    EXPECT_EQ(zoruzaz::dbuff_randn_stream(buf.get(), 1000, 3, 4, 8, 8), 1);
    ctl::reset();
    EXPECT_EQ(ctl::live_blocks(), blocks);
}

} // namespace
