// Reductions and fill over raw device buffers: launch sizes, summation order, NaN rules of the
// min/max, the null/empty cases and every error line under fault injection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <zuvedevu3/arrays/orvcuarray_dops.h>
#include "arrays_fixture.h"
#include <zuvedevu3/cpu_runtime/testing/controls.h>
#include "test_support.h"

namespace {

namespace ctl = zcpurt::testctl;
using zoruzaz::dbuff_minmax;
using zoruzaz::dbuff_setall;
using zoruzaz::dbuff_sum;
using zztest::device_buffer;

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();

using DbuffOpsTest = zztest::device_memory_test;

TEST_F(DbuffOpsTest, ReductionLaunchSizesFollowTheElementCount) {
    struct row {
        bool sum;
        int32_t n, blocks, threads;
    };
    const std::vector<row> rows = {
        {true, 1, 1, 1},          {true, 100, 1, 1},        {true, 101, 10, 3},
        {true, 1000000, 10, 316}, {true, 3000000, 10, 512}, {false, 25, 1, 1},
        {false, 26, 25, 1},       {false, 2500, 25, 10},    {false, 10000000, 25, 512},
    };
    device_buffer<float> buf(10000000);
    dbuff_setall(buf.get(), 10000000, 1.0f);
    for (const row &r : rows) {
        float lo = -1, hi = -1;
        if (r.sum)
            EXPECT_EQ(dbuff_sum(buf.get(), r.n), static_cast<float>(r.n));
        else
            dbuff_minmax(buf.get(), r.n, &lo, &hi);
        const ctl::launch_record l = ctl::last_launch();
        EXPECT_TRUE(l.ran);
        EXPECT_EQ(l.grid.x, static_cast<unsigned>(r.blocks)) << "n=" << r.n;
        EXPECT_EQ(l.block.x, static_cast<unsigned>(r.threads)) << "n=" << r.n;
        if (!r.sum) {
            EXPECT_EQ(lo, 1.0f);
            EXPECT_EQ(hi, 1.0f);
        }
    }
}

TEST_F(DbuffOpsTest, SumAddsEachThreadsShareThenThePartialsInOrder) {
    // 1001 elements: 10 blocks of 10 threads, thread t adds t, t + 100, ... Values of mixed
    // magnitude make any other order round differently. The other counts, of 10 blocks of 3,
    // 28 and 70 threads, lie on both sides of the size up to which the CPU backend walks a
    // small grid whole on one thread.
    for (const int32_t n : {101, 1001, 8192, 8193, 50000}) {
        const int32_t threads = static_cast<int32_t>(std::sqrt(static_cast<float>(n / 10)));
        const int32_t S = 10 * threads;
        std::vector<float> v(n);
        for (int32_t i = 0; i < n; ++i)
            v[i] = 1.0f / static_cast<float>(i + 1) + (i % 7 == 0 ? 1000.0f : 0.0f);
        float expected = 0.0f;
        for (int32_t t = 0; t < S; ++t) {
            float partial = 0.0f;
            for (int32_t i = t; i < n; i += S)
                partial += v[i];
            expected += partial;
        }
        device_buffer<float> buf(v);
        EXPECT_EQ(dbuff_sum(buf.get(), n), expected) << n;
        EXPECT_EQ(ctl::last_launch().block.x, static_cast<unsigned>(threads)) << n;
    }
}

TEST_F(DbuffOpsTest, MinMaxSkipsNaNsUnlessTheyOpenAShare) {
    // 27 elements: 25 threads of one element each, except threads 0 and 1, which also take
    // elements 25 and 26.
    struct row {
        const char *what;
        float base;
        std::vector<std::pair<int, float>> set;
        float lo, hi;
    };
    const std::vector<row> rows = {
        {"plain", 0.0f, {{3, -4.0f}, {26, 9.0f}}, -4.0f, 9.0f},
        {"element 0 NaN", 0.0f, {{0, qnan}, {3, -4.0f}, {26, 9.0f}}, qnan, qnan},
        {"NaN opening a share hides the rest of it",
         2.0f,
         {{1, qnan}, {26, 9.0f}, {25, -7.0f}},
         -7.0f,
         2.0f},
        {"NaN later in a share is skipped", 2.0f, {{1, 5.0f}, {26, qnan}}, 2.0f, 5.0f},
        {"a lone NaN share is skipped", 2.0f, {{10, qnan}, {11, -3.0f}}, -3.0f, 2.0f},
    };
    for (const row &r : rows) {
        std::vector<float> v(27, r.base);
        for (const auto &[i, x] : r.set)
            v[i] = x;
        device_buffer<float> buf(v);
        float lo = 123, hi = 123;
        dbuff_minmax(buf.get(), 27, &lo, &hi);
        if (std::isnan(r.lo)) {
            EXPECT_TRUE(std::isnan(lo) && std::isnan(hi)) << r.what;
        } else {
            EXPECT_EQ(lo, r.lo) << r.what;
            EXPECT_EQ(hi, r.hi) << r.what;
        }
    }
}

TEST_F(DbuffOpsTest, MinMaxStoresThroughWhicheverPointerIsGiven) {
    device_buffer<float> buf(std::vector<float>{3, -1, 8, 2});
    float lo = 0, hi = 0;
    dbuff_minmax(buf.get(), 4, &lo, nullptr);
    dbuff_minmax(buf.get(), 4, nullptr, &hi);
    EXPECT_EQ(lo, -1.0f);
    EXPECT_EQ(hi, 8.0f);
    dbuff_minmax(buf.get(), 4, nullptr, nullptr);
}

TEST_F(DbuffOpsTest, NullOrEmptyBuffersTouchNoRuntime) {
    device_buffer<float> buf(std::vector<float>{5, 6});
    for (const auto &c :
         {std::pair<float *, int32_t>{nullptr, 2}, {buf.get(), 0}, {buf.get(), -3}}) {
        float *const p = c.first; // named variables: lambdas capture no structured bindings
        const int32_t n = c.second;
        const std::uint64_t before = launches();
        float lo = 7, hi = 7, sum = 7;
        const std::string out = zztest::capture_stdout([&] {
            sum = dbuff_sum(p, n);
            dbuff_minmax(p, n, &lo, &hi);
            dbuff_setall(p, n, 1.0f, 4, 4);
        });
        EXPECT_EQ(out, "");
        EXPECT_EQ(sum, 0.0f);
        EXPECT_EQ(lo, 0.0f);
        EXPECT_EQ(hi, 0.0f);
        EXPECT_EQ(launches(), before);
    }
    EXPECT_EQ(buf.download(), (std::vector<float>{5, 6}));
}

TEST_F(DbuffOpsTest, SetAllFillsExactlyNWithTheCallersGrid) {
    device_buffer<float> buf(std::vector<float>(1001, -1.0f));
    dbuff_setall(buf.get(), 1000, 3.5f, 7, 13);
    const ctl::launch_record l = ctl::last_launch();
    EXPECT_EQ(l.grid.x, 7u);
    EXPECT_EQ(l.block.x, 13u);
    std::vector<float> v = buf.download();
    EXPECT_EQ(std::vector<float>(v.begin(), v.end() - 1), std::vector<float>(1000, 3.5f));
    EXPECT_EQ(v.back(), -1.0f);

    dbuff_setall(buf.get(), 10, 0.0f);
    EXPECT_EQ(ctl::last_launch().grid.x, 256u);
    EXPECT_EQ(ctl::last_launch().block.x, 512u);
    v = buf.download();
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 10), std::vector<float>(10, 0.0f));
    EXPECT_EQ(v[10], 3.5f);
}

// Grids far larger than N (most blocks own nothing), grids far smaller (long strides), and
// blocks that end part-way: exactly N elements are set, whatever the grid.
TEST_F(DbuffOpsTest, SetAllOnGridsLargerAndSmallerThanN) {
    struct row {
        int32_t n, blocks, threads;
    };
    const row rows[] = {{1, 256, 512}, {511, 256, 512}, {513, 256, 512}, {20000, 256, 512},
                        {20000, 3, 7}, {19999, 1, 1},   {777, 1000, 1},  {4096, 64, 1024}};
    device_buffer<float> buf(20001);
    for (const row &r : rows) {
        dbuff_setall(buf.get(), 20001, -1.0f);
        dbuff_setall(buf.get(), r.n, 2.0f, r.blocks, r.threads);
        EXPECT_EQ(ctl::last_launch().grid.x, static_cast<unsigned>(r.blocks));
        const std::vector<float> v = buf.download();
        for (int32_t i = 0; i < 20001; ++i)
            ASSERT_EQ(v[i], i < r.n ? 2.0f : -1.0f)
                << "n=" << r.n << " grid " << r.blocks << "x" << r.threads << " at " << i;
    }
}

// Fills past the last-level cache go straight to memory in 16-byte stores between each row's
// unaligned head and tail: exactly N elements set, the element after them untouched, on
// buffers that start on and off a 16-byte boundary, for 4- and 8-byte elements and on a block
// size whose rows start at every alignment.
template <class T> void check_large_setall(T value) {
    constexpr int32_t n = (1 << 23) + 13;
    for (const auto &[blocks, threads] : {std::pair<int32_t, int32_t>{256, 512}, {61, 333}}) {
        for (const int32_t offset : {0, 1}) {
            device_buffer<T> buf(std::vector<T>(n + offset + 1, T(7)));
            dbuff_setall(buf.get() + offset, n, value, blocks, threads);
            const std::vector<T> v = buf.download();
            for (int32_t i = 0; i < n + offset + 1; ++i)
                ASSERT_EQ(v[i], i >= offset && i < n + offset ? value : T(7))
                    << "grid " << blocks << " x " << threads << ", offset " << offset << ", at "
                    << i;
        }
    }
}
TEST_F(DbuffOpsTest, LargeSetAllStoresExactlyN) {
    check_large_setall<float>(-2.5f);
    check_large_setall<double>(0.125);
    check_large_setall<int64_t>(-3);
    check_large_setall<uint32_t>(0xDEADBEEFu);
}

// Every error line, driven on purpose; each call still frees what it allocated.
TEST_F(DbuffOpsTest, RuntimeFailuresPrintTheFunctionsLine) {
    device_buffer<float> buf(std::vector<float>(5000, 2.0f));
    float *const p = buf.get();
    struct row {
        const char *what;
        std::function<void()> arm;
        std::function<void()> call;
        const char *line;
    };
    float lo = -1, hi = -1, sum = -1;
    const auto sum_call = [&] { sum = dbuff_sum(p, 5000); };
    const auto minmax_call = [&] { dbuff_minmax(p, 5000, &lo, &hi); };
    const std::vector<row> rows = {
        {"sum scratch", [] { ctl::fail_next_mallocs(1); }, sum_call,
         "dizad::dbuff_sum error: out of memory\n"},
        {"sum copy-back", [] { ctl::fail_next_memcpys(1); }, sum_call,
         "dizad::dbuff_sum error: invalid argument\n"},
        {"minmax first scratch", [] { ctl::fail_next_mallocs(1); }, minmax_call,
         "dizad::dbuff_minmax error: out of memory\n"},
        {"minmax second scratch", [] { ctl::fail_next_mallocs(1, 1); }, minmax_call,
         "dizad::dbuff_minmax error: out of memory\n"},
        {"minmax copy-back", [] { ctl::fail_next_memcpys(1); }, minmax_call,
         "dizad::dbuff_minmax error: invalid argument\n"},
        {"setall no blocks", [] {}, [&] { dbuff_setall(p, 5000, 1.0f, 0, 32); },
         "dizad::dbuff_setall error: invalid configuration argument\n"},
        {"setall too many threads", [] {}, [&] { dbuff_setall(p, 5000, 1.0f, 1, 2048); },
         "dizad::dbuff_setall error: invalid configuration argument\n"},
    };
    for (const row &r : rows) {
        const std::size_t blocks = ctl::live_blocks();
        r.arm();
        EXPECT_EQ(zztest::capture_stdout(r.call), r.line) << r.what;
        EXPECT_EQ(ctl::live_blocks(), blocks) << r.what;
        ctl::reset();
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << r.what << ": error left pending";
    }
    EXPECT_EQ(sum, 0.0f) << "no partial sums came back";
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(buf.download(), std::vector<float>(5000, 2.0f)) << "rejected fills wrote nothing";
}

} // namespace
